// Output names of recovered files and folders: on real temp folders, and on a target
// double that behaves like a case-insensitive file system (as FAT and NTFS targets do)
// or refuses chosen names.
#include "recovery/output_names.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kp = kestrova::platform;
namespace kr = kestrova::recovery;
namespace kt = kestrova::test;
namespace fs = std::filesystem;
using kestrova::Catalogue;
using kestrova::CCatalogueRecord;

namespace kestrova::recovery {
void PrintTo(const output_name& n, std::ostream* os) {
    *os << "{" << (n.path ? "\"" + n.path->display() + "\"" : std::string("no path")) << ", 0x" << std::hex << n.outcome
        << "}";
}
}  // namespace kestrova::recovery

namespace {

struct entry {
    std::string name;
    std::int32_t depth = 1;
    std::int32_t kind = kestrova::kind_deleted_file;
};

// Record 0 is the root "drive"; the entries follow in order.
std::unique_ptr<Catalogue> catalogue_of(const std::vector<entry>& entries) {
    auto c = std::make_unique<Catalogue>();
    CCatalogueRecord root;
    root.name = kestrova::name_root;
    root.kind = kestrova::kind_folder_in_use;
    c->push_back(root);
    for (const entry& e : entries) {
        CCatalogueRecord r;
        r.name = e.name;
        r.depth = e.depth;
        r.kind = e.kind;
        c->push_back(r);
    }
    return c;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The outcome of naming one file: its output name (ANSI), or "" when none.
struct named {
    std::string name;
    kr::outcome_word outcome = 0;
    bool operator==(const named&) const = default;
};
void PrintTo(const named& n, std::ostream* os) {
    *os << "{\"" << n.name << "\", 0x" << std::hex << n.outcome << "}";
}

// A target that behaves like another file system: names fold case when asked,
// refused names cannot be created, and every created name is recorded.
class target_double final : public kr::target_folder {
public:
    explicit target_double(bool fold_case) : fold_case_(fold_case) {}
    std::function<bool(const std::string& leaf)> refuses = [](const std::string&) { return false; };
    // Folder creations that fail for another reason than the name (no right, no space).
    std::function<bool(const std::string& leaf)> fails = [](const std::string&) { return false; };
    std::vector<std::string> tried;  // leaves asked for creation, in order

    void add(const kp::host_path& p) { present_.insert(key(p)); }
    bool exists(const kp::host_path& p) override { return present_.count(key(p)) != 0; }
    bool entry_exists(const kp::host_path& p) override { return exists(p); }
    bool creatable(const kp::host_path& p) override {
        tried.push_back(p.leaf());
        return !exists(p) && kp::safe_component(p.leaf()) && !refuses(p.leaf());
    }
    kp::create_status create_folder(const kp::host_path& p) override {
        if (fails(p.leaf()) || exists(p)) return kp::create_status::failed;
        if (!creatable(p)) return kp::create_status::name_refused;
        add(p);
        return kp::create_status::created;
    }

private:
    std::string key(const kp::host_path& p) const { return fold_case_ ? kr::ansi_upper(p.ansi()) : p.ansi(); }
    bool fold_case_;
    std::set<std::string> present_;
};

// Names files 1..n of the catalogue into `folder`; each chosen name is then written
// (created on the host, or added to the double), as the writer does.
std::vector<named> name_all(const Catalogue& c, const kp::host_path& folder, target_double* target = nullptr) {
    std::vector<named> out;
    for (std::size_t i = 1; i < c.size(); ++i) {
        const auto r = target ? kr::choose_output_name(c, i, c.at(i), folder, *target)
                              : kr::choose_output_name(c, i, c.at(i), folder);
        named n{"", r.outcome};
        if (r.path) {
            n.name = r.path->leaf();
            if (target) {
                target->add(*r.path);
            } else {
                EXPECT_TRUE(kp::create_output_file(*r.path)) << n.name;
            }
        }
        out.push_back(n);
    }
    return out;
}

class OutputNames : public ::testing::Test {
protected:
    void SetUp() override {
        outer_ = kt::scratch_dir("output_names_" +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dest_dir_ = outer_ / "dest";
        fs::create_directory(dest_dir_);
        dest_ = kp::host_path::from_host(dest_dir_.string());
    }
    fs::path outer_, dest_dir_;
    kp::host_path dest_;
};

// ---- name comparison ----------------------------------------------------------------

struct compare_case {
    const char* label;
    std::string a, b;
    bool same;
};
void PrintTo(const compare_case& k, std::ostream* os) {
    *os << k.label;
}
class SameName : public ::testing::TestWithParam<compare_case> {};
TEST_P(SameName, ComparesExactlyOrInUpperCase) {
    EXPECT_EQ(kr::same_name(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(kr::same_name(GetParam().b, GetParam().a), GetParam().same);
}
INSTANTIATE_TEST_SUITE_P(
    Ansi, SameName,
    ::testing::Values(
        compare_case{"ascii_case", "Letter.doc", "LETTER.DOC", true},
        compare_case{"different", "Letter.doc", "Letter.txt", false},
        compare_case{"e_acute", "caf\xE9", "CAF\xC9", true},  // é / É
        compare_case{"s_caron",
                     "\x9A"
                     "a",
                     "\x8A"
                     "A",
                     true},                                            // š / Š
        compare_case{"y_diaeresis", "\xFF", "\x9F", true},             // ÿ / Ÿ
        compare_case{"division_is_no_letter", "\xF7", "\xD7", false},  // ÷ / ×
        compare_case{"sharp_s_stays", "\xDF", "SS", false}, compare_case{"digits_and_marks", "a_1~.x", "A_1~.X", true},
        compare_case{"differ_after_limit", std::string(2000, 'x') + "a", std::string(2000, 'x') + "b", true},
        compare_case{"differ_at_limit", std::string(1999, 'x') + "a", std::string(1999, 'x') + "b", false},
        compare_case{"longer_than_limit", std::string(2000, 'x'), std::string(2001, 'x'), true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OutputForm, LeadingQuestionMarkOnly) {
    EXPECT_EQ(kr::output_form("?EPORT.TXT"), "_EPORT.TXT");
    EXPECT_EQ(kr::output_form("A?B"), "A?B");
    EXPECT_EQ(kr::output_form("??"), "_?");
    EXPECT_EQ(kr::output_form(""), "");
}

// ---- files on a real folder ------------------------------------------------------------

TEST_F(OutputNames, SameNamedSiblingsAreNumbered) {
    const auto c = catalogue_of({{"Letter.doc"},
                                 {"Letter.doc"},
                                 {"Letter.doc"},
                                 {"report.final.doc"},
                                 {"report.final.doc"},
                                 {"README"},
                                 {"README"}});
    EXPECT_EQ(name_all(*c, dest_), (std::vector<named>{{"Letter.doc", 0},
                                                       {"Letter_1.doc", 0},
                                                       {"Letter_2.doc", 0},
                                                       {"report.final.doc", 0},
                                                       {"report_1.final.doc", 0},  // split at the first dot
                                                       {"README", 0},
                                                       {"README_1", 0}}));
    EXPECT_EQ(listing(dest_dir_), (std::vector<std::string>{"Letter.doc", "Letter_1.doc", "Letter_2.doc", "README",
                                                            "README_1", "report.final.doc", "report_1.final.doc"}));
}

TEST_F(OutputNames, QuestionMarkBecomesUnderscore) {
    // Two deleted 8.3 entries that lost different first letters.
    const auto c = catalogue_of({{"?EPORT.TXT"}, {"?EPORT.TXT"}});
    EXPECT_EQ(name_all(*c, dest_), (std::vector<named>{{"_EPORT.TXT", 0}, {"_EPORT_1.TXT", 0}}));
}

TEST_F(OutputNames, SameFolderTwiceIsANameConflict) {
    const auto c = catalogue_of({{"a.txt"}, {"b.txt"}, {"Sub", 1, kestrova::kind_deleted_folder}, {"c.txt", 2}});
    const auto first = name_all(*c, dest_);
    EXPECT_EQ(first[0], (named{"a.txt", 0}));
    EXPECT_EQ(first[1], (named{"b.txt", 0}));
    const auto before = listing(dest_dir_);
    const auto second = name_all(*c, dest_);
    EXPECT_EQ(second[0], (named{"", kr::outcome_name_conflict}));
    EXPECT_EQ(second[1], (named{"", kr::outcome_name_conflict}));
    EXPECT_EQ(listing(dest_dir_), before);
}

TEST_F(OutputNames, OnlyAnUnbrokenRunOfSameDepthRecordsCounts) {
    // The second Letter.doc is separated from the first by a folder's subtree.
    const auto c =
        catalogue_of({{"Letter.doc"}, {"Sub", 1, kestrova::kind_deleted_folder}, {"inner.txt", 2}, {"Letter.doc"}});
    ASSERT_TRUE(kp::create_output_file(dest_.child("Letter.doc")));
    EXPECT_EQ(kr::choose_output_name(*c, 4, c->at(4), dest_),
              (kr::output_name{std::nullopt, kr::outcome_name_conflict}));
    // A same-named record one level up (the file's own folder) explains nothing either.
    const auto nested = catalogue_of({{"Letter.doc", 1, kestrova::kind_deleted_folder}, {"Letter.doc", 2}});
    EXPECT_EQ(kr::choose_output_name(*nested, 2, nested->at(2), dest_).outcome, kr::outcome_name_conflict);
    // Directly after it, the same name is explained.
    const auto adjacent = catalogue_of({{"Letter.doc"}, {"Letter.doc"}});
    EXPECT_EQ(kr::choose_output_name(*adjacent, 2, adjacent->at(2), dest_),
              (kr::output_name{dest_.child("Letter_1.doc"), 0}));
}

TEST_F(OutputNames, CaseSensitiveHostKeepsBothCaseVariants) {
    // On a case-sensitive target nothing collides, so nothing is renamed.
    const auto c = catalogue_of({{"Letter.doc"}, {"LETTER.DOC"}});
    EXPECT_EQ(name_all(*c, dest_), (std::vector<named>{{"Letter.doc", 0}, {"LETTER.DOC", 0}}));
}

TEST_F(OutputNames, RefusedBaseTakesDefaultNameAndRefusedExtensionTakesZov) {
    ASSERT_TRUE(kp::create_output_file(dest_.child("ZOV_0001.txt")));
    const auto c = catalogue_of({{"a/b.txt"}, {"a/b.txt"}, {"report./x"}, {"noext/"}});
    EXPECT_EQ(name_all(*c, dest_), (std::vector<named>{{"ZOV_0002.txt", kr::outcome_default_name},
                                                       {"ZOV_0003.txt", kr::outcome_default_name},
                                                       {"report.ZOV", kr::outcome_default_extension},
                                                       {"ZOV_0001", kr::outcome_default_name}}));
}

struct hostile_case {
    const char* label;
    std::string name;
    named expected;
};
void PrintTo(const hostile_case& k, std::ostream* os) {
    *os << k.label;
}
class HostileNames : public OutputNames, public ::testing::WithParamInterface<hostile_case> {};

TEST_P(HostileNames, LandInsideTheDestination) {
    fs::create_directory(dest_dir_ / "a");  // where "a/b" would go if it were joined
    const auto before = listing(outer_);
    const auto c = catalogue_of({{GetParam().name}});
    const auto got = name_all(*c, dest_);
    EXPECT_EQ(got[0], GetParam().expected);
    // The only new entry is the chosen name, directly in the destination.
    auto after = listing(outer_);
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added, std::vector<std::string>{"dest/" + GetParam().expected.name});
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    ::testing::Values(hostile_case{"dotdot", "..", {".ZOV", kr::outcome_default_extension}},
                      hostile_case{"dot", ".", {".ZOV", kr::outcome_default_extension}},
                      hostile_case{"empty", "", {"ZOV_0001", kr::outcome_default_name}},
                      hostile_case{"slash", "a/b", {"ZOV_0001", kr::outcome_default_name}},
                      hostile_case{"climb_backslashes", "..\\..\\x", {".ZOV", kr::outcome_default_extension}},
                      // Split at the first dot, the extension "../../y.txt" is hostile too.
                      hostile_case{"climb_slashes", "x/../../y.txt", {"ZOV_0001.ZOV", kr::outcome_default_extension}},
                      hostile_case{"nul", std::string("a\0b.txt", 7), {"ZOV_0001.txt", kr::outcome_default_name}},
                      hostile_case{
                          "nul_in_extension", std::string("doc.t\0t", 7), {"doc.ZOV", kr::outcome_default_extension}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- files on a target double ----------------------------------------------------------------

TEST(OutputNamesCaseInsensitive, LetterThenLETTERBecomesLETTER_1) {
    target_double target(/*fold_case=*/true);
    const auto c = catalogue_of({{"Letter.doc"}, {"LETTER.DOC"}});
    const auto dest = kp::host_path::from_host("/dest");
    EXPECT_EQ(name_all(*c, dest, &target), (std::vector<named>{{"Letter.doc", 0}, {"LETTER_1.DOC", 0}}));
}

TEST(OutputNamesDouble, ZovExtensionReplacesDefaultName) {
    target_double target(false);
    target.refuses = [](const std::string& leaf) { return leaf.ends_with(".txt"); };
    const auto c = catalogue_of({{"base.txt"}});
    // Attempt 0 gives base.ZOV (bit 22 alone).
    EXPECT_EQ(name_all(*c, kp::host_path::from_host("/d"), &target),
              (std::vector<named>{{"base.ZOV", kr::outcome_default_extension}}));

    target_double second(false);
    second.refuses = [](const std::string& leaf) { return leaf.ends_with(".txt") || leaf == "bad.ZOV"; };
    const auto c2 = catalogue_of({{"bad.txt"}});
    // Base and both extensions refused at attempt 0; attempt 1 builds ZOV_0001 and takes .ZOV: bit 22 replaces 21.
    EXPECT_EQ(name_all(*c2, kp::host_path::from_host("/d"), &second),
              (std::vector<named>{{"ZOV_0001.ZOV", kr::outcome_default_extension}}));
}

struct limit_case {
    const char* label;
    std::string name;       // the file's name; its twin precedes it when numbered
    bool numbered;          // the name exists and an earlier sibling explains it
    std::string only_free;  // the one name the target accepts ("" for none)
    named expected;
};
void PrintTo(const limit_case& k, std::ostream* os) {
    *os << k.label;
}
class CounterLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(CounterLimit, EndsAtNineThousandNineHundredNinetyNine) {
    const auto& k = GetParam();
    target_double target(false);
    target.refuses = [&](const std::string& leaf) { return leaf != k.only_free; };
    const auto dest = kp::host_path::from_host("/d");
    auto c = catalogue_of({{k.name}, {k.name}});
    // Numbered mode: the first twin is on the target; every numbered name but the free one exists.
    if (k.numbered) {
        target.add(dest.child(k.name));
        for (unsigned n = 1; n <= 10000; ++n) {
            const auto dot = k.name.find('.');
            const std::string leaf =
                k.name.substr(0, dot) + "_" + std::to_string(n) + (dot == std::string::npos ? "" : k.name.substr(dot));
            if (leaf != k.only_free) target.add(dest.child(leaf));
        }
    }
    const auto r = kr::choose_output_name(*c, 2, c->at(2), dest, target);
    EXPECT_EQ((named{r.path ? r.path->leaf() : "", r.outcome}), k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CounterLimit,
    ::testing::Values(
        limit_case{"numbered_last", "x.txt", true, "x_9999.txt", {"x_9999.txt", 0}},
        limit_case{"numbered_exhausted", "x.txt", true, "x_10000.txt", {"", kr::outcome_no_usable_name}},
        limit_case{"default_last", "a/b.txt", false, "ZOV_9999.txt", {"ZOV_9999.txt", kr::outcome_default_name}},
        limit_case{
            "default_last_zov", "a/b.txt", false, "ZOV_9999.ZOV", {"ZOV_9999.ZOV", kr::outcome_default_extension}},
        limit_case{"default_exhausted", "a/b.txt", false, "ZOV_10000.txt", {"", kr::outcome_no_usable_name}},
        limit_case{"default_no_extension_exhausted", "a/b", false, "", {"", kr::outcome_no_usable_name}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OutputNamesDouble, DefaultModeTriesTheFourDigitSequence) {
    target_double target(false);
    target.refuses = [](const std::string&) { return true; };
    const auto c = catalogue_of({{"a/b.txt"}});
    EXPECT_EQ(kr::choose_output_name(*c, 1, c->at(1), kp::host_path::from_host("/d"), target).outcome,
              kr::outcome_no_usable_name);
    // The candidate, then per attempt the name and its .ZOV twin.
    ASSERT_EQ(target.tried.size(), 1u + 2u * 10000u);
    EXPECT_EQ(target.tried[0], "a/b.txt");
    EXPECT_EQ(target.tried[1], "a/b.txt");
    EXPECT_EQ(target.tried[2], "a/b.ZOV");
    EXPECT_EQ(target.tried[3], "ZOV_0001.txt");
    EXPECT_EQ(target.tried[4], "ZOV_0001.ZOV");
    EXPECT_EQ(target.tried[21], "ZOV_0010.txt");
    EXPECT_EQ(target.tried.back(), "ZOV_9999.ZOV");
}

// ---- folders ------------------------------------------------------------------------------

std::string folder_name(const kr::folder_target& t) {
    return t.path ? t.path->leaf() : "";
}

TEST_F(OutputNames, SameNamedSiblingFoldersAreNumbered) {
    using kestrova::kind_deleted_folder;
    const auto c = catalogue_of({{"Data", 1, kind_deleted_folder},
                                 {"inside", 2},
                                 {"Data", 1, kestrova::kind_folder_in_use},
                                 {"?ATA", 1, kind_deleted_folder}});
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 1, c->at(1), dest_)), "Data");
    // The sibling search goes back over deeper records.
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 3, c->at(3), dest_)), "Data_1");
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 4, c->at(4), dest_)), "_ATA");
    EXPECT_EQ(listing(dest_dir_), (std::vector<std::string>{"Data", "Data_1", "_ATA"}));

    // A second run into the same target reuses the first folder and numbers the twin on.
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 1, c->at(1), dest_)), "Data");
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 3, c->at(3), dest_)), "Data_2");
}

