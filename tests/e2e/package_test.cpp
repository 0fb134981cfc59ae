// The Debian package: CPack builds kestrova_VERSION_ARCH.deb from this build tree,
// dpkg -x unpacks it into a temporary root, and the programs run from there.
// (scripts/package does the same with a Release build.)
#include "test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Runs "command -v" through the shell and treats exit status 0 as the tool being on PATH; its
// output is discarded.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command writes to standard output; standard error is included only when the
// command itself adds 2>&1. `status` gets pclose's result, or -1 with empty output when popen
// fails.
std::string run(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0, at end of output or on error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    status = ::pclose(p);
    return out;
}

TEST(DebianPackage, UnpacksAndRuns) {
    if (!have("cpack") || !have("dpkg-deb") || !have("dpkg-shlibdeps")) GTEST_SKIP() << "cpack or dpkg-dev missing";
    // The process id in the scratch folder's name keeps test runs that happen at the same time
    // apart.
    const fs::path dir = test::scratch_dir("package-" + std::to_string(::getpid()));
    int status = 0;
    const std::string log = run("cd '" + dir.string() + "' && cpack -G DEB --config '" KESTROVA_BUILD_DIR
                                "/CPackConfig.cmake' -B '" + dir.string() + "/out' 2>&1",
                                status);
    ASSERT_EQ(status, 0) << log;
    fs::path deb;
    // If the output holds more than one .deb, the one the iteration reaches last is kept.
    for (const auto& e : fs::directory_iterator(dir / "out"))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << log;
    // rfind at position 0 is a prefix test: the name must begin with "kestrova_".
    EXPECT_EQ(deb.filename().string().rfind("kestrova_", 0), 0u) << deb;

    const fs::path root = dir / "root";
    run("dpkg -x '" + deb.string() + "' '" + root.string() + "' 2>&1", status);
    ASSERT_EQ(status, 0);
    const std::string version = run("'" + (root / "usr/bin/kestrova-cli").string() + "' --version", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version.rfind("kestrova-cli ", 0), 0u) << version;
    for (const char* file : {"usr/share/man/man1/kestrova-cli.1.gz", "usr/share/doc/kestrova/cli.md",
                             "usr/share/doc/kestrova/README.md", "usr/share/doc/kestrova/help/index.html"})
        EXPECT_TRUE(fs::exists(root / file)) << file;
    // The GUI checks run only when the package contains the GUI program.
    if (fs::exists(root / "usr/bin/kestrova")) {
        for (const char* file : {"usr/share/applications/kestrova.desktop",
                                 "usr/share/icons/hicolor/scalable/apps/kestrova.svg", "usr/share/man/man1/kestrova.1.gz"})
            EXPECT_TRUE(fs::exists(root / file)) << file;
        // The offscreen Qt platform lets the GUI print its version without a display.
        const std::string gui =
            run("QT_QPA_PLATFORM=offscreen '" + (root / "usr/bin/kestrova").string() + "' --version 2>/dev/null", status);
        EXPECT_EQ(status, 0);
        // The text after "kestrova-cli ", newline included, must appear in the GUI's output, so
        // both programs report the same version.
        EXPECT_NE(gui.find(version.substr(std::string("kestrova-cli ").size())), std::string::npos) << gui;
    }
    const std::string depends = run("dpkg-deb --field '" + deb.string() + "' Depends", status);
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
}

}  // namespace
}  // namespace kestrova
