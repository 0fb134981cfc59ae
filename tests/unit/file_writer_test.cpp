// The file writer, the folder recursion and the recover run on byte-level FAT
// volumes: which bytes the free-cluster walk takes, the wrap at the end of the
// volume, refusals and their messages, names, and hostile names.
#include "fat_builder.hpp"

#include "recovery/recover_run.hpp"
#include "scan/scan_driver.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::fat_builder;
using test::fat_type;

// 512 bytes that tell which cluster they came from.
bytes cluster_bytes(std::uint32_t cluster) {
    bytes b(512);
    // For example, cluster 2 starts at byte value 62, and cluster 65 starts at 2015 & 0xFF = 223.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>((cluster * 31 + i) & 0xFF);
    return b;
}

// The parts are appended in order and then cut or zero-padded to total, so a 513-byte file built
// from two clusters keeps one byte of the second.
bytes concat(std::initializer_list<bytes> parts, std::size_t total) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    out.resize(total);
    return out;
}

// A FAT16 volume of 64 clusters, each filled with its own pattern.
fat_builder volume() {
    fat_builder b(fat_type::fat16, 64);
    // Data clusters are numbered from 2, so 2 to 65 covers all 64.
    for (std::uint32_t c = 2; c < 66; ++c) b.write_cluster(c, cluster_bytes(c));
    return b;
}

// The entry is placed under parent 0 with its deleted flag set. Its first name character shows as
// "?" in the catalogue and as "_" in the written file name.
void deleted_file(fat_builder& b, const char* name11, std::uint32_t cluster, std::uint32_t size) {
    auto e = test::file_entry(name11, cluster, size);
    e.deleted = true;
    b.add(0, e.build());
}

// Chaining marks the clusters as in use in the FAT, which the free-cluster walk must skip. The
// entry's size is 512 bytes per cluster, so the file fills its chain exactly.
void live_file(fat_builder& b, const char* name11, std::vector<std::uint32_t> clusters) {
    b.chain(clusters);
    b.add(0, test::file_entry(name11, clusters.front(), static_cast<std::uint32_t>(512 * clusters.size())).build());
}

// It derives with no overrides, so the runs use the base sink's behaviour.
class RecoverySink final : public recovery::RecoverySink {};

struct scanned {
    explicit scanned(const fat_builder& b) : drive(b.image()) {
        // This is set before the scan, which runs in the next lines, and the empty-file test looks
        // up a 0-byte file in the catalogue.
        drive.doc.include_empty_files = 1;
        node = tree.append_child(tree.root(), "E:", 10, 10);
        EXPECT_TRUE(scan_drive_now(drive.doc, ui, tree, draw, drive.index, node).started);
    }
    std::size_t index_of(const std::string& name) const {
        for (std::size_t i = 0; i < drive.doc.catalogue->size(); ++i)
            if (drive.doc.catalogue->at(i).name == name) return i;
        ADD_FAILURE() << name << " not catalogued";
        return 0;
    }
    // With no rows, tree_item 0 asks for the whole drive. The destination is created before the
    // run, and the member sink persists across calls on the same object.
    recovery::RecoverReport recover(std::vector<std::size_t> rows, const fs::path& to) {
        recovery::RecoverRequest request;
        request.rows = std::move(rows);
        if (request.rows.empty()) request.tree_item = 0;
        request.destination = to.string();
        fs::create_directories(to);
        recovery::RecoveryContext ctx{drive.doc, drive.doc, drive.doc, drive.doc, sink};
        return recovery::run_recovery(drive.app, ctx, request);
    }
    test::fat_drive drive;
    ScanUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    tree_node node = no_node;
    RecoverySink sink;
};

