#pragma once
// The System Restore images, made once per test run by
// tests/fixtures/make_restore_images.sh from the real Windows XP change log of the
// external corpus and the change log of restore point RP1 built here.
#include "test_support.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::test {

// RP1's change log: a file deleted through the Recycle Bin, a copy whose name RP0's
// log also names, and a plain one; A0000013.txt is named nowhere.
bytes rp1_change_log();

struct restore_image {
    std::filesystem::path image;  // empty when it could not be made
    std::string skip_reason;      // why not, for GTEST_SKIP
    nlohmann::json expect;        // restore-expect.json
};
// "fat" or "ntfs".
const restore_image& restore_fixture(const std::string& kind);

}  // namespace kestrova::test
