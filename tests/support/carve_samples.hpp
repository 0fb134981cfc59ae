#pragma once
// Sample files of every format the search by content knows, written once per test run
// by tests/fixtures/make_carve_samples.py, with what the walkers should say of them.
#include "carve/free_space.hpp"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrova::test {

struct carve_sample {
    std::string file;
    std::string ext;
    std::string verdict;
    std::vector<std::byte> bytes;
    nlohmann::json truth;
};

const std::vector<carve_sample>& carve_samples();
// The sample of that extension; fails the test when there is none.
const carve_sample& carve_sample_of(const std::string& ext);
std::filesystem::path carve_samples_dir();
// The bytes of a found file, read through its runs (a failed read fails the test).
std::vector<std::byte> carved_bytes(carve_space& space, const carve_find& f);

}  // namespace kestrova::test
