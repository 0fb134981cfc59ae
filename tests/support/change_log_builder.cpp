/*
 * Builds a byte image piece by piece in data_. Each writer starts at data_.size(), so the pieces
 * follow one another in call order, and every method returns the builder so that calls can be
 * chained. saved and moved combine 64 bytes of filler, two sub-records and 12 more bytes of
 * filler.
 */
#include "change_log_builder.hpp"

namespace kestrova::test {

change_log_builder& change_log_builder::header() {
    // Three 32-bit values followed by 52 bytes of filler make the header 64 bytes long.
    const std::size_t at = data_.size();
    put_u32(data_, at, 0x40);
    put_u32(data_, at + 4, 0xABCDEF12);
    put_u32(data_, at + 8, 2);
    filler(52);
    return *this;
}

change_log_builder& change_log_builder::sub_record(const std::u16string& text, std::uint32_t value) {
    const std::size_t at = data_.size();
    // The length counts the 8 header bytes plus the string and its terminator; for u"ab" it is 8 +
    // 2*3 = 14.
    put_u32(data_, at, static_cast<std::uint32_t>(8 + 2 * (text.size() + 1)));
    put_u32(data_, at + 4, value);
    return bare_string(text);
}

change_log_builder& change_log_builder::bare_string(const std::u16string& text, bool terminated) {
    std::size_t at = data_.size();
    for (char16_t u : text) {
        put_u16(data_, at, u);
        at += 2;
    }
    if (terminated) put_u16(data_, at, 0);
    return *this;
}

change_log_builder& change_log_builder::filler(std::size_t count) {
    // The filler cycles through the values 1 to 7 and starts again at 1 on each call.
    for (std::size_t i = 0; i < count; ++i) data_.push_back(static_cast<std::byte>(1 + i % 7));
    return *this;
}

change_log_builder& change_log_builder::zeros(std::size_t count) {
    data_.insert(data_.end(), count, std::byte{0});
    return *this;
}

change_log_builder& change_log_builder::pad_to(std::size_t offset) {
    // An offset at or before the current size adds nothing.
    if (offset > data_.size()) filler(offset - data_.size());
    return *this;
}

change_log_builder& change_log_builder::saved(const std::u16string& former_path, const std::u16string& copy_name) {
    filler(64);
    sub_record(former_path, 3);
    // The sub-record values differ: 5 marks the copy's name here, while moved uses 4 for its
    // second path.
    sub_record(copy_name, 5);
    return filler(12);
}

change_log_builder& change_log_builder::moved(const std::u16string& from, const std::u16string& to) {
    filler(64);
    sub_record(from, 3);
    sub_record(to, 4);
    return filler(12);
}

}  // namespace kestrova::test
