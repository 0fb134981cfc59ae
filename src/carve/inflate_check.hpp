#pragma once
// Checks deflate data (zlib or raw) as it is fed in pieces, keeping only a CRC-32 and a
// count of the output: it says whether the stream ended, and where in the input the
// first error was seen. Foreign bytes inside a deflate stream are usually refused
// within a few hundred bytes, so that offset is a close bound on where a file's first
// fragment ended.
#include "carve/carve_reader.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrova {

class inflate_check {
public:
    enum class state { more, ended, failed };
    explicit inflate_check(bool raw);
    ~inflate_check();
    inflate_check(const inflate_check&) = delete;
    inflate_check& operator=(const inflate_check&) = delete;

    // Feeds `length` bytes of the reader from `at`; stops early at the stream's end or an
    // error. `max_output`: more output than this is an error (a stated size).
    state feed(carve_reader& r, std::uint64_t at, std::uint64_t length, std::uint64_t max_output = UINT64_MAX);
    std::uint64_t produced() const { return produced_; }
    std::uint32_t crc() const { return crc_; }
    // The reader offset of the input byte at which the error showed.
    std::uint64_t error_at() const { return error_at_; }

private:
    struct impl;
    std::unique_ptr<impl> z_;
    state state_ = state::more;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t error_at_ = 0;
};

}  // namespace kestrova
