/*
 * Feeds deflate input, block by block from a carve_reader, into zlib. The output goes through one
 * reused 32 KiB buffer, where it is only counted and folded into a CRC-32. State is kept across
 * calls, so one stream can be fed in several pieces. Once the stream has ended or failed, further
 * feeds return at once.
 */
#include "carve/inflate_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace kestrova {

struct inflate_check::impl {
    z_stream z{};
    bool ok = false;
    std::array<Bytef, 32 * 1024> out{};
};

inflate_check::inflate_check(bool raw) : z_(std::make_unique<impl>()) {
    // Negative window bits select raw deflate in zlib, and positive ones a zlib header. A failed
    // init leaves the check failed from the start and skips inflateEnd.
    z_->ok = inflateInit2(&z_->z, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    if (!z_->ok) state_ = state::failed;
}

inflate_check::~inflate_check() {
    if (z_->ok) inflateEnd(&z_->z);
}

inflate_check::state inflate_check::feed(carve_reader& r, std::uint64_t at, std::uint64_t length,
                                         std::uint64_t max_output) {
    std::uint64_t fed = 0;
    while (state_ == state::more && fed < length) {
        const auto b = r.block_at(at + fed);
        if (b.empty()) {
            error_at_ = at + fed;
            return state_ = state::failed;
        }
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(b.size(), length - fed));
        z_stream& z = z_->z;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(b.data()));
        z.avail_in = n;
        while (z.avail_in > 0 && state_ == state::more) {
            z.next_out = z_->out.data();
            z.avail_out = static_cast<uInt>(z_->out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::uint64_t got = z_->out.size() - z.avail_out;
            produced_ += got;
            crc_ = static_cast<std::uint32_t>(crc32(crc_, z_->out.data(), static_cast<uInt>(got)));
            if (rc == Z_STREAM_END) {
                state_ = state::ended;
            } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || produced_ > max_output) {
                error_at_ = at + fed + (n - z.avail_in);
                state_ = state::failed;
            } else if (rc == Z_BUF_ERROR && got == 0) {
                break;  // needs more input
            }
        }
        fed += n - z.avail_in;
        // Input that zlib left unconsumed is counted as fed, so the next pass reads the following
        // block instead of the same bytes.
        if (state_ == state::more && z.avail_in > 0) fed += z.avail_in;
    }
    return state_;
}

}  // namespace kestrova
