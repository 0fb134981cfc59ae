#pragma once
// A second check of a JPEG whose markers hold: libjpeg-turbo decodes it (at 1/8 scale, so
// the entropy-coded data is read in full while little is computed). Foreign bytes inside
// the entropy-coded data give bad Huffman codes; a file cut short or run on into another
// file's data gives too few or too many bytes for the frame's MCUs. libjpeg reports each
// as a warning; the first warning refuses the file, with the input offset it was seen at.
#include "carve/carve_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

struct jpeg_decode_fault {
    std::uint64_t at = 0;  // input offset the decoder had reached
    std::string message;   // libjpeg's text
};

// Nullopt when the first `length` bytes decode without a warning.
std::optional<jpeg_decode_fault> jpeg_decode_check(carve_reader& r, std::uint64_t length);

}  // namespace kestrova
