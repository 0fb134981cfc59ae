// Filters: glob patterns over volume paths, sizes with units, chance words, and the
// selection of files with the folders that lead to them.
#include "scan/item_filter.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// One row of the table below: a pattern, a volume path with "/" between names, and whether the
// pattern must accept that path.
struct glob_case {
    const char* pattern;
    const char* path;
    bool matches;
};

class Glob : public testing::TestWithParam<glob_case> {};

TEST_P(Glob, Matches) {
    const glob_case& c = GetParam();
    const auto g = glob_pattern::parse(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.path), c.matches) << c.pattern << " on " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Glob,
    testing::Values(
        // Without "/": the name alone, at any depth.
        glob_case{"*.jpg", "a.jpg", true}, glob_case{"*.jpg", "Photos/2024/a.jpg", true},
        glob_case{"*.jpg", "a.jpg.txt", false}, glob_case{"report*.doc", "Docs/REPORT-2024.DOC", true},
        glob_case{"report*.doc", "Docs/old report.doc", false},
        // With "/": the whole path; * stays inside one name.
        glob_case{"Docs/*.doc", "Docs/a.doc", true}, glob_case{"Docs/*.doc", "Docs/old/a.doc", false},
        glob_case{"docs/*", "DOCS/a.doc", true}, glob_case{"*/a.doc", "Docs/a.doc", true},
        glob_case{"*/a.doc", "a.doc", false},
        // ** across folders; **/ may match no folder at all.
        glob_case{"**/*.jpg", "a.jpg", true}, glob_case{"**/*.jpg", "x/y/z/a.JPG", true},
        glob_case{"Photos/**/*.jpg", "Photos/a.jpg", true}, glob_case{"Photos/**/*.jpg", "Photos/2024/x/a.jpg", true},
        glob_case{"Photos/**/*.jpg", "Other/a.jpg", false}, glob_case{"a/**/b", "a/xb", false},
        glob_case{"a/**/b", "a/x/b", true}, glob_case{"a/**/b", "a/b", true}, glob_case{"Docs/**", "Docs/x/y.txt", true},
        glob_case{"Docs/**", "Docsy/x", false}, glob_case{"**.txt/x", "a/b.txt/x", true},
        // ? and sets, never "/".
        glob_case{"a?c", "abc", true}, glob_case{"a?c", "ac", false}, glob_case{"x/a?c", "x/a/c", false},
        glob_case{"[abc]*.txt", "B1.txt", true}, glob_case{"[!abc]*.txt", "b1.txt", false},
        glob_case{"[a-c]?.txt", "C1.TXT", true}, glob_case{"[]]", "]", true}, glob_case{"x[!a]y/z", "x/y/z", false},
        // Escapes and non-ASCII letters.
        glob_case{"\\*.txt", "*.txt", true}, glob_case{"\\*.txt", "a.txt", false},
        glob_case{"über*", "Übersicht.doc", true}, glob_case{"ПРИВЕТ.txt", "привет.TXT", true},
        glob_case{"?.txt", "é.txt", true},
        // Many stars on a long name: no backtracking blow-up.
        glob_case{"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                  false}));

// An unclosed set is refused with a reason in why, whether it starts the pattern or follows a "/";
// a "]" outside any set is an ordinary character, so "a]b" parses.
TEST(Glob, MalformedPatternsAreRefused) {
    std::string why;
    EXPECT_FALSE(glob_pattern::parse("[abc", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(glob_pattern::parse("a/[!", &why));
    EXPECT_TRUE(glob_pattern::parse("a]b"));
}

// Units are powers of 1024 in either case, KiB and KB both 1024 and B plain bytes. The full 64-bit
// range is kept, and 17179869184G is 2^34 times 2^30, exactly 2^64, so it is refused like the
// 20-digit number one past the maximum.
TEST(Sizes, UnitsAndLimits) {
    struct {
        const char* text;
        std::optional<std::uint64_t> expected;
    } const cases[] = {
        {"0", 0},          {"1500", 1500},           {"64K", 65536},
        {"64k", 65536},    {"2M", 2u << 20},         {"1G", 1ull << 30},
        {"3T", 3ull << 40}, {"10KiB", 10240},        {"10KB", 10240},
        {"7B", 7},         {"18446744073709551615", 18446744073709551615ull},
        {"", std::nullopt}, {"K", std::nullopt},     {"1.5M", std::nullopt},
        {"-1", std::nullopt}, {"12Q", std::nullopt}, {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},               {"1KX", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.expected) << c.text;
}

// Each list text reduces to one lowercase word: the leading word for perfect, good, fair and none,
// whatever follows it; "empty" for the text about an empty file; nothing for an empty text.
TEST(ChanceWords, FromTheListTexts) {
    EXPECT_EQ(chance_word("perfect"), "perfect");
    EXPECT_EQ(chance_word("good"), "good");
    EXPECT_EQ(chance_word("fair"), "fair");
    EXPECT_EQ(chance_word("none:  ca.45% of data is overwritten (only partially recoverable)"), "none");
    EXPECT_EQ(chance_word("None. Sparse files not supported"), "none");
    EXPECT_EQ(chance_word("only empty file recoverable (because size is 0)"), "empty");
    EXPECT_EQ(chance_word(""), "");
}

CCatalogueRecord rec(const char* name, std::int32_t depth, std::int32_t kind, std::uint64_t size = 0) {
    CCatalogueRecord r;
    r.name = name;
    r.depth = depth;
    r.kind = kind;
    r.size = size;
    if (kind == kind_folder_in_use || kind == kind_deleted_folder) r.attributes = 0x10;
    return r;
}

// drive / A / B / x.jpg; A / y.txt; C (empty); z.jpg at the root; after the "last D"
// marker a lost folder L / w.jpg.
class Selection : public testing::Test {
protected:
    // The expected index lists below count from this order: drive 0, A 1, B 2, x.jpg 3, y.txt 4, C
    // 5, z.jpg 6, marker 7, L 8, w.jpg 9, xxx 10, v.jpg 11. Depth alone places each record below
    // the nearest earlier record one level higher.
    void SetUp() override {
        for (const auto& r :
             {rec("drive", 0, kind_folder_in_use), rec("A", 1, kind_folder_in_use), rec("B", 2, kind_deleted_folder),
              rec("x.jpg", 3, kind_deleted_file, 5000), rec("y.txt", 2, kind_deleted_file, 100),
              rec("C", 1, kind_deleted_folder), rec("z.jpg", 1, kind_deleted_file, 200),
              rec("last D", depth_last_d, 0), rec("L", 1, kind_deleted_folder), rec("w.jpg", 2, kind_deleted_file, 10),
              rec("xxx", 1, kind_deleted_folder), rec("v.jpg", 2, kind_deleted_file, 10)})
            cat.push_back(r);
        // Only index 6 gets a modification time, so a time filter can select z.jpg and no other
        // file.
        cat.at(6).times = ntfs_entry_times(0, 133'502'256'000'000'000ull, 0);  // z.jpg: 2024-01-20T12:00Z
    }
    // Rates index 3 (x.jpg) good and every other record fair, takes names straight from the
    // records, and returns the marked indices in catalogue order.
    std::vector<std::size_t> selected(const item_filter& f) {
        const auto marks = select_items(
            cat, f, [](std::size_t i, const CCatalogueRecord&) { return i == 3 ? "good" : "fair"; },
            [](const CCatalogueRecord& r) { return r.name; });
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < marks.size(); ++i)
            if (marks[i]) out.push_back(i);
        return out;
    }
    Catalogue cat;
};

// The pattern is tested against files only. Each selected file brings its chain of folders and the
// drive record at 0; the marker at 7 and the empty folder C stay out.
TEST_F(Selection, FilesWithTheFoldersThatLeadToThem) {
    item_filter f;
    f.match = glob_pattern::parse("**/*.jpg");
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 1, 2, 3, 6, 8, 9}));  // not v.jpg under a candidate
    f.match = glob_pattern::parse("A/*");
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 1, 4}));
    f.match = glob_pattern::parse("L/w.jpg");
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 8, 9}));
}

