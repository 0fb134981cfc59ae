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

}  // namespace kestrova::test