TEST_F(OutputNames, ExistingFolderWithoutSiblingIsReused) {
    fs::create_directory(dest_dir_ / "Data");
    // The earlier same-named record is a file, or lies in another folder (a shallower record ends the search).
    const auto c = catalogue_of({{"Data", 1},
                                 {"Data", 1, kestrova::kind_deleted_folder},
                                 {"Other", 1, kestrova::kind_deleted_folder},
                                 {"Data", 2, kestrova::kind_deleted_folder},
                                 {"Top", 1, kestrova::kind_deleted_folder},
                                 {"Data", 2, kestrova::kind_deleted_folder}});
    const auto r = kr::choose_folder_target(*c, 2, c->at(2), dest_);
    EXPECT_EQ(folder_name(r), "Data");
    EXPECT_EQ(r.outcome, 0u);
    const auto top = dest_.child("Top");
    ASSERT_TRUE(kp::create_folder(top));
    ASSERT_TRUE(kp::create_folder(top.child("Data")));
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 6, c->at(6), top)), "Data");
    EXPECT_EQ(listing(dest_dir_), (std::vector<std::string>{"Data", "Top", "Top/Data"}));
    // A same-named folder one level deeper (inside an earlier sibling) is no sibling.
    const auto deeper = catalogue_of({{"Other", 1, kestrova::kind_deleted_folder},
                                      {"Data", 2, kestrova::kind_deleted_folder},
                                      {"Data", 1, kestrova::kind_deleted_folder}});
    EXPECT_EQ(folder_name(kr::choose_folder_target(*deeper, 3, deeper->at(3), dest_)), "Data");
    EXPECT_EQ(listing(dest_dir_), (std::vector<std::string>{"Data", "Top", "Top/Data"}));
}