// Both bounds are inclusive: y.txt at exactly 100 passes the minimum and z.jpg at 200 passes the
// maximum, while w.jpg at 10 and x.jpg at 5000 drop out.
TEST_F(Selection, FiltersCombine) {
    item_filter f;
    f.min_size = 100;
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 1, 2, 3, 4, 6}));
    f.max_size = 200;
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 1, 4, 6}));
    // Filters must all hold: the only good file, x.jpg, is 5000 bytes, outside 100 to 200, so
    // nothing remains.
    f.chances = {"good"};
    EXPECT_TRUE(selected(f).empty());
    f = {};
    f.chances = {"good"};
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Times: only z.jpg has one; files without a time are left out by a time filter.
    f = {};
    // A bound at z.jpg's own day keeps it as a lower bound and drops it as an upper bound, and the
    // next day does the opposite. So a parsed day lies before z.jpg's time, and the next day after
    // it.
    f.modified_after = parse_user_time("2024-01-20");
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 6}));
    f.modified_after = parse_user_time("2024-01-21");
    EXPECT_TRUE(selected(f).empty());
    f = {};
    f.modified_before = parse_user_time("2024-01-21");
    EXPECT_EQ(selected(f), (std::vector<std::size_t>{0, 6}));
    f.modified_before = parse_user_time("2024-01-20");
    EXPECT_TRUE(selected(f).empty());
}

TEST_F(Selection, SelectedFilesComeWithTheirPaths) {
    // The same files as the selection, each with its path, in catalogue order.
    item_filter f;
    f.match = glob_pattern::parse("*.jpg");
    std::vector<std::pair<std::size_t, std::string>> found;
    // Paths join the folder names with "/" and leave out the drive record's name, so x.jpg reports
    // A/B/x.jpg and w.jpg after the marker reports L/w.jpg.
    for_each_selected_file(
        cat, f, [](std::size_t, const CCatalogueRecord&) { return std::string("good"); },
        [](const CCatalogueRecord& r) { return r.name; },
        [&](std::size_t i, const CCatalogueRecord&, std::string_view path) { found.emplace_back(i, path); });
    const std::vector<std::pair<std::size_t, std::string>> want{{3, "A/B/x.jpg"}, {6, "z.jpg"}, {9, "L/w.jpg"}};
    EXPECT_EQ(found, want);
    // Removing folders and the drive record from select_items' marks leaves exactly the indices
    // the callback received.
    std::vector<std::size_t> files;
    for (std::size_t i : selected(f))
        if (!cat.at(i).is_folder() && i != 0) files.push_back(i);
    EXPECT_EQ(files, (std::vector<std::size_t>{3, 6, 9}));
}

}  // namespace
}  // namespace kestrova
