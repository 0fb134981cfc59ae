#pragma once
// Small FAT images made at test time with mkfs.fat and mtools, for tests that need
// one shape a real tool makes. Tests skip when the tools are not installed.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

// Whether mkfs.fat and the mtools commands are on PATH.
bool have_fat_tools();

// Makes `image` (size in KiB) with `mkfs.fat -C --invariant <mkfs_options>` and then
// runs `steps`, one bash line each, in the image's folder with IMG set to the
// image. `m CMD ARGS...` runs an mtools command on the image (`m mmd ::/Work`).
// `content FILE SIZE` writes SIZE bytes that differ per file name. Answers "" on
// success, else the output of the failing run.
std::string make_fat_tool_image(const std::filesystem::path& image, unsigned size_kib, const std::string& mkfs_options,
                                const std::vector<std::string>& steps);

// Steps shared by the tests of doubtful results. On a FAT16 image with one-sector
// clusters whose root holds Alpha.dat and Beta.dat (three clusters each, written one
// after the other): gives them interleaved chains, as a file system does when both
// grow at once, with their data moved along.
extern const char* const interleave_alpha_beta;
// Writes, in the image's folder, ok.jpg and photo.jpg (a JPEG header in front of
// pseudo-random bytes), report.docx (a small ZIP) and note.txt (2 KiB of text).
extern const char* const make_documents;

}  // namespace kestrova::test
