#pragma once
// A UTF-16 string that is almost always empty, in one pointer: the catalogue keeps a
// volume's real name only where the ANSI form lost characters, and a million records
// should not each carry a 32-byte std::u16string for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrova {

class rare_u16string {
public:
    rare_u16string() = default;
    rare_u16string(const rare_u16string& o) { assign(o.view()); }
    rare_u16string(rare_u16string&&) noexcept = default;
    rare_u16string& operator=(const rare_u16string& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    rare_u16string& operator=(rare_u16string&&) noexcept = default;
    rare_u16string& operator=(std::u16string_view s) {
        assign(s);
        return *this;
    }
    ~rare_u16string() = default;

    bool empty() const { return !p_; }
    void clear() { p_.reset(); }
    std::u16string_view view() const {
        if (!p_) return {};
        const std::size_t size = static_cast<std::size_t>(p_[0]) | (static_cast<std::size_t>(p_[1]) << 16);
        return {p_.get() + 2, size};
    }
    operator std::u16string_view() const { return view(); }  // NOLINT(google-explicit-constructor): used as a string
    bool operator==(const rare_u16string& o) const { return view() == o.view(); }

private:
    // The length (two units, low first) and then the characters; null when empty.
    void assign(std::u16string_view s) {
        if (s.empty()) {
            p_.reset();
            return;
        }
        const std::size_t size = s.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.size();
        auto block = std::make_unique_for_overwrite<char16_t[]>(size + 2);
        block[0] = static_cast<char16_t>(size & 0xFFFF);
        block[1] = static_cast<char16_t>(size >> 16);
        s.copy(block.get() + 2, size);
        p_ = std::move(block);
    }

    std::unique_ptr<char16_t[]> p_;
};

}  // namespace kestrova
