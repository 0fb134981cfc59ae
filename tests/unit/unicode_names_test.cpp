// Real Unicode names beside the ANSI ones: which names are kept twice, how they are
// shown, and how a recovery names files and folders by them on the host (real temp
// folders): numbered and default names keep their forms, the host's name rules hold,
// and nothing is created outside the destination.
#include "catalogue/catalogue.hpp"
#include "platform/code_page.hpp"
#include "platform/host_fs.hpp"
#include "recovery/output_names.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kp = kestrova::platform;
namespace kr = kestrova::recovery;
namespace fs = std::filesystem;
using kestrova::Catalogue;
using kestrova::CCatalogueRecord;

namespace {

struct lost_case {
    const char* label;
    std::u16string wide;
    bool kept;
};

class UnicodeNameIfLost : public ::testing::TestWithParam<lost_case> {};

// A name is kept twice exactly when its ANSI form (as the scans convert it) does not
// give it back.
TEST_P(UnicodeNameIfLost, KeepsOnlyNamesTheAnsiFormLoses) {
    const auto& c = GetParam();
    const std::string ansi = kp::utf16_to_ansi(c.wide);
    const std::u16string kept = kp::unicode_name_if_lost(c.wide, ansi);
    if (c.kept)
        EXPECT_EQ(kept, c.wide);
    else
        EXPECT_TRUE(kept.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnicodeNameIfLost,
    ::testing::Values(lost_case{"ascii", u"Report.txt", false}, lost_case{"latin1", u"Caf\u00e9 cr\u00e8me.doc", false},
                      lost_case{"euro_in_1252", u"\u20ac price.txt", false},
                      lost_case{"japanese", u"\u65e5\u672c\u8a9e.txt", true},
                      lost_case{"best_fit_latin", u"\u0141\u00f3d\u017a.txt", true},
                      lost_case{"greek", u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", true},
                      lost_case{"emoji_pair", u"\xD83D\xDE00.txt", true},
                      lost_case{"lone_surrogate", u"\xD800x.txt", true},
                      // A C1 unit becomes the byte that 1252 reads as another character.
                      lost_case{"c1_control", u"a\u0080b", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnicodeNames, NameStopsAtNulAndShowsReplacementForBadUtf16) {
    EXPECT_EQ(kp::unicode_name_if_lost(std::u16string(u"\u65e5\0tail", 6), "_"), u"\u65e5");
    CCatalogueRecord r;
    r.name = "_x.txt";
    r.unicode_name = u"\xDC00x.txt";  // a low surrogate alone
    EXPECT_EQ(kestrova::shown_name(r), "\xEF\xBF\xBDx.txt");
    r.unicode_name.clear();
    r.name = "caf\xE9";
    EXPECT_EQ(kestrova::shown_name(r), "caf\xC3\xA9");
}

// The record keeps the real name in one pointer: copies are deep, an empty name holds
// nothing, and names of any length come back whole.
TEST(UnicodeNames, RecordKeepsTheRealNameThroughCopies) {
    CCatalogueRecord a;
    EXPECT_TRUE(a.unicode_name.empty());
    const std::u16string long_name(300, u'\u65e5');
    a.unicode_name = long_name;
    CCatalogueRecord b = a;
    a.unicode_name = u"\u03a9.txt";
    EXPECT_EQ(std::u16string_view(b.unicode_name), long_name);
    EXPECT_EQ(std::u16string_view(a.unicode_name), u"\u03a9.txt");
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
    b.unicode_name = std::u16string();
    EXPECT_TRUE(b.unicode_name.empty());
    CCatalogueRecord moved = std::move(a);
    EXPECT_EQ(std::u16string_view(moved.unicode_name), u"\u03a9.txt");
}

// Host components given in UTF-8 obey the same rules as ANSI ones.
TEST(UnicodeNames, Utf8ComponentsFollowTheHostNameRules) {
    for (const char* unsafe : {"", ".", "..", "a/b", "a\\b", ". .", ".. "})
        EXPECT_FALSE(kp::safe_component_utf8(unsafe)) << unsafe;
    EXPECT_FALSE(kp::safe_component_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(kp::safe_component_utf8("\xE6\x97\xA5\xE6\x9C\xAC.txt"));
    EXPECT_EQ(kp::host_component_name_utf8("name\xFF.txt. "), "name\xEF\xBF\xBD.txt");
    const auto p = kp::host_path::from_host("/srv/out").child("Docs").child_utf8("\xE6\x97\xA5.txt");
    EXPECT_EQ(p.host(), std::optional<std::string>("/srv/out/Docs/\xE6\x97\xA5.txt"));
    EXPECT_EQ(p.display(), "/srv/out/Docs/\xE6\x97\xA5.txt");
    EXPECT_FALSE(kp::host_path::from_host("/srv/out").child_utf8("..").host().has_value());
    EXPECT_FALSE(p == kp::host_path::from_host("/srv/out").child("Docs").child("\xE6\x97\xA5.txt"));
}

class UnicodeOutputNames : public ::testing::Test {
protected:
    void SetUp() override {
        outer_ = kestrova::test::scratch_dir(
            "unicode_names_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dest_dir_ = outer_ / "dest";
        fs::create_directory(dest_dir_);
        dest_ = kp::host_path::from_host(dest_dir_.string());
        CCatalogueRecord root;
        root.name = kestrova::name_root;
        root.kind = kestrova::kind_folder_in_use;
        cat_.push_back(root);
    }
    void add(std::u16string real, std::int32_t depth = 1, std::int32_t kind = kestrova::kind_deleted_file) {
        CCatalogueRecord r;
        r.name = kp::utf16_to_ansi(real);
        r.unicode_name = kp::unicode_name_if_lost(real, r.name);
        r.depth = depth;
        r.kind = kind;
        if (kind != kestrova::kind_deleted_file) r.attributes = 0x10;
        cat_.push_back(r);
    }
    // Names and creates every file of the catalogue; the names written (UTF-8).
    std::vector<std::string> write_all() {
        std::vector<std::string> out;
        for (std::size_t i = 1; i < cat_.size(); ++i) {
            const auto n = kr::choose_output_name(cat_, i, cat_.at(i), dest_);
            outcomes_ |= n.outcome;
            if (!n.path) continue;
            EXPECT_TRUE(kp::create_output_file(*n.path));
            out.push_back(n.path->host()->substr(dest_dir_.string().size() + 1));
        }
        return out;
    }
    std::vector<std::string> on_disk() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(outer_))
            out.push_back(fs::relative(e.path(), outer_).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path outer_, dest_dir_;
    kp::host_path dest_;
    Catalogue cat_;
    kr::outcome_word outcomes_ = 0;
};

// Three names whose ANSI forms are all "___.txt" keep their own names: no numbering.
TEST_F(UnicodeOutputNames, NamesThatShareAnAnsiFormKeepTheirRealNames) {
    add(u"\u03b1\u03b2\u03b3.txt");
    add(u"\u0430\u0431\u0432.txt");
    add(u"\u65e5\u672c\u8a9e.txt");
    add(u"plain.txt");
    EXPECT_EQ(write_all(), (std::vector<std::string>{"αβγ.txt", "абв.txt", "日本語.txt", "plain.txt"}));
    EXPECT_EQ(outcomes_, 0u);
}

// An existing name that an earlier sibling explains after upper-casing (Greek with
// its accents here) is numbered in its own form; without that sibling it would be a
// name conflict.
TEST_F(UnicodeOutputNames, ExistingNameExplainedByASiblingInOtherCaseIsNumbered) {
    add(u"\u0394\u0388\u039b\u03a4\u0391.final.txt");  // ΔΈΛΤΑ
    add(u"\u03b4\u03ad\u03bb\u03c4\u03b1.final.txt");  // δέλτα
    ASSERT_TRUE(kp::create_output_file(dest_.child_utf8("δέλτα.final.txt")));
    EXPECT_EQ(write_all(), (std::vector<std::string>{"ΔΈΛΤΑ.final.txt", "δέλτα_1.final.txt"}));
    EXPECT_EQ(outcomes_, 0u);
}

// A real name with a "/" or one that is ".." never leaves its folder: the default
// names take over, and nothing is created outside the destination.
TEST_F(UnicodeOutputNames, HostileRealNamesFallToDefaultNames) {
    add(u"\u65e5/../../escape.txt");
    add(u"\u65e5\\x.txt");
    add(std::u16string(u"\u65e5\0.txt", 6));
    const auto names = write_all();
    // The first name splits at its first "." (inside "/../"): neither "ZOV_0001" with that
    // extension nor its base with ".ZOV" can be created, so both defaults are used.
    EXPECT_EQ(names, (std::vector<std::string>{"ZOV_0001.ZOV", "ZOV_0001.txt", "日"}));
    for (const auto& e : on_disk()) EXPECT_EQ(e.rfind("dest", 0), 0u) << e;
}

// A real name longer than 255 bytes of UTF-8 is cut at a character boundary, keeping
// its extension; two names cut alike are then numbered.
TEST_F(UnicodeOutputNames, LongRealNamesAreCutAtCharacterBoundaries) {
    std::u16string base;
    for (int i = 0; i < 100; ++i) base += u'\u65e5';  // 300 bytes of UTF-8
    add(base + u"A.txt");
    add(base + u"B.txt");
    const auto names = write_all();
    ASSERT_EQ(names.size(), 2u);
    std::string cut;
    for (int i = 0; i < 83; ++i) cut += "\xE6\x97\xA5";  // 249 bytes + ".txt" = 253
    EXPECT_EQ(names[0], cut + ".txt");
    EXPECT_EQ(names[1], cut + "_1.txt");  // 255 bytes: fits whole
    for (const auto& n : names) EXPECT_LE(n.size(), kp::host_name_limit);
}

// Folders are named by their real names too, and a second same-named folder explained
// by an earlier sibling takes "_1".
TEST_F(UnicodeOutputNames, FoldersUseTheirRealNames) {
    add(u"\u0424\u043e\u0442\u043e", 1, kestrova::kind_deleted_folder);
    add(u"\u0424\u043e\u0442\u043e", 1, kestrova::kind_deleted_folder);
    const auto a = kr::choose_folder_target(cat_, 1, cat_.at(1), dest_);
    ASSERT_TRUE(a.path);
    const auto b = kr::choose_folder_target(cat_, 2, cat_.at(2), dest_);
    ASSERT_TRUE(b.path);
    EXPECT_EQ(*a.path->host(), (dest_dir_ / "Фото").string());
    EXPECT_EQ(*b.path->host(), (dest_dir_ / "Фото_1").string());
    EXPECT_TRUE(fs::is_directory(dest_dir_ / "Фото_1"));
}

}  // namespace
