/*
 * Tests the platform byte sources: file_source opened from a path, memory_source over a byte
 * vector, and window_source over a shared base source. Each file test writes an image into its own
 * scratch directory and opens it with file_source::open. It then checks the descriptor's flags
 * through /proc/self/fd, the reported kind and size, and bounded reads. Refusal cases also require
 * check_source_path to give the same error as open. Across all three sources, read_at is
 * all-or-nothing: it returns false unless the whole buffer lies inside size(), including when
 * offset plus length wraps.
 */
#include "platform/byte_source.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kp = kestrova::platform;
namespace kt = kestrova::test;
namespace fs = std::filesystem;

namespace {

// Byte i holds (i * 7 + seed) mod 256, so seed 1 gives 1, 8, 15, and so on. Because 7 is odd, the
// bytes repeat every 256 bytes, and different seeds give different bytes at the same offset.
std::vector<std::byte> pattern(std::size_t n, unsigned seed = 0) {
    std::vector<std::byte> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
    return b;
}

void write_file(const fs::path& p, const std::vector<std::byte>& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // A failed ASSERT here returns only from this helper, not from the calling test, which keeps
    // running.
    ASSERT_TRUE(out.good()) << p;
}

// Descriptors of this process whose target is `p`.
std::vector<int> fds_open_on(const fs::path& p) {
    std::vector<int> out;
    // Targets under /proc/self/fd are absolute resolved paths, so the image path is canonicalised
    // before comparing. This throws if the file does not exist.
    const fs::path want = fs::canonical(p);
    // With the error_code overload, a missing /proc yields an empty list instead of an exception,
    // and the caller's count check then fails.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(e.path(), lec);
        // Each entry is named by its descriptor number. The iterator's own descriptor on
        // /proc/self/fd never matches the image.
        if (!lec && target == want) out.push_back(std::stoi(e.path().filename().string()));
    }
    return out;
}

class FileSource : public ::testing::Test {
protected:
    void SetUp() override {
        // Unique per test: ctest may run the tests of this file in parallel.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("byte_source_") + info->test_suite_name() + "_" + info->name();
        // Parameterised test names contain '/', which would otherwise split the scratch name into
        // nested directories.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = kt::scratch_dir(name);
    }
    fs::path dir_;
};

TEST_F(FileSource, OpensReadOnlyAndCloseOnExec) {
    const fs::path img = dir_ / "ro.img";
    write_file(img, pattern(1024));
    // err starts as a non-none value, so the later check proves that open wrote none on success.
    kp::open_error err = kp::open_error::io_error;
    auto src = kp::file_source::open(img.string(), err);
    ASSERT_TRUE(src);
    EXPECT_EQ(err, kp::open_error::none);

    const auto fds = fds_open_on(img);
    ASSERT_EQ(fds.size(), 1u) << "the source should hold exactly one descriptor on the image";
    const int fl = ::fcntl(fds[0], F_GETFL);
    ASSERT_NE(fl, -1);
    EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The kernel itself refuses a write through that descriptor.
    const char x = 'x';
    EXPECT_EQ(::write(fds[0], &x, 1), -1);
    // errno is read right after the write, before any other call can overwrite it.
    EXPECT_EQ(errno, EBADF);

    // Releasing the last owner must close the descriptor, or the image would still be listed
    // below.
    src.reset();
    EXPECT_TRUE(fds_open_on(img).empty()) << "descriptor leaked after the source was released";
}

TEST_F(FileSource, ReadOnlyFileOpensAndReads) {
    const fs::path img = dir_ / "mode0444.img";
    const auto content = pattern(2048, 3);
    write_file(img, content);
    // Mode 0444 leaves no write bit, so an open that asked for write access would fail here for a
    // non-root user.
    fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    kp::open_error err{};
    auto src = kp::file_source::open(img.string(), err);
    ASSERT_TRUE(src) << kp::open_error_text(err);
    EXPECT_EQ(src->kind(), kp::source_kind::image_file);
    EXPECT_EQ(src->size(), content.size());
    // A plain image file reports sector size 0, unlike the memory source further down, which is
    // given 2048.
    EXPECT_EQ(src->device_sector_size(), 0u);
    std::vector<std::byte> got(512);
    ASSERT_TRUE(src->read_at(1024, got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 1024));
}

