// kestrova-cli --content-search on volumes quick-formatted over their files
// (make_content_search_image.sh on FAT32, make_carve_images.sh on NTFS): every sample
// that lies whole is recovered byte-identical under "Found by content/<type>/", a file
// the name-based scan found is not listed again, a file cut short is not called good,
// nothing called good differs from a sample, and --types narrows the search.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Outcome of building the fixture images: `fat` and `ntfs` are set only when their script exited
// with status 0, and `log` keeps both scripts' combined output so a failed assertion can print it.
struct made_images {
    fs::path dir;
    bool fat = false;
    bool ntfs = false;
    std::string log;
};

const made_images& images() {
    // The lambda runs once, on the first call, and every later call in the process gets the same
    // object, so the images are built at most once per test binary.
    static const made_images made = [] {
        made_images m;
        // One folder per process: CTest runs the tests of this binary side by side.
        m.dir = test::scratch_dir("content_search-" + std::to_string(::getpid()));
        const std::string log = (m.dir / "make.log").string();
        // The script's stdout and stderr both go to make.log. A nonzero exit, or a shell that
        // could not start, leaves `fat` false. The paths are wrapped in single quotes so that
        // spaces in them do not split the arguments.
        m.fat = std::system(((test::fixture_dir() / "make_content_search_image.sh").string() + " '" + m.dir.string() +
                             "' >'" + log + "' 2>&1")
                                .c_str()) == 0;
        // The NTFS image is written through ntfs-3g (FUSE).
        if (::getuid() == 0)
            m.ntfs = std::system(((test::fixture_dir() / "make_carve_images.sh").string() + " '" +
                                  (m.dir / "ntfs").string() + "' ntfs >>'" + log + "' 2>&1")
                                     .c_str()) == 0;
        // This is read after both scripts have run, so it also holds the NTFS output that was
        // appended with `>>`.
        m.log = test::file_bytes(log);
        return m;
    }();
    return made;
}

// Builds the name the content search gives a found file: "f", the cluster as at least seven
// zero-padded digits, a dot, then the extension. For example, cluster 1234 with "jpg" gives
// "f0001234.jpg".
std::string found_name(std::uint64_t cluster, const std::string& ext) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "f%07llu.", static_cast<unsigned long long>(cluster));
    return name + ext;
}

// `name` becomes the test-name suffix and part of the scratch folder name. `ntfs` selects the NTFS
// image, which only exists when the process runs as root.
struct image_case {
    const char* name;
    bool ntfs;
};

class CliContentSearch : public testing::TestWithParam<image_case> {
protected:
    // The skip returns before `images()` is called, so a non-root run never waits for the build.
    // Images live in the scratch folder for FAT and in its "ntfs" subfolder for NTFS, each next to
    // its JSON ground truth and a "samples" folder.
    void SetUp() override {
        if (GetParam().ntfs && ::getuid() != 0)
            GTEST_SKIP() << "the NTFS image is written through ntfs-3g: run as root";
        ASSERT_TRUE(GetParam().ntfs ? images().ntfs : images().fat) << images().log;
        const fs::path base = GetParam().ntfs ? images().dir / "ntfs" : images().dir;
        image_ = (base / (GetParam().ntfs ? "carve-ntfs.img" : "content-search.img")).string();
        truth_ = json::parse(test::file_bytes(base / (GetParam().ntfs ? "carve-ntfs.json" : "content-search.json")));
        samples_ = base / "samples";
    }
    std::string image_;
    json truth_;
    fs::path samples_;
};