TEST(FolderTargetCaseInsensitive, DataThenDATABecomesDATA_1) {
    target_double target(true);
    const auto c =
        catalogue_of({{"Data", 1, kestrova::kind_deleted_folder}, {"DATA", 1, kestrova::kind_deleted_folder}});
    const auto dest = kp::host_path::from_host("/d");
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 1, c->at(1), dest, target)), "Data");
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 2, c->at(2), dest, target)), "DATA_1");
}

TEST(FolderTargetDouble, AllNumbersTakenReusesTheFolder) {
    target_double target(false);
    const auto dest = kp::host_path::from_host("/d");
    const auto c =
        catalogue_of({{"Data", 1, kestrova::kind_deleted_folder}, {"Data", 1, kestrova::kind_deleted_folder}});
    target.add(dest.child("Data"));
    for (unsigned n = 1; n <= 998; ++n) target.add(dest.child("Data_" + std::to_string(n)));
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 2, c->at(2), dest, target)), "Data_999");
    EXPECT_EQ(folder_name(kr::choose_folder_target(*c, 2, c->at(2), dest, target)), "Data");
}

TEST(FolderTargetDouble, FailedCreationIsBit40) {
    target_double target(false);
    target.refuses = [](const std::string& leaf) { return leaf == "Data_1"; };
    const auto dest = kp::host_path::from_host("/d");
    const auto c =
        catalogue_of({{"Data", 1, kestrova::kind_deleted_folder}, {"Data", 1, kestrova::kind_deleted_folder}});
    target.add(dest.child("Data"));
    const auto r = kr::choose_folder_target(*c, 2, c->at(2), dest, target);
    EXPECT_FALSE(r.path);
    EXPECT_EQ(r.outcome, kr::outcome_cannot_create_folder);
}

