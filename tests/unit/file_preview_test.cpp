// Reading a file for a preview: the bytes a recovery would write (the writer's own
// paths), cut at the cap, the writer's refusals with its messages; and the guess of
// how bytes are shown as text.
#include "fat_builder.hpp"

#include "recovery/file_preview.hpp"
#include "scan/scan_driver.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::fat_builder;
using test::fat_type;

// Byte i of cluster c is (c * 31 + i) & 0xFF, so each cluster starts at its own value: cluster 10
// begins at 310 & 0xFF = 54 and cluster 12 at 372 & 0xFF = 116. A byte taken from the wrong
// cluster therefore fails the comparison.
bytes cluster_bytes(std::uint32_t cluster) {
    bytes b(512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>((cluster * 31 + i) & 0xFF);
    return b;
}

// Appends the parts in order, then resizes to total. Four 512-byte clusters make 2,048 bytes, and
// a total of 1,636 drops the last 412 of them, as a file's size ends its last cluster early.
bytes concat(std::initializer_list<bytes> parts, std::size_t total) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    out.resize(total);
    return out;
}

// The entry keeps its 11-character short name and is marked deleted, and it goes under 0, the
// parent these tests use for top-level entries. The catalogue lists such a file with "?" as its
// first character, as the lookups below show.
void deleted_file(fat_builder& b, const char* name11, std::uint32_t cluster, std::uint32_t size) {
    auto e = test::file_entry(name11, cluster, size);
    e.deleted = true;
    b.add(0, e.build());
}

// A FAT16 volume of 64 one-sector clusters, each with its own pattern; cluster 11 is
// in use, so the free-cluster walk of a file at 10 goes on at 12.
struct previewed {
    // The scan fills drive.doc.catalogue under the "E:" node, so every read and index_of call
    // depends on this constructor running first.
    previewed() : drive(make()) {
        node = tree.append_child(tree.root(), "E:", 10, 10);
        EXPECT_TRUE(scan_drive_now(drive.doc, ui, tree, draw, drive.index, node).started);
    }
    // Clusters 2 to 65 are the volume's 64 data clusters. _ATA needs ceil(1636 / 512) = 4 clusters
    // from 10, and because 11 is chained to LIVE, the walk yields 10, 12, 13, 14. _AKEN needs two
    // clusters from 40.
    static bytes make() {
        fat_builder b(fat_type::fat16, 64);
        for (std::uint32_t c = 2; c < 66; ++c) b.write_cluster(c, cluster_bytes(c));
        b.chain({11});
        b.add(0, test::file_entry("LIVE    BIN", 11, 512).build());
        deleted_file(b, "_ATA    BIN", 10, 3 * 512 + 100);
        deleted_file(b, "_AKEN   TXT", 40, 700);
        return b.image();
    }
    // This is a linear search on the exact catalogue name. A miss records a non-fatal failure and
    // returns row 0, which FoldersAndTheRootAreNotRead shows is not read, so the test fails
    // without indexing past the catalogue.
    std::size_t index_of(const std::string& name) const {
        for (std::size_t i = 0; i < drive.doc.catalogue->size(); ++i)
            if (drive.doc.catalogue->at(i).name == name) return i;
        ADD_FAILURE() << name << " not catalogued";
        return 0;
    }
    // Each call builds a fresh sink and state, so the messages and state of one read do not carry
    // into the next.
    recovery::PreviewRead read(const std::string& name, std::size_t cap = recovery::preview_cap) {
        recovery::RecoverySink sink;
        recovery::RecoveryState state;
        recovery::RecoveryContext ctx{drive.doc, drive.doc, drive.doc, state, sink};
        return recovery::read_for_preview(drive.app, ctx, index_of(name), cap);
    }
    test::fat_drive drive;
    ScanUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    tree_node node = no_node;
};

TEST(FilePreview, ReadsWhatTheWriterWritesUpToTheCap) {
    previewed p;
    // These are the bytes a recovery would write: cluster 10, then 12, 13, 14 past the in-use 11,
    // cut to the file size of 1,636.
    const bytes whole =
        concat({cluster_bytes(10), cluster_bytes(12), cluster_bytes(13), cluster_bytes(14)}, 3 * 512 + 100);
    // The cap below, at and above the size: cut only below.
    for (const std::size_t cap : {std::size_t{700}, whole.size() - 1, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(cap);
        // The caps are 700, 1,635, 1,636 and 1,637. Only the first two are below the size and set
        // cut, while r.size always reports the whole 1,636.
        const recovery::PreviewRead r = p.read("?ATA.BIN", cap);
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(r.outcome, recovery::outcome_written);
        EXPECT_EQ(r.cut, cap < whole.size());
        EXPECT_EQ(r.size, whole.size());
        // The returned bytes are the first min(cap, size) bytes of the file.
        EXPECT_EQ(r.bytes,
                  bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(cap, whole.size()))));
        EXPECT_TRUE(r.messages.empty());
    }
}

