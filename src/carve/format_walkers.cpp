/*
 * Dispatches a candidate's bytes to the format walkers through one ordered table of family,
 * signature test and walk function. Both functions take the first entry whose signature matches.
 * The three RIFF entries share walk_riff and differ only in the form type at byte 8.
 * walk_candidate also applies the caller's carve_types filter before walking.
 */
#include "carve/format_walkers.hpp"

#include "carve/bmp_walker.hpp"
#include "carve/gif_walker.hpp"
#include "carve/isobmff_walker.hpp"
#include "carve/jpeg_walker.hpp"
#include "carve/mp3_walker.hpp"
#include "carve/ole2_walker.hpp"
#include "carve/pdf_walker.hpp"
#include "carve/png_walker.hpp"
#include "carve/riff_walker.hpp"
#include "carve/tiff_walker.hpp"
#include "carve/zip_walker.hpp"

#include <array>

namespace kestrova {

namespace {

// An entry's signature test and walker both read from offset 0 of the reader; family is what
// recognise_start reports and what the type filter checks.
struct walker {
    carve_format family;
    bool (*signature)(carve_reader&);
    carve_result (*walk)(carve_reader&);
};

// RIFF containers are told apart by the four-byte form type at offset 8.
bool riff_wav(carve_reader& r) {
    return riff_signature(r) && r.matches(8, "WAVE");
}
bool riff_avi(carve_reader& r) {
    return riff_signature(r) && r.matches(8, "AVI ");
}
bool riff_webp(carve_reader& r) {
    return riff_signature(r) && r.matches(8, "WEBP");
}

// The array size must equal the number of entries.
constexpr std::array<walker, 13> walkers{{
    {carve_format::jpeg, jpeg_signature, walk_jpeg},
    {carve_format::png, png_signature, walk_png},
    {carve_format::gif, gif_signature, walk_gif},
    {carve_format::bmp, bmp_signature, walk_bmp},
    {carve_format::tiff, tiff_signature, walk_tiff},
    {carve_format::pdf, pdf_signature, walk_pdf},
    {carve_format::zip, zip_signature, walk_zip},
    {carve_format::ole2, ole2_signature, walk_ole2},
    {carve_format::mp4, isobmff_signature, walk_isobmff},
    {carve_format::wav, riff_wav, walk_riff},
    {carve_format::avi, riff_avi, walk_riff},
    {carve_format::webp, riff_webp, walk_riff},
    {carve_format::mp3, mp3_signature, walk_mp3},
}};

}  // namespace

carve_format recognise_start(carve_reader& r) {
    for (const walker& w : walkers)
        if (w.signature(r)) return w.family;
    return carve_format::none;
}

carve_result walk_candidate(carve_reader& r, const carve_types& types) {
    for (const walker& w : walkers) {
        if (!w.signature(r)) continue;
        // An unwanted family ends the search with an empty result; no later table entry is tried,
        // even one whose signature also matches.
        if (!types.wanted(w.family)) return {};
        return w.walk(r);
    }
    return {};
}

}  // namespace kestrova