// A name no host folder can have takes the default folder names, inside the
// destination, and the run goes on (bit 21, not the run-ending bit 40).
TEST_F(OutputNames, HostileFolderNamesTakeDefaultNamesInside) {
    fs::create_directory(dest_dir_ / "a");
    const auto before = listing(outer_);
    const std::vector<std::string> hostile = {"..", ".", "", "a/b", "..\\..\\x", "../up"};
    std::vector<std::string> made;
    for (const std::string& name : hostile) {
        const auto c = catalogue_of({{name, 1, kestrova::kind_deleted_folder}});
        const auto r = kr::choose_folder_target(*c, 1, c->at(1), dest_);
        EXPECT_EQ(r.outcome, kr::outcome_default_name) << name;
        made.push_back("dest/" + folder_name(r));
    }
    EXPECT_EQ(made, (std::vector<std::string>{"dest/ZOV_0001", "dest/ZOV_0002", "dest/ZOV_0003", "dest/ZOV_0004",
                                              "dest/ZOV_0005", "dest/ZOV_0006"}));
    auto after = listing(outer_);
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added, made);
}

TEST(FolderTargetDouble, RefusedNameTakesTheNextFreeDefaultName) {
    using kestrova::kind_deleted_folder;
    const auto dest = kp::host_path::from_host("/d");
    const auto c = catalogue_of({{"Bad", 1, kind_deleted_folder}});
    {
        target_double target(false);
        target.refuses = [](const std::string& leaf) { return leaf == "Bad"; };
        target.add(dest.child("ZOV_0001"));
        EXPECT_EQ(kr::choose_folder_target(*c, 1, c->at(1), dest, target),
                  (kr::folder_target{dest.child("ZOV_0002"), kr::outcome_default_name}));
    }
    {
        // Another failure than the name ends the run, as before.
        target_double target(false);
        target.fails = [](const std::string& leaf) { return leaf == "Bad"; };
        EXPECT_EQ(kr::choose_folder_target(*c, 1, c->at(1), dest, target),
                  (kr::folder_target{std::nullopt, kr::outcome_cannot_create_folder}));
    }
    {
        // No default name left: the folder is passed over.
        target_double target(false);
        target.refuses = [](const std::string&) { return true; };
        EXPECT_EQ(kr::choose_folder_target(*c, 1, c->at(1), dest, target),
                  (kr::folder_target{std::nullopt, kr::outcome_no_usable_name}));
    }
}

