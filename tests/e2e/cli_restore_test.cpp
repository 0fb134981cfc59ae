// System Restore copies on a FAT32 image (mkfs.fat, mtools) and an NTFS image
// (mkntfs, ntfs-3g) made at test time around a real Windows XP change log: the
// scan lists every copy at its former path as "perfect", recover writes it
// byte-identical, the protected-files phase shows its texts in order, and Skip
// ends only that phase.
#include "restore_fixture.hpp"
#include "scan/scan_driver.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool path_matches(const std::vector<std::string>& got, const std::string& want) {
    const std::vector<std::string> parts = test::split_path(want);
    if (parts.size() != got.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!test::volume_name_matches(got[i], parts[i])) return false;
    return true;
}

const test::scanned_item* find_item(const std::vector<test::scanned_item>& items, const std::string& path) {
    for (const auto& it : items)
        if (path_matches(it.path, path)) return &it;
    return nullptr;
}

// The recovered file for a path, names compared as the volume shows them.
std::optional<fs::path> find_output(const fs::path& root, const std::string& path) {
    fs::path here = root;
    for (const std::string& want : test::split_path(path)) {
        // "WINDOWS/INF" and "WINDOWS/inf" are two folders: the exact name first.
        std::optional<fs::path> next;
        if (fs::exists(here / want)) next = here / want;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(here, ec))
            if (!next && test::volume_name_matches(e.path().filename().string(), want)) next = e.path();
        if (!next) return std::nullopt;
        here = *next;
    }
    return here;
}

class RestoreImages : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const test::restore_image& r = test::restore_fixture(GetParam());
        if (r.image.empty()) GTEST_SKIP() << r.skip_reason;
        image = r.image;
        expect = r.expect;
    }
    fs::path image;
    json expect;
};