TEST(FilePreview, RefusalsGiveTheWritersMessages) {
    previewed p;
    // Another file took the start cluster after the scan.
    p.drive.doc.fat_table.at(40) = 0xFFFF;
    // The messages come in order: first the specific refusal, then the general one.
    const recovery::PreviewRead taken = p.read("?AKEN.TXT");
    EXPECT_EQ(taken.outcome, recovery::outcome_start_cluster_taken);
    EXPECT_TRUE(taken.bytes.empty());
    std::vector<std::string> texts;
    for (const auto& m : taken.messages) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"The disk space of some deleted file(s) is already allocated.",
                                               "Some file(s) could not be recovered."}));

    p.drive.doc.catalogue->at(p.index_of("?ATA.BIN")).data_flags = 2;  // encrypted, as an NTFS scan marks it
    // This file read in full in the test above, so the flag alone causes the refusal.
    const recovery::PreviewRead encrypted = p.read("?ATA.BIN");
    EXPECT_EQ(encrypted.outcome, recovery::outcome_encrypted);
    ASSERT_FALSE(encrypted.messages.empty());
    EXPECT_EQ(encrypted.messages.front().text, "Recovery of NTFS EFS encrypted files is not supported.");
}

// Row 0 and the row one past the last are both refused without running, and the cap is left at its
// default.
TEST(FilePreview, FoldersAndTheRootAreNotRead) {
    previewed p;
    recovery::RecoverySink sink;
    recovery::RecoveryState state;
    recovery::RecoveryContext ctx{p.drive.doc, p.drive.doc, p.drive.doc, state, sink};
    EXPECT_FALSE(recovery::read_for_preview(p.drive.app, ctx, 0).ran);
    EXPECT_FALSE(recovery::read_for_preview(p.drive.app, ctx, p.drive.doc.catalogue->size()).ran);
}

// Each char is copied as one byte, and the explicit string_view lengths keep the embedded NULs in
// the cases below.
bytes raw(std::string_view s) {
    bytes b;
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return b;
}

// cut tells the guess that the bytes stop at the cap rather than at the end of the file.
struct encoding_case {
    const char* name;
    std::string_view data;
    bool cut;
    recovery::text_encoding expected;
};

// Two cases hold the same bytes and differ only in cut, so a sequence that is incomplete at the
// end is accepted as utf8 only when the cap caused it.
TEST(PreviewText, GuessesTheEncoding) {
    using enum recovery::text_encoding;
    const encoding_case cases[] = {
        {"ascii with line breaks and tabs", "one\r\ntwo\tthree\n", false, utf8},
        {"empty", "", false, utf8},
        {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC", false, utf8},
        {"utf-8 with its mark", "\xEF\xBB\xBFhello", false, utf8},
        {"ansi", "caf\xE9 \x80", false, ansi},
        {"utf-8 cut inside a character at the cap", "caf\xE2\x82", true, utf8},
        {"the same bytes as a whole file", "caf\xE2\x82", false, ansi},
        {"overlong utf-8 is not utf-8", "a\xC0\xAF", false, ansi},
        {"utf-16le with its mark", std::string_view("\xFF\xFEh\0i\0", 6), false, utf16le},
        {"utf-16be with its mark", std::string_view("\xFE\xFF\0h\0i", 6), false, utf16be},
        {"utf-16le holding a NUL character", std::string_view("\xFF\xFEh\0\0\0", 6), false, none},
        {"a NUL byte", std::string_view("abc\0def", 7), false, none},
        {"a control character",
         "abc\x01"
         "def",
         false, none},
        {"Ctrl-Z at the end of an old text file", "line\r\n\x1A", false, utf8},
    };
    for (const encoding_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recovery::guess_text_encoding(raw(c.data), c.cut), c.expected);
    }
}

// A mark at the start is dropped from the result, and the encoding none gives an empty string
// whatever the bytes are.
TEST(PreviewText, ConvertsToUtf8) {
    using enum recovery::text_encoding;
    EXPECT_EQ(recovery::text_as_utf8(raw("\xEF\xBB\xBFhello"), utf8), "hello");
    EXPECT_EQ(recovery::text_as_utf8(raw("caf\xE2\x82"), utf8), "caf\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(recovery::text_as_utf8(raw("caf\xE9 \x80"), ansi), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(recovery::text_as_utf8(raw(std::string_view("\xFF\xFEh\0\xE9\0", 6)), utf16le), "h\xC3\xA9");
    EXPECT_EQ(recovery::text_as_utf8(raw(std::string_view("\xFE\xFF\0h\x20\xAC", 6)), utf16be), "h\xE2\x82\xAC");
    EXPECT_EQ(recovery::text_as_utf8(raw("abc"), none), "");
}

}  // namespace
}  // namespace kestrova