TEST_F(FileSource, ImageIsUnchangedAfterReads) {
    const fs::path img = dir_ / "same.img";
    const auto content = pattern(4096, 11);
    write_file(img, content);
    const auto before = fs::last_write_time(img);
    {
        kp::open_error err{};
        auto src = kp::file_source::open(img.string(), err);
        ASSERT_TRUE(src);
        std::vector<std::byte> buf(4096);
        ASSERT_TRUE(src->read_at(0, buf));
        EXPECT_EQ(buf, content);
    }
    std::ifstream in(img, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(raw.size(), content.size());
    EXPECT_TRUE(std::memcmp(raw.data(), content.data(), raw.size()) == 0);
    // An unchanged modification time shows that no write reached the image, even one that rewrote
    // identical bytes.
    EXPECT_EQ(fs::last_write_time(img), before);
}

struct refusal_case {
    const char* name;
    kp::open_error expected;
};
// Lets gtest print the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class FileSourceRefusal : public FileSource, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(FileSourceRefusal, RefusesWithReason) {
    const std::string what = GetParam().name;
    fs::path p;
    if (what == "missing") {
        p = dir_ / "no-such.img";
    } else if (what == "missing_parent") {
        p = dir_ / "no-such-dir" / "x.img";
    } else if (what == "file_as_folder") {
        write_file(dir_ / "plain", pattern(16));
        p = dir_ / "plain" / "x.img";
    } else if (what == "folder") {
        p = dir_ / "sub";
        fs::create_directory(p);
    } else if (what == "fifo") {
        // Opening a FIFO for reading would block until a writer comes; it must be refused before.
        p = dir_ / "pipe";
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    } else if (what == "dangling_symlink") {
        p = dir_ / "dangling";
        fs::create_symlink(dir_ / "gone.img", p);
    } else if (what == "character_device") {
        p = "/dev/null";
    } else {
        // FAIL returns from the test body, so no open is tried on an empty path.
        FAIL() << "unknown case " << what;
    }
    kp::open_error err = kp::open_error::none;
    EXPECT_EQ(kp::file_source::open(p.string(), err), nullptr);
    EXPECT_EQ(err, GetParam().expected);
    // The check without opening must classify every path exactly as the refused open did.
    kp::open_error checked = kp::check_source_path(p.string());
    EXPECT_EQ(checked, GetParam().expected);
}

// The name generator turns each case's name into the test suffix, so names must stay valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Paths, FileSourceRefusal,
                         ::testing::Values(refusal_case{"missing", kp::open_error::missing},
                                           refusal_case{"missing_parent", kp::open_error::missing},
                                           refusal_case{"file_as_folder", kp::open_error::missing},
                                           refusal_case{"folder", kp::open_error::not_a_source},
                                           refusal_case{"fifo", kp::open_error::not_a_source},
                                           refusal_case{"dangling_symlink", kp::open_error::missing},
                                           refusal_case{"character_device", kp::open_error::not_a_source}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSource, UnreadableFileIsPermissionDenied) {
    // Root bypasses mode bits, so the open would succeed and the expectation could not hold.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    const fs::path img = dir_ / "secret.img";
    write_file(img, pattern(512));
    fs::permissions(img, fs::perms::none);
    kp::open_error err{};
    EXPECT_EQ(kp::file_source::open(img.string(), err), nullptr);
    EXPECT_EQ(err, kp::open_error::permission_denied);
}

TEST_F(FileSource, SymlinkToImageOpensTheImage) {
    const auto content = pattern(600, 5);
    write_file(dir_ / "target.img", content);
    fs::create_symlink(dir_ / "target.img", dir_ / "link.img");
    // kind is preset to a different value, so the check proves check_source_path wrote image_file
    // through the pointer.
    kp::source_kind kind = kp::source_kind::memory;
    EXPECT_EQ(kp::check_source_path((dir_ / "link.img").string(), &kind), kp::open_error::none);
    EXPECT_EQ(kind, kp::source_kind::image_file);
    kp::open_error err{};
    auto src = kp::file_source::open((dir_ / "link.img").string(), err);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->size(), content.size());
}

struct read_case {
    std::uint64_t offset;
    std::size_t length;
    bool ok;
};
void PrintTo(const read_case& c, std::ostream* os) {
    *os << "offset " << c.offset << " length " << c.length;
}

class FileSourceRead : public FileSource, public ::testing::WithParamInterface<read_case> {};

// The image is 1000 bytes long.
TEST_P(FileSourceRead, ReadsExactlyOrFails) {
    const auto content = pattern(1000, 1);
    write_file(dir_ / "short.img", content);
    kp::open_error err{};
    auto src = kp::file_source::open((dir_ / "short.img").string(), err);
    ASSERT_TRUE(src);
    const auto c = GetParam();
    // Each case opens its own 1000-byte image. The buffer's contents are compared only when a read
    // is expected to succeed.
    std::vector<std::byte> buf(c.length, std::byte{0xEE});
    EXPECT_EQ(src->read_at(c.offset, buf), c.ok);
    if (c.ok) {
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    }
}

