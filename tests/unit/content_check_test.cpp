// The content check of written files: which extensions are judged, which detected
// types keep their promise, and libmagic's view of typical starts.
#include "recovery/content_check.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kr = kestrova::recovery;

namespace {

// Judging goes by the last extension, with case ignored. An empty result means the name is not
// judged: no extension, a trailing dot, a name that is only ".jpg", a longer near miss like
// "jpgx", or an unlisted extension.
TEST(ContentCheck, ExtensionsThatAreJudged) {
    EXPECT_EQ(kr::promised_type("photo.JPG"), "JPEG");
    EXPECT_EQ(kr::promised_type("a.b.jpeg"), "JPEG");
    EXPECT_EQ(kr::promised_type("Report.docx"), "Office Open XML (ZIP)");
    EXPECT_EQ(kr::promised_type("old.xls"), "OLE Office");
    EXPECT_EQ(kr::promised_type("song.mp3"), "MP3");
    EXPECT_EQ(kr::promised_type("setup.exe"), "EXE");
    for (const char* free : {"notes.txt", "README", "archive.", ".jpg", "x.jpgx", "data.bin"})
        EXPECT_EQ(kr::promised_type(free), "") << free;
}

// A generic octet-stream never fulfils a promise. An Office Open XML name is fulfilled by plain
// application/zip as well as by its specific document type.
TEST(ContentCheck, DetectedTypesThatKeepThePromise) {
    EXPECT_TRUE(kr::type_fulfils("JPEG", "image/jpeg"));
    EXPECT_FALSE(kr::type_fulfils("JPEG", "text/plain"));
    EXPECT_FALSE(kr::type_fulfils("JPEG", "application/octet-stream"));
    EXPECT_TRUE(kr::type_fulfils("Office Open XML (ZIP)", "application/zip"));
    EXPECT_TRUE(kr::type_fulfils("Office Open XML (ZIP)",
                                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    EXPECT_FALSE(kr::type_fulfils("Office Open XML (ZIP)", "application/octet-stream"));
    EXPECT_TRUE(kr::type_fulfils("OLE Office", "application/CDFV2"));
    EXPECT_TRUE(kr::type_fulfils("GZIP", "application/gzip"));
}

// Pads `head` with pseudo-random bytes from a fixed-seed generator up to n bytes; a head already n
// or longer comes back unchanged.
std::string with_noise(std::string head, std::size_t n) {
    std::uint32_t x = 12345;
    while (head.size() < n) {
        x = x * 1103515245u + 12345u;
        head.push_back(static_cast<char>(x >> 24));
    }
    return head;
}

// detect() classifies an in-memory buffer and returns the MIME type string.
TEST(ContentCheck, LibmagicSeesTypicalStarts) {
    kr::content_checker c;
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    EXPECT_EQ(c.detect(with_noise(jpeg, 4096)), "image/jpeg");
    EXPECT_EQ(c.detect(with_noise("GIF89a", 4096)), "image/gif");
    EXPECT_EQ(c.detect(std::string(3000, 'a') + "\n"), "text/plain");
    EXPECT_EQ(c.detect(std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(100, '\0')),
              "application/gzip");
}

// Each file is written to a per-test scratch folder and checked by path plus the name whose
// extension makes the promise.
TEST(ContentCheck, WrittenFilesAreJudgedByTheirFirstBytes) {
    const auto dir = kestrova::test::scratch_dir("content_check_files");
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    kr::content_checker c;
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    auto ok = c.check_file(write("ok.jpg", with_noise(jpeg, 50000)), "ok.jpg");
    EXPECT_FALSE(ok.mismatch);
    EXPECT_EQ(ok.detected, "image/jpeg");
    EXPECT_EQ(kr::content_warning(ok), "");
    // 5000 'x' bytes are detected as text/plain, which a JPEG name does not accept, so the warning
    // names both the promised and the detected type.
    auto bad = c.check_file(write("bad.jpg", std::string(5000, 'x')), "bad.jpg");
    EXPECT_TRUE(bad.mismatch);
    EXPECT_EQ(kr::content_warning(bad),
              "does not look like a JPEG file (its content is text/plain): it may have been overwritten or put "
              "together from the wrong clusters");
    // The article follows how the type's name is said.
    auto exe = c.check_file(write("setup.exe", std::string(5000, 'x')), "setup.exe");
    EXPECT_TRUE(exe.mismatch);
    EXPECT_TRUE(kr::content_warning(exe).starts_with("does not look like an EXE file")) << kr::content_warning(exe);
    // Not judged: another extension, an empty file.
    EXPECT_EQ(c.check_file(write("notes.txt", "text"), "notes.txt").detected, "");
    auto empty = c.check_file(write("empty.jpg", ""), "empty.jpg");
    EXPECT_FALSE(empty.mismatch);
    EXPECT_EQ(empty.detected, "");
}


// The starts judged without libmagic must give exactly what libmagic gives for them,
// whatever follows; other starts are left to libmagic.
TEST(ContentCheck, KnownStartsAgreeWithLibmagic) {
    // Each start is padded with noise to 4000 bytes and then given 1000 bytes of filler, tried
    // once with zeros and once with 'x'. signature_type must return non-null and exactly
    // libmagic's string in both cases.
    kr::content_checker c;
    const std::string starts[] = {
        std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), std::string("\xFF\xD8\xFF\xE1\x12\x34" "Exif", 10),
        std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16), "GIF87a", "GIF89a\x10\x00", "%PDF-1.7\n",
        std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8), std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8),
    };
    for (const std::string& start : starts) {
        for (const char filler : {'\0', 'x'}) {
            const std::string head = with_noise(start, 4000) + std::string(1000, filler);
            const char* known = kr::signature_type(head);
            ASSERT_NE(known, nullptr) << start;
            EXPECT_EQ(known, c.detect(head)) << start;
        }
    }
    // ZIP and plain-text starts get nullptr from signature_type, leaving them to detect().
    EXPECT_EQ(kr::signature_type("PK\x03\x04"), nullptr) << "ZIP-based types need libmagic's look inside";
    EXPECT_EQ(kr::signature_type("plain text"), nullptr);
}

}  // namespace
