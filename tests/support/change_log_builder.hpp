#pragma once
// Byte-level System Restore change logs: UTF-16LE path strings in sub-records
// (32-bit length = 8 + string bytes with terminator, a 32-bit value, the string),
// with binary filler between them, as the restore pass reads them.
#include "test_support.hpp"

#include <cstdint>
#include <string>

namespace kestrova::test {

class change_log_builder {
public:
    // A header like the one Windows XP logs start with (binary, no backslash units).
    change_log_builder& header();
    // One sub-record holding `text` and its 0x0000 terminator.
    change_log_builder& sub_record(const std::u16string& text, std::uint32_t value = 3);
    // A string without a sub-record header (for the hostile cases).
    change_log_builder& bare_string(const std::u16string& text, bool terminated = true);
    // `count` bytes of filler: 0x01 0x02 ... (never a backslash or a 0x0000 unit).
    change_log_builder& filler(std::size_t count);
    change_log_builder& zeros(std::size_t count);
    // Filler up to `offset` (nothing when already past it).
    change_log_builder& pad_to(std::size_t offset);

    // A logged change that keeps a copy, as Windows XP writes it: an entry header,
    // the former path's sub-record, then the copy's bare name in its own sub-record.
    change_log_builder& saved(const std::u16string& former_path, const std::u16string& copy_name);
    // A move into the Recycle Bin: the two paths back to back.
    change_log_builder& moved(const std::u16string& from, const std::u16string& to);

    std::size_t size() const { return data_.size(); }
    const bytes& data() const { return data_; }

private:
    bytes data_;
};

}  // namespace kestrova::test