TEST_P(CliContentSearch, RecoversEverySampleWholeAndCallsNothingElseGood) {
    // Every file in `truth_["files"]` is expected whole. Fewer than 15 means the fixture, not the
    // engine, is at fault.
    ASSERT_GE(truth_["files"].size(), 15u) << "quick format left too few samples whole";
    const auto scan = test::run_cli({"scan", image_, "--content-search", "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, std::string> chance;  // "type/name" -> chance of the found files
    std::map<std::string, json> created;        // "type/name" -> the created time given
    std::size_t kept_by_name = 0;
    const json scanned = json::parse(scan.out);
    // Content-found records must sit exactly three levels deep: the "Found by content" folder, the
    // type, then the name. Only a top-level file whose name ends in "EPT.JPG" is counted, so the
    // match holds whichever first character the deleted name shows.
    for (const auto& it : test::scanned_items(scanned["records"])) {
        if (it.record.value("found_by", "") == "content") {
            ASSERT_EQ(it.path.size(), 3u);
            EXPECT_EQ(it.path[0], "Found by content");
            chance[it.path[1] + "/" + it.path[2]] = it.record["chance"];
            created[it.path[1] + "/" + it.path[2]] = it.record["created"];
        } else if (it.record["kind"] == 2 && it.path.size() == 1 && it.path[0].ends_with("EPT.JPG")) {
            ++kept_by_name;
        }
    }
    // The tree shows the folder beside the scan's, a node per type below it.
    std::set<std::string> types, drawn;
    // The type is the part of the key before the first '/'.
    for (const auto& [key, c] : chance) types.insert(key.substr(0, key.find('/')));
    // The children of the "Found by content" tree node must be exactly the set of types seen among
    // the records, with none missing and none extra.
    for (const auto& node : scanned["tree"])
        if (node["text"] == "Found by content")
            for (const auto& child : node["children"]) drawn.insert(child["text"].get<std::string>());
    EXPECT_EQ(drawn, types);

    std::map<std::string, std::string> sample_of;  // "type/name" -> sample file
    // `chance[key]` inserts an empty string for a file that was not listed, so a missing sample
    // fails here as "" instead of "good".
    for (const auto& t : truth_["files"]) {
        const std::string key = t["ext"].get<std::string>() + "/" + found_name(t["cluster"], t["ext"]);
        sample_of[key] = t["file"];
        EXPECT_EQ(chance[key], "good") << key;
    }
    // Times the content carries (the EXIF date of the photo, the PDF's creation date).
    std::size_t dated = 0;
    // Only samples that carry a "created" value are checked. Each is matched to its found key
    // through the sample file name in `sample_of`.
    for (const auto& sample : json::parse(test::file_bytes(samples_ / "samples.json"))) {
        if (!sample.contains("created")) continue;
        for (const auto& [key, file] : sample_of)
            if (file == sample["file"]) {
                ++dated;
                EXPECT_EQ(created[key], sample["created"]) << key;
            }
    }
    // At least one dated sample must have been found and checked, so this part cannot pass
    // vacuously.
    EXPECT_GE(dated, 1u);
    // Only the FAT ground truth has the `kept` and `cut` entries.
    if (!GetParam().ntfs) {
        // The deleted KEPT.JPG: listed by the name scan, not again by the search.
        EXPECT_EQ(kept_by_name, 1u);
        // `contains` is used rather than `operator[]`, so the lookup itself adds no key to
        // `chance`.
        EXPECT_FALSE(chance.contains("jpg/" + found_name(truth_["kept"]["cluster"], "jpg")));
        // The JPEG cut short is listed, never as good.
        EXPECT_EQ(chance["jpg/" + found_name(truth_["cut"], "jpg")], "none (not complete)");
    }

    // The folder name includes the parameter and the pid so that parallel runs do not share it.
    // `remove_all` clears anything left from an earlier run.
    const fs::path out =
        test::scratch_dir(std::string("content_search_out-") + GetParam().name + "-" + std::to_string(::getpid()));
    fs::remove_all(out);
    const auto rec = test::run_cli({"recover", image_, "--content-search", "--to", out.string(), "--quiet"});
    ASSERT_EQ(rec.status, 0) << rec.err;
    // Holds the full bytes of every sample except the JSON files, so a "good" file can be checked
    // against all of them at once.
    std::set<std::string> sample_bytes;
    for (const auto& e : fs::directory_iterator(samples_))
        if (e.path().extension() != ".json") sample_bytes.insert(test::file_bytes(e.path()));
    // Every file the scan listed must have been written under "Found by content/type/name".
    // Ground-truth files must match their own sample, and anything rated "good" must equal some
    // sample byte for byte.
    for (const auto& [key, c] : chance) {
        SCOPED_TRACE(key);
        const fs::path written = out / "Found by content" / key;
        ASSERT_TRUE(fs::exists(written));
        const std::string bytes = test::file_bytes(written);
        if (const auto s = sample_of.find(key); s != sample_of.end()) {
            EXPECT_TRUE(bytes == test::file_bytes(samples_ / s->second));
        }
        if (c == "good") {
            EXPECT_TRUE(sample_bytes.contains(bytes)) << "called good, but no sample's bytes";
        }
    }

    // cat gives the same bytes.
    const auto& first = truth_["files"][0];
    // `cat` takes the same tree path as the listing and must print the sample's bytes exactly.
    const auto cat = test::run_cli(
        {"cat", image_, "--content-search", "--quiet",
         "Found by content/" + first["ext"].get<std::string>() + "/" + found_name(first["cluster"], first["ext"])});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_TRUE(cat.out == test::file_bytes(samples_ / first["file"].get<std::string>()));
}

INSTANTIATE_TEST_SUITE_P(Images, CliContentSearch,
                         testing::Values(image_case{"fat32", false}, image_case{"ntfs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the FAT second scan, its lost folders keep their nodes and the found files
// follow them; a file the second scan found by name is not listed again.
TEST(CliContentSearchSecondScan, FoundFilesFollowTheLostFolders) {
    // Runs on the FAT image only, with the second scan and the content search together.
    ASSERT_TRUE(images().fat) << images().log;
    const std::string image = (images().dir / "content-search.img").string();
    const auto r = test::run_cli({"scan", image, "--second-scan", "--content-search", "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json scanned = json::parse(r.out);
    std::vector<std::string> top;
    // Found files must not appear inside any other top-level folder: no folder except "Found by
    // content" may have a "jpg" child.
    for (const auto& node : scanned["tree"]) {
        top.push_back(node["text"]);
        if (node["text"] != "Found by content") {
            for (const auto& child : node["children"]) EXPECT_NE(child["text"], "jpg") << node["text"];
        }
    }
    // "Found by content" must be the last top-level node, after at least one node from the scans.
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top.back(), "Found by content");
    // Start positions from the name-based scans and from the content search must not overlap, so
    // no cluster is listed twice.
    std::set<std::uint64_t> by_name, by_content;
    for (const auto& it : test::scanned_items(scanned["records"])) {
        if (it.record["kind"] == 2) by_name.insert(it.record["start_position"].get<std::uint64_t>());
        if (it.record.value("found_by", "") == "content")
            by_content.insert(it.record["start_position"].get<std::uint64_t>());
    }
    ASSERT_FALSE(by_content.empty());
    for (const auto c : by_content) EXPECT_FALSE(by_name.contains(c)) << "cluster " << c << " listed twice";
}

struct types_case {
    const char* types;
    std::set<std::string> groups;  // the type folders under "Found by content"
};

class CliContentSearchTypes : public testing::TestWithParam<types_case> {};

TEST_P(CliContentSearchTypes, NarrowsToTheTypesAsked) {
    ASSERT_TRUE(images().fat) << images().log;
    const std::string image = (images().dir / "content-search.img").string();
    const auto r = test::run_cli(
        {"list", image, "Found by content", "--content-search", "--types", GetParam().types, "--json", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> groups;
    const json listed = json::parse(r.out);
    // Each row listed under "Found by content" is one type folder.
    for (const auto& row : listed["rows"]) groups.insert(row["name"].get<std::string>());
    EXPECT_EQ(groups, GetParam().groups);
}

// "jpeg" lands in the "jpg" folder, and "zip" brings in zip plus the six zip-based types listed
// with it.
INSTANTIATE_TEST_SUITE_P(Types, CliContentSearchTypes,
                         testing::Values(types_case{"jpg", {"jpg"}}, types_case{"jpeg,pdf", {"jpg", "pdf"}},
                                         types_case{"zip", {"zip", "docx", "xlsx", "pptx", "odt", "epub", "jar"}},
                                         types_case{"docx,wav", {"docx", "wav"}}),
                         [](const auto& info) {
                             // Commas become underscores because test names may only contain
                             // letters, digits and underscores.
                             std::string name = info.param.types;
                             for (auto& c : name)
                                 if (c == ',') c = '_';
                             return name;
                         });

// Two command lines must be rejected with exit status 2, nothing on stdout and a message on
// stderr: `--types` without `--content-search`, and a type list that includes "exe".
TEST(CliContentSearchUsage, TypesAreCheckedAndNeedTheSearch) {
    ASSERT_TRUE(images().fat) << images().log;
    const std::string image = (images().dir / "content-search.img").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"scan", image, "--types", "jpg"}, {"scan", image, "--content-search", "--types", "jpg,exe"}}) {
        const auto r = test::run_cli(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
}  // namespace kestrova