// ---- names longer than a host name -----------------------------------------------------

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct sized_case {
    const char* label;
    std::string name;      // ANSI
    std::string expected;  // ANSI
};
void PrintTo(const sized_case& k, std::ostream* os) {
    *os << k.label;
}
class HostSized : public ::testing::TestWithParam<sized_case> {};
TEST_P(HostSized, CutsToTheHostLimitKeepingTheExtension) {
    const std::string got = kr::host_sized(GetParam().name);
    EXPECT_EQ(got, GetParam().expected);
    EXPECT_LE(kp::host_component_name(got).size(), kp::host_name_limit);
}
INSTANTIATE_TEST_SUITE_P(
    Names, HostSized,
    ::testing::Values(sized_case{"fits", repeat("a", 251) + ".txt", repeat("a", 251) + ".txt"},
                      sized_case{"ascii", repeat("a", 300) + ".txt", repeat("a", 251) + ".txt"},
                      // é is one ANSI byte and two bytes of UTF-8; the cut falls between characters.
                      sized_case{"two_byte", repeat("\xE9", 255), repeat("\xE9", 127)},
                      sized_case{"two_byte_extension", repeat("\xE9", 200) + ".doc", repeat("\xE9", 125) + ".doc"},
                      // € (0x80) takes three bytes: 84 of them are 252 bytes.
                      sized_case{"three_byte", "F" + repeat("\x80", 90), "F" + repeat("\x80", 84)},
                      // The extension is the last dot's; an extension that leaves no room is cut with the rest.
                      sized_case{"last_dot", "a.b" + repeat("c", 300) + ".gz", "a.b" + repeat("c", 249) + ".gz"},
                      sized_case{"long_extension", "a." + repeat("x", 300), "a." + repeat("x", 253)},
                      // Trailing blanks that the host drops do not count.
                      sized_case{"trailing_blanks", repeat("a", 255) + "   ", repeat("a", 255) + "   "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OutputNames, LongNamesThatCutAlikeAreNumbered) {
    // Two names that differ only after the cut: the second is numbered, and its base
    // gives up room for the counter.
    const std::string a = repeat("\xE9", 200) + "A.txt", b = repeat("\xE9", 200) + "B.txt";
    const auto c = catalogue_of({{a}, {b}});
    EXPECT_EQ(name_all(*c, dest_),
              (std::vector<named>{{repeat("\xE9", 125) + ".txt", 0}, {repeat("\xE9", 124) + "_1.txt", 0}}));
    for (const auto& name : listing(dest_dir_)) EXPECT_LE(name.size(), kp::host_name_limit);

    const std::string fa = repeat("\xE9", 254) + "A", fb = repeat("\xE9", 254) + "B";
    const auto folders = catalogue_of({{fa, 1, kestrova::kind_deleted_folder}, {fb, 1, kestrova::kind_deleted_folder}});
    EXPECT_EQ(folder_name(kr::choose_folder_target(*folders, 1, folders->at(1), dest_)), repeat("\xE9", 127));
    EXPECT_EQ(folder_name(kr::choose_folder_target(*folders, 2, folders->at(2), dest_)), repeat("\xE9", 126) + "_1");
}

}  // namespace
