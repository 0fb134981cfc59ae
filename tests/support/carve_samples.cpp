/*
 * Generates the sample files once per test process by running the fixture script into a scratch
 * folder named after the process ID. It then loads samples.json into a list in which each entry
 * holds its file's bytes and its JSON record. The list is built on its first use, and that first
 * use also triggers the generation, so no test needs to call carve_samples_dir first. Failures
 * along the way are recorded as non-fatal test failures, and the functions still return a usable
 * value.
 */
#include "carve_samples.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kestrova::test {

std::filesystem::path carve_samples_dir() {
    // The lambda runs only once per process, so every later call returns the same path even when
    // the script failed.
    static const std::filesystem::path dir = [] {
        // One folder per test process: CTest runs the tests of a binary side by side.
        const auto d = scratch_dir("carve_samples-" + std::to_string(::getpid()));
        const std::string cmd =
            "python3 '" + (fixture_dir() / "make_carve_samples.py").string() + "' '" + d.string() + "'";
        // EXPECT rather than ASSERT, because a lambda that returns a value cannot use ASSERT; a
        // failing script marks the test failed and the folder is still returned.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return d;
    }();
    return dir;
}

const std::vector<carve_sample>& carve_samples() {
    static const std::vector<carve_sample> all = [] {
        const auto dir = carve_samples_dir();
        std::vector<carve_sample> out;
        std::ifstream in(dir / "samples.json");
        // Without samples.json the list stays empty, so every later carve_sample_of call reports a
        // failure.
        if (!in) return out;
        for (const auto& s : nlohmann::json::parse(in)) {
            const std::string data = file_bytes(dir / s["file"].get<std::string>());
            std::vector<std::byte> bytes(data.size());
            if (!data.empty()) std::memcpy(bytes.data(), data.data(), data.size());
            out.push_back({s["file"], s["ext"], s["verdict"], std::move(bytes), s});
        }
        return out;
    }();
    return all;
}

const carve_sample& carve_sample_of(const std::string& ext) {
    for (const auto& s : carve_samples())
        if (s.ext == ext) return s;
    ADD_FAILURE() << "no sample of " << ext;
    // An empty static sample gives callers a valid reference after the failure is recorded; its
    // bytes are empty and its verdict is blank.
    static const carve_sample none{};
    return none;
}

std::vector<std::byte> carved_bytes(carve_space& space, const carve_find& f) {
    std::vector<std::byte> out;
    // The callback returns true to keep the read going, and each run's bytes are appended in the
    // order they are delivered.
    EXPECT_TRUE(read_carved(space, f, [&](std::span<const std::byte> b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    }));
    return out;
}

}  // namespace kestrova::test