TEST_P(RestoreImages, ScanListsEveryCopyAtItsFormerPathAsPerfect) {
    const std::string before = test::file_sha256(image);
    const auto r = test::run_cli({"scan", image.string(), "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json scan = json::parse(r.out);
    const auto items = test::scanned_items(scan["records"]);
    for (const auto& c : expect["copies"]) {
        const std::string path = c["path"];
        const auto* it = find_item(items, path);
        ASSERT_NE(it, nullptr) << c["copy"] << " not listed at " << path;
        EXPECT_EQ(it->record["kind"], 2) << path;
        EXPECT_EQ(it->record["whole_copy"], 1) << path;
        EXPECT_EQ(it->record["chance"], "perfect") << path;
        EXPECT_EQ(it->record["size"], c["size"]) << path;
    }
    // What the first scan found stays, and the copies join its folders instead of
    // doubling them.
    for (const auto& f : expect["first_scan"]) EXPECT_NE(find_item(items, f["path"]), nullptr) << f["path"];
    int top = 0;
    for (const auto& it : items) top += it.path.size() == 1 && it.path[0] == "Documents and Settings";
    EXPECT_EQ(top, 1);
    // The newest restore point's log named RP1's A0000001.PNF; RP0's went by its own log.
    EXPECT_NE(find_item(items, "Program Files/Viewer/viewer.PNF"), nullptr);
    EXPECT_NE(find_item(items, "WINDOWS/INF/mplayer2.PNF"), nullptr);
    // No bookkeeping file or change log among them; rp.log is one in either case.
    for (const auto& it : items) {
        const std::string name = it.path.back();
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_NE(upper, "RP.LOG") << name;
        EXPECT_EQ(name.rfind("change.log", 0), std::string::npos) << name;
        EXPECT_EQ(name.rfind("CHANGE.LOG", 0), std::string::npos) << name;
    }
    EXPECT_EQ(test::file_sha256(image), before) << "the scan changed the source";
}

TEST_P(RestoreImages, RecoverWritesEveryCopyByteIdenticalUnderItsFormerName) {
    const std::string before = test::file_sha256(image);
    const fs::path out = test::scratch_dir("restore-recover-" + GetParam()) / "out";
    const auto r = test::run_cli({"recover", image.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& c : expect["copies"]) {
        const std::string path = c["path"];
        const auto got = find_output(out, path);
        ASSERT_TRUE(got.has_value()) << "not recovered: " << path;
        EXPECT_EQ(test::file_sha256(*got), c["sha256"].get<std::string>()) << path;
    }
    EXPECT_EQ(test::file_sha256(image), before) << "recovering changed the source";
}

TEST_P(RestoreImages, ListAndRecoverOneCopyByItsFormerPath) {
    const auto l = test::run_cli({"list", image.string(), "Documents and Settings/user/My Documents", "--json"});
    ASSERT_EQ(l.status, 0) << l.err;
    const json rows = json::parse(l.out);
    ASSERT_FALSE(rows.empty()) << l.out;
    EXPECT_NE(l.out.find("report.doc"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("perfect"), std::string::npos) << l.out;

    const fs::path out = test::scratch_dir("restore-recover-one-" + GetParam()) / "out";
    const std::string item = "Documents and Settings/user/My Documents/report.doc";
    const auto r = test::run_cli({"recover", image.string(), "--to", out.string(), item, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto got = find_output(out, "report.doc");
    ASSERT_TRUE(got.has_value()) << r.out;
    for (const auto& c : expect["copies"])
        if (c["path"] == item) {
            EXPECT_EQ(test::file_sha256(*got), c["sha256"].get<std::string>());
        }
}

// Records the progress window's texts; sets stop_requested on a chosen call.
class RecordingUi : public ScanUi {
public:
    std::vector<std::string> calls;
    std::atomic<std::int32_t>* stop = nullptr;
    std::function<bool(const std::string&)> stop_on;

    void record(std::string call) {
        calls.push_back(call);
        if (stop && stop_on && stop_on(call)) *stop = 1;
    }
    void set_status_text(std::string_view t) override { record("status:" + std::string(t)); }
    void set_button_caption(std::string_view t) override { record("button:" + std::string(t)); }
    void set_first_caption(std::string_view t) override { record("first:" + std::string(t)); }
    void set_second_caption(std::string_view t) override { record("second:" + std::string(t)); }
    void set_second_value(std::string_view t) override { record("value2:" + std::string(t)); }
    void message_box(message_level, std::string_view t) override { record("box:" + std::string(t)); }
};

struct scanned {
    std::vector<CCatalogueRecord> records;
    std::vector<std::string> calls;
    std::vector<std::string> drive_children;  // texts of the drive node's children
    std::int32_t scan_error_code = 0;
};

// room_in_phase: how many records the catalogue may still take once the
// protected-files phase starts (as a machine's memory would limit it).
scanned scan_with(const fs::path& image, const std::function<bool(const std::string&)>& stop_on,
                  std::optional<std::size_t> room_in_phase = std::nullopt) {
    AppContext app;
    const std::string data = test::file_bytes(image);
    test::bytes bytes(data.size());
    std::transform(data.begin(), data.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
    const std::size_t index = test::add_memory_drive(app, std::move(bytes), 'E', 3);
    CUdxDoc doc(app);
    RecordingUi ui;
    ui.stop = &doc.stop_requested;
    ui.stop_on = stop_on;
    RecordedTree tree;
    TreeDrawState draw;
    const tree_node node = tree.append_child(tree.root(), "E:", 8, 8);
    ScanPasses passes = standard_scan_passes();
    const auto limited = [room_in_phase](std::function<void(CUdxDoc&, ScanUi&)> phase) {
        return [room_in_phase, phase](CUdxDoc& d, ScanUi& u) {
            if (room_in_phase) d.catalogue->set_record_limit(d.catalogue->size() + *room_in_phase);
            phase(d, u);
            d.catalogue->set_record_limit(std::nullopt);
        };
    };
    passes.fat_restore_pass = limited(passes.fat_restore_pass);
    passes.ntfs_restore_pass = limited(passes.ntfs_restore_pass);
    const ScanOutcome o = scan_drive_now(doc, ui, tree, draw, index, node, passes);
    EXPECT_TRUE(o.started);
    EXPECT_EQ(o.first_scan, 1);
    scanned s;
    for (std::size_t i = 0; i < doc.catalogue->size(); ++i) s.records.push_back(doc.catalogue->at(i));
    s.calls = ui.calls;
    for (const tree_node child : tree.node(node).children) s.drive_children.push_back(tree.node(child).text);
    s.scan_error_code = doc.scan_error_code;
    return s;
}

std::size_t whole_copies(const scanned& s) {
    return static_cast<std::size_t>(
        std::count_if(s.records.begin(), s.records.end(), [](const auto& r) { return r.whole_copy == 1; }));
}

bool holds_draft(const scanned& s) {
    return std::any_of(s.records.begin(), s.records.end(),
                       [](const auto& r) { return r.kind == 2 && test::volume_name_matches(r.name, "draft.txt"); });
}

TEST_P(RestoreImages, ProtectedFilesPhaseShowsItsTextsInOrder) {
    const scanned s = scan_with(image, {});
    EXPECT_EQ(whole_copies(s), expect["copies"].size());
    const std::vector<std::string> order = {
        "status:" + std::string(text_protected_files), "button:Skip", "first:Examined fragments:",
        "second:Deleted files found:", "button:Please wait...", "status:Searching deleted files..."};
    auto at = s.calls.begin();
    for (const std::string& want : order) {
        at = std::find(at, s.calls.end(), want);
        ASSERT_NE(at, s.calls.end()) << "missing or out of order: " << want;
    }
}

TEST_P(RestoreImages, SkipEndsOnlyThePhaseAndKeepsWhatWasFound) {
    // Skip as the phase starts: no copy, the first scan's finds stay.
    const scanned at_once = scan_with(image, [](const std::string& c) { return c == "button:Skip"; });
    EXPECT_EQ(whole_copies(at_once), 0u);
    EXPECT_TRUE(holds_draft(at_once));
    EXPECT_EQ(at_once.records.back().depth, depth_end);
    EXPECT_NE(std::find(at_once.calls.begin(), at_once.calls.end(), "status:Searching deleted files..."),
              at_once.calls.end());

    // Skip once the first copy is catalogued: it stays, nothing more follows.
    bool in_phase = false;
    const scanned midway = scan_with(image, [&](const std::string& c) {
        if (c == "first:Examined fragments:") in_phase = true;
        // The first scan found one deleted file; the phase shows 2 once a copy is in.
        return in_phase && c == "value2:2";
    });
    EXPECT_EQ(whole_copies(midway), 1u);
    EXPECT_TRUE(holds_draft(midway));
}

TEST_P(RestoreImages, OutOfMemoryInThePhaseIsReportedAndKeepsTheFirstScansFinds) {
    // No room at all once the phase starts.
    const scanned s = scan_with(image, {}, 0);
    const bool ntfs = GetParam() == "ntfs";
    const std::string text =
        ntfs ? "Out of memory error. Error M-207" : "Scan aborted: out of memory error M-102";
    EXPECT_EQ(s.scan_error_code, ntfs ? 207 : 102);
    EXPECT_EQ(whole_copies(s), 0u);
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "box:" + text), 1) << testing::PrintToString(s.calls);
    // The phase still ends as usual.
    const auto skip = std::find(s.calls.begin(), s.calls.end(), "button:Skip");
    EXPECT_NE(std::find(skip, s.calls.end(), "button:Please wait..."), s.calls.end());
    if (ntfs) {
        // The drive shows the error node in place of its folders.
        ASSERT_FALSE(s.drive_children.empty());
        EXPECT_EQ(s.drive_children.front(), text);
    } else {
        // FAT keeps drawing what the first scan found.
        EXPECT_TRUE(holds_draft(s));
        EXPECT_EQ(std::count(s.drive_children.begin(), s.drive_children.end(), text), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RestoreImages, testing::Values("fat", "ntfs"));

}  // namespace
}  // namespace kestrova