// 488 + 512 = 1000 ends exactly at size, while 489 + 512 = 1001 is one past. For UINT64_MAX - 1
// with length 4, the sum wraps to 2 in 64 bits, so a plain offset + length <= size test would
// wrongly accept it. 2^63 exceeds any signed 64-bit off_t.
INSTANTIATE_TEST_SUITE_P(Bounds, FileSourceRead,
                         ::testing::Values(read_case{0, 1000, true},             // whole image
                                           read_case{488, 512, true},            // exactly to the end
                                           read_case{999, 1, true},              // last byte
                                           read_case{489, 512, false},           // one byte short
                                           read_case{512, 512, false},           // sector half past the end
                                           read_case{1000, 1, false},            // starts at the end
                                           read_case{5000, 512, false},          // far past the end
                                           read_case{UINT64_MAX, 1, false},      // offset beyond off_t
                                           read_case{UINT64_MAX - 1, 4, false},  // offset + length wraps
                                           read_case{(1ull << 63), 1, false}));

TEST(MemorySource, ReadsWithinAndRefusesPastTheEnd) {
    const auto content = pattern(100, 9);
    // The second argument is the value the source reports as its device sector size.
    kp::memory_source src(content, 2048);
    EXPECT_EQ(src.kind(), kp::source_kind::memory);
    EXPECT_EQ(src.size(), 100u);
    EXPECT_EQ(src.device_sector_size(), 2048u);
    std::vector<std::byte> buf(40);
    ASSERT_TRUE(src.read_at(60, buf));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin() + 60));
    // 61 + 40 = 101, one byte past the 100-byte medium.
    EXPECT_FALSE(src.read_at(61, buf));
    EXPECT_FALSE(src.read_at(UINT64_MAX, buf));
    // UINT64_MAX - 10 + 40 wraps to 29, which is below size. Only an overflow-aware check refuses
    // it.
    EXPECT_FALSE(src.read_at(UINT64_MAX - 10, buf));  // offset + length wraps
}

TEST(MemorySource, ReplaceExchangesTheMedium) {
    kp::memory_source src(pattern(512, 1));
    std::vector<std::byte> before(512);
    ASSERT_TRUE(src.read_at(0, before));

    const auto fresh = pattern(1024, 77);
    // After replace, size and reads follow the new medium, not the one given at construction.
    src.replace(fresh);
    EXPECT_EQ(src.size(), 1024u);
    std::vector<std::byte> after(1024);
    ASSERT_TRUE(src.read_at(0, after));
    EXPECT_EQ(after, fresh);
    // Seeds 1 and 77 differ by 76, so every byte of the first 512 differs between the old and new
    // medium.
    EXPECT_NE(std::vector<std::byte>(after.begin(), after.begin() + 512), before);

    // A smaller medium: reads that fit the old one but not the new one fail.
    src.replace(pattern(256, 2));
    EXPECT_EQ(src.size(), 256u);
    std::vector<std::byte> sector(512);
    EXPECT_FALSE(src.read_at(0, sector));
    // The same offset succeeds once the request is trimmed to the new 256-byte size.
    EXPECT_TRUE(src.read_at(0, std::span(sector).first(256)));
}

// A partition's window: reads land at the window's offset and never leave the window,
// and a window the table makes longer than its disk is cut at the disk's end.
TEST(WindowSource, ReadsStayInsideTheWindowAndTheBase) {
    const auto bytes = pattern(4096, 3);
    auto base = std::make_shared<kp::memory_source>(bytes);
    // Offset 1024 and length 2048 cover base bytes 1024 to 3071, so window offset 512 maps to base
    // offset 1536.
    kp::window_source w(base, 1024, 2048);
    EXPECT_EQ(w.size(), 2048u);
    std::vector<std::byte> got(512);
    ASSERT_TRUE(w.read_at(512, got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1536));
    EXPECT_TRUE(w.read_at(1536, got));       // the window's last bytes
    EXPECT_FALSE(w.read_at(1537, got));      // one byte past the window, though inside the base
    EXPECT_FALSE(w.read_at(UINT64_MAX, got));
    EXPECT_EQ(w.backing_file(), nullptr);

    // 3072 + 8192 runs past the 4096-byte base, so the size is cut to 4096 - 3072 = 1024. A read
    // at 1024 then starts at the cut end and fails.
    kp::window_source past(base, 3072, 8192);
    EXPECT_EQ(past.size(), 1024u);
    EXPECT_FALSE(past.read_at(1024, std::span(got).first(1)));
    // A window starting beyond the base's end has size 0 rather than a wrapped length.
    EXPECT_EQ(kp::window_source(base, 5000, 10).size(), 0u);
}

}  // namespace