std::string read_all(const fs::path& p) { return test::file_bytes(p); }
// The bytes are reinterpreted as chars so they can be compared with the file contents that
// read_all returns.
std::string as_string(const bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// With 11 and 13 in use, a 1,636-byte file from cluster 10 takes 10, 12, 14 and 15, using every
// free cluster in order.
TEST(FreeClusterWalk, SkipsClustersInUseAndTakesTheNextFreeOnes) {
    fat_builder b = volume();
    live_file(b, "LIVE1   BIN", {11});
    live_file(b, "LIVE2   BIN", {13});
    deleted_file(b, "_ATA    BIN", 10, 3 * 512 + 100);
    scanned s(b);
    const fs::path out = test::scratch_dir("walk-skip");
    auto report = s.recover({s.index_of("?ATA.BIN")}, out);
    EXPECT_EQ(report.outcome, recovery::outcome_written);
    EXPECT_EQ(read_all(out / "_ATA.BIN"),
              as_string(concat({cluster_bytes(10), cluster_bytes(12), cluster_bytes(14), cluster_bytes(15)},
                               3 * 512 + 100)));
}

TEST(FreeClusterWalk, OneSectorAndOneByteMore) {
    // A 512-byte file fits cluster 20. A 513-byte file needs a second cluster, and because 21 is
    // live the walk takes 22, of which only one byte is kept.
    for (std::uint32_t size : {512u, 513u}) {
        SCOPED_TRACE(size);
        fat_builder b = volume();
        live_file(b, "LIVE    BIN", {21});
        deleted_file(b, "_NE     BIN", 20, size);
        scanned s(b);
        const fs::path out = test::scratch_dir("walk-one-" + std::to_string(size));
        s.recover({s.index_of("?NE.BIN")}, out);
        EXPECT_EQ(read_all(out / "_NE.BIN"), as_string(concat({cluster_bytes(20), cluster_bytes(22)}, size)));
    }
}

TEST(FreeClusterWalk, WrapsOnceToTheDataAreaAndStopsAtItsStart) {
    {
        fat_builder b = volume();
        // Cluster 65 is the last data cluster, so the second cluster of this 1,024-byte file wraps
        // to 2.
        deleted_file(b, "_AST    BIN", 65, 1024);
        scanned s(b);
        const fs::path out = test::scratch_dir("walk-wrap");
        auto report = s.recover({s.index_of("?AST.BIN")}, out);
        EXPECT_EQ(report.outcome, recovery::outcome_written);
        EXPECT_EQ(read_all(out / "_AST.BIN"), as_string(concat({cluster_bytes(65), cluster_bytes(2)}, 1024)));
    }
    {
        fat_builder b = volume();
        std::vector<std::uint32_t> used;
        // Every other cluster is ended as a chain, so after the wrap no free cluster exists and
        // the walk comes back to 65.
        for (std::uint32_t c = 2; c < 65; ++c) b.set_fat(c, b.end_of_chain());
        deleted_file(b, "_AST    BIN", 65, 1024);
        scanned s(b);
        const fs::path out = test::scratch_dir("walk-wrap-full");
        auto report = s.recover({s.index_of("?AST.BIN")}, out);
        // The run still writes the first cluster and reports the outcome as incomplete rather than
        // refusing the file.
        EXPECT_EQ(report.outcome, recovery::outcome_free_walk_incomplete);
        EXPECT_EQ(read_all(out / "_AST.BIN"), as_string(cluster_bytes(65)));  // the part written stays
        EXPECT_EQ(report.messages.back().text, "Some fragmented file(s) could not be completely recovered.");
    }
}

TEST(FileWriter, EmptyFileWithStartClusterZeroIsAnEmptyOutput) {
    fat_builder b = volume();
    // The file has start cluster 0 and size 0, so there is no cluster to read, and the writer
    // still creates the output file.
    deleted_file(b, "_MPTY   TXT", 0, 0);
    scanned s(b);
    const fs::path out = test::scratch_dir("writer-empty");
    auto report = s.recover({s.index_of("?MPTY.TXT")}, out);
    EXPECT_EQ(report.outcome, recovery::outcome_written);
    ASSERT_TRUE(fs::exists(out / "_MPTY.TXT"));
    EXPECT_EQ(fs::file_size(out / "_MPTY.TXT"), 0u);
}

TEST(FileWriter, TakenStartClusterIsRefusedAndReportedInOrder) {
    fat_builder b = volume();
    deleted_file(b, "_OOD    TXT", 30, 700);
    deleted_file(b, "_AKEN   TXT", 40, 700);
    scanned s(b);
    // Another file took the start cluster after the scan.
    s.drive.doc.fat_table.at(40) = 0xFFFF;
    const fs::path out = test::scratch_dir("writer-taken");
    auto report = s.recover({s.index_of("?OOD.TXT"), s.index_of("?AKEN.TXT")}, out);
    // The outcome is a bit set that ORs the result of every file in the run.
    EXPECT_EQ(report.outcome, recovery::outcome_written | recovery::outcome_start_cluster_taken);
    EXPECT_FALSE(fs::exists(out / "_AKEN.TXT"));
    std::vector<std::string> texts;
    for (const auto& m : report.messages) texts.push_back(m.text);
    // The destination message for the file that was written comes first. The taken file's specific
    // message follows, and the general summary comes last.
    EXPECT_EQ(texts, (std::vector<std::string>{"File(s) were recovered to:\n" + out.string(),
                                               "The disk space of some deleted file(s) is already allocated.",
                                               "Some file(s) could not be recovered."}));
    // A set refusal bit makes this false, even though outcome_written is also set.
    EXPECT_FALSE(recovery::everything_written(report.outcome));
}

TEST(FileWriter, EncryptedAndSparseFilesAreRefusedBeforeAnythingIsWritten) {
    fat_builder b = volume();
    deleted_file(b, "_OOD    TXT", 30, 700);
    deleted_file(b, "_NCRYPT TXT", 40, 700);
    deleted_file(b, "_PARSE  TXT", 50, 700);
    scanned s(b);
    // The data flags as an NTFS scan sets them: 2 encrypted, 4 sparse.
    s.drive.doc.catalogue->at(s.index_of("?NCRYPT.TXT")).data_flags = 2;
    s.drive.doc.catalogue->at(s.index_of("?PARSE.TXT")).data_flags = 4;
    const fs::path out = test::scratch_dir("writer-refused");
    // The good file comes first, so the test shows that refusing the later two does not undo it.
    auto report = s.recover({s.index_of("?OOD.TXT"), s.index_of("?NCRYPT.TXT"), s.index_of("?PARSE.TXT")}, out);
    EXPECT_EQ(report.outcome,
              recovery::outcome_written | recovery::outcome_encrypted | recovery::outcome_sparse);
    EXPECT_TRUE(fs::exists(out / "_OOD.TXT"));
    EXPECT_FALSE(fs::exists(out / "_NCRYPT.TXT"));
    EXPECT_FALSE(fs::exists(out / "_PARSE.TXT"));
    std::vector<std::string> texts;
    for (const auto& m : report.messages) texts.push_back(m.text);
    // Each refusal kind adds its own message, in request order, before the single summary.
    EXPECT_EQ(texts, (std::vector<std::string>{"File(s) were recovered to:\n" + out.string(),
                                               "Recovery of NTFS EFS encrypted files is not supported.",
                                               "Recovery of sparse files not yet supported.",
                                               "Some file(s) could not be recovered."}));
}

TEST(FileWriter, ProbeRefusedEndsTheRunWithCannotSave) {
    fat_builder b = volume();
    deleted_file(b, "_NE     TXT", 30, 700);
    deleted_file(b, "_WO     TXT", 40, 700);
    scanned s(b);
    recovery::RecoverRequest request;
    request.rows = {s.index_of("?NE.TXT"), s.index_of("?WO.TXT")};
    request.destination = "/proc/self";  // exists, takes no new files, even for root
    recovery::RecoveryContext ctx{s.drive.doc, s.drive.doc, s.drive.doc, s.drive.doc, s.sink};
    auto report = recovery::run_recovery(s.drive.app, ctx, request);
    // The failed probe ends the run before any file is tried, so the report holds only this one
    // message and this one outcome bit.
    EXPECT_EQ(report.outcome, recovery::outcome_cannot_save);
    ASSERT_EQ(report.messages.size(), 1u);
    EXPECT_EQ(report.messages[0].text, "Cannot save to:\n/proc/self\n\nPlease choose a valid path.");
}

TEST(FileWriter, ProbeFileIsNotLeftBehind) {
    fat_builder b = volume();
    deleted_file(b, "_NE     TXT", 30, 700);
    scanned s(b);
    const fs::path out = test::scratch_dir("writer-probe");
    s.recover({s.index_of("?NE.TXT")}, out);
    // The probe file that tests whether the destination is writable must be removed once that
    // check has passed.
    EXPECT_FALSE(fs::exists(out / "~WIN#&.TMP"));
    EXPECT_TRUE(fs::exists(out / "_NE.TXT"));
}

// On a case-sensitive destination both names can be created as they are; on a
// case-insensitive one the second becomes LETTER_1.DOC (see the output-name tests).
TEST(FolderRecursion, SameNamedSiblingsKeepTheirOwnData) {
    fat_builder b = volume();
    // The two files hold 100 bytes each, from clusters 30 and 32, so their contents show which
    // entry each output came from.
    auto upper = test::file_entry("LETTER  DOC", 30, 100);
    upper.deleted = true;
    auto mixed = test::file_entry("LETTER~1DOC", 32, 100);
    mixed.deleted = true;
    b.add_named(0, u"Letter.doc", mixed);
    // The upper-case twin: its deleted long-name entry gives back the "L".
    b.add_named(0, u"LETTER.DOC", upper);
    scanned s(b);
    const fs::path out = test::scratch_dir("names-siblings");
    // Empty rows recover the whole drive through tree_item 0.
    auto report = s.recover({}, out);
    EXPECT_TRUE(report.outcome & recovery::outcome_written);
    EXPECT_TRUE(fs::exists(out / "Letter.doc"));
    EXPECT_TRUE(fs::exists(out / "LETTER.DOC"));
    EXPECT_EQ(read_all(out / "Letter.doc"), as_string(concat({cluster_bytes(32)}, 100)));
    EXPECT_EQ(read_all(out / "LETTER.DOC"), as_string(concat({cluster_bytes(30)}, 100)));
    // The same folder again: Letter.doc exists and nothing explains it (conflict);
    // LETTER.DOC exists and its earlier sibling Letter.doc explains it (numbered).
    auto again = s.recover({}, out);
    // The second run into the same folder adds the conflict bit, and the numbered copy still
    // carries the data from cluster 30.
    EXPECT_EQ(again.outcome, recovery::outcome_name_conflict | recovery::outcome_written);
    EXPECT_EQ(read_all(out / "LETTER_1.DOC"), as_string(concat({cluster_bytes(30)}, 100)));
}

TEST(FolderRecursion, HostileNamesWriteNothingOutsideTheDestination) {
    fat_builder b = volume();
    std::uint32_t cluster = 20;
    // Each hostile long name gets its own start cluster, 20, 22, 24, 26 and 28.
    for (const char16_t* name : {u"..", u"a/b", u"..\\..\\x", u"/etc/passwd", u"."}) {
        auto e = test::file_entry("HOSTILE TXT", cluster, 100);
        e.deleted = true;
        b.add_named(0, name, e);
        cluster += 2;
    }
    auto folder = test::folder_entry("DOTDOT     ", 50);
    folder.deleted = true;
    // The folder's long name is "..", and the file at cluster 52 sits inside it, so the recursion
    // must create and enter it without climbing out.
    b.add_folder(0, folder, u"..");
    auto inner = test::file_entry("INNER   TXT", 52, 10);
    inner.deleted = true;
    b.add(50, inner.build());
    scanned s(b);
    const fs::path root = test::scratch_dir("names-hostile");
    // The destination is two levels below root, so a write that escapes upward would land in root
    // or deep, where the check can see it.
    const fs::path out = root / "deep" / "out";
    s.recover({}, out);
    // Everything written lies inside out; nothing new beside it.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        // rfind(prefix, 0) == 0 is a prefix test. The only entry allowed outside out is deep
        // itself, which create_directories made as out's parent.
        EXPECT_TRUE(p.rfind(out.string(), 0) == 0 || p == (root / "deep").string()) << p;
    }
    // A symlink inside out could point elsewhere, so the recovery must not create any.
    for (const auto& e : fs::recursive_directory_iterator(out)) EXPECT_FALSE(fs::is_symlink(e.path()));
}

}  // namespace
}  // namespace kestrova
