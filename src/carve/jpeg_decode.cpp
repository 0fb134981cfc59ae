/*
 * Runs the first `length` bytes of a JPEG through libjpeg as a decode check. A custom source pulls
 * blocks from the carve_reader. Custom error handlers turn every error and every warning into a
 * longjmp back to decode, recording libjpeg's message and the input offset reached at that point.
 * jpeg_decode_check owns every object with a destructor and tears libjpeg down on both outcomes.
 */
#include "carve/jpeg_decode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace kestrova {

namespace {

// The most bytes copied into the source buffer per refill.
constexpr std::size_t feed_bytes = 64 * 1024;

// libjpeg's callbacks reach this through the structs' first members.
struct decode_state {
    jpeg_source_mgr src{};  // first: libjpeg hands back a pointer to it
    carve_reader* reader = nullptr;
    // Reader offset of the next byte not yet copied into the buffer. The refill and skip code
    // never move it past length.
    std::uint64_t next = 0;
    std::uint64_t length = 0;
    JOCTET buffer[feed_bytes]{};
    JOCTET eoi[2]{0xFF, JPEG_EOI};
};

struct error_state {
    jpeg_error_mgr mgr{};  // first, likewise
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    std::uint64_t at = 0;
};

std::uint64_t input_offset(j_decompress_ptr cinfo) {
    const auto* s = reinterpret_cast<const decode_state*>(cinfo->src);
    // The offset of the first byte libjpeg has not consumed. Example: next 65536 with 1000 bytes
    // still buffered gives 64536. The min keeps the subtraction from wrapping below zero.
    return s->next - std::min<std::uint64_t>(s->next, cinfo->src->bytes_in_buffer);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<error_state*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    e->at = input_offset(reinterpret_cast<j_decompress_ptr>(cinfo));
    std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    // So the first warning, not only a fatal error, ends the decode.
    if (level < 0) on_error(cinfo);  // a warning: corrupt data
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<decode_state*>(cinfo->src);
    std::size_t n = 0;
    if (s->next < s->length) {
        const auto b = s->reader->block_at(s->next);
        // A refill takes the smallest of the reader's block, the buffer and the bytes left before
        // length, so libjpeg never sees input past length.
        n = static_cast<std::size_t>(std::min<std::uint64_t>({b.size(), feed_bytes, s->length - s->next}));
        if (n > 0) std::memcpy(s->buffer, b.data(), n);
    }
    if (n == 0) {
        // The data ended: libjpeg warns "premature end" and reads an EOI, as it does for files.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->src.next_input_byte = s->eoi;
        s->src.bytes_in_buffer = 2;
        return TRUE;
    }
    s->next += n;
    s->src.next_input_byte = s->buffer;
    s->src.bytes_in_buffer = n;
    return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<decode_state*>(cinfo->src);
    if (count <= 0) return;
    // Buffered bytes are dropped first, and the rest is skipped by moving next without reading, up
    // to length. Only when the skip runs past length does a refill follow. Example: a count of
    // 70000 with 1000 buffered moves next by 69000 when that stays within length.
    auto left = static_cast<std::uint64_t>(count);
    while (left > s->src.bytes_in_buffer) {
        left -= s->src.bytes_in_buffer;
        s->src.bytes_in_buffer = 0;
        if (left > 0 && s->next < s->length) {
            const std::uint64_t jump = std::min(left, s->length - s->next);
            s->next += jump;
            left -= jump;
        }
        if (left == 0) return;
        fill_input(cinfo);
    }
    s->src.next_input_byte += left;
    s->src.bytes_in_buffer -= static_cast<std::size_t>(left);
}

// The decode itself; the objects with destructors live in the caller, so that a
// longjmp out of libjpeg skips none.
bool decode(jpeg_decompress_struct& cinfo, error_state& err, JSAMPLE* row, std::size_t row_bytes) {
    // setjmp must run before any libjpeg call that can fail. Every later error returns false here,
    // with err filled in.
    if (setjmp(err.jump) != 0) return false;
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    // 1/8 scale, the fast IDCT and no fancy upsampling keep the work small while all of the
    // entropy-coded data is still decoded.
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    // The output row must fit the caller's 65536-byte buffer. With 3 components that allows 21845
    // output pixels, about 174 thousand source pixels at 1/8 scale. A wider image is refused, with
    // err.at left at 0.
    if (std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components) > row_bytes) {
        std::snprintf(err.message, sizeof err.message, "image wider than the check allows");
        return false;
    }
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[1] = {row};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<jpeg_decode_fault> jpeg_decode_check(carve_reader& r, std::uint64_t length) {
    jpeg_decompress_struct cinfo{};
    error_state err;
    // decode_state sits on the heap because of its 64 KiB buffer. It, err and the row survive
    // every longjmp because they live in this frame, above decode's setjmp.
    auto state = std::make_unique<decode_state>();
    std::vector<JSAMPLE> row(1 << 16);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.emit_message = on_message;
    jpeg_create_decompress(&cinfo);
    state->reader = &r;
    state->length = length;
    state->src.init_source = init_source;
    state->src.fill_input_buffer = fill_input;
    state->src.skip_input_data = skip_input;
    state->src.resync_to_restart = jpeg_resync_to_restart;
    state->src.term_source = term_source;
    cinfo.src = &state->src;
    const bool ok = decode(cinfo, err, row.data(), row.size());
    jpeg_destroy_decompress(&cinfo);
    if (ok) return std::nullopt;
    return jpeg_decode_fault{err.at, err.message};
}

}  // namespace kestrova
