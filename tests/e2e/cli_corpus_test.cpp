// kestrova-cli on real images made by others (the external corpus): read where they
// lie, or unpacked into the build tree when they are stored compressed; never copied
// into the project. What each image's published ground truth says was deleted is
// listed at its path and recovered byte-identical, except where the engine's rules
// cannot know it (said case by case below); a copy cut short fails loudly; no image
// changes by a scan or a recovery.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define CORPUS_FILE(var, relative)                                           \
    const std::optional<fs::path> var##_found = test::corpus_file(relative); \
    if (!var##_found) {                                                      \
        GTEST_SKIP() << test::corpus_absent(relative);                       \
    }                                                                        \
    const fs::path var = *var##_found

const char* const chance_good = "good";
const char* const chance_empty = "only empty file recoverable (because size is 0)";
const char* const md5_of_nothing = "d41d8cd98f00b204e9800998ecf8427e";

// One item that a scan must list and a recovery must write.
struct expected_item {
    std::string path;  // as the tree shows it, "/"-separated
    bool folder = false;
    std::uint64_t size = 0;
    std::string md5;  // of the written file
    std::string chance = chance_good;
    bool lost = false;         // under a placeholder folder
    std::string written = {};  // where a recovery writes it, when not at `path`
};

// The rows of a ground-truth table of the corpus ("# num<TAB>path..." names the
// columns), each as column name -> value.
std::vector<std::map<std::string, std::string>> ground_truth_rows(const fs::path& tsv) {
    std::ifstream in(tsv);
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
        if (line.rfind("# num\t", 0) == 0) {
            cells[0] = "num";
            columns = cells;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) row[columns[i]] = cells[i];
        rows.push_back(row);
    }
    EXPECT_FALSE(rows.empty()) << "no ground truth read from " << tsv;
    return rows;
}

// "\dir1\dir2\frag3.dat" -> "dir1/dir2/frag3.dat"; a trailing "\" marks a folder.
std::string volume_path(std::string p, bool* folder = nullptr) {
    if (folder) *folder = !p.empty() && p.back() == '\\';
    while (!p.empty() && p.back() == '\\') p.pop_back();
    if (!p.empty() && p.front() == '\\') p.erase(0, 1);
    for (auto& c : p)
        if (c == '\\') c = '/';
    return p;
}

json scan_json(const fs::path& img, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"scan", img.string(), "--json", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = test::run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    try {
        return json::parse(r.out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << "scan --json printed no JSON: " << e.what() << "\n" << r.out;
        return json::object();
    }
}

bool same_path(const std::vector<std::string>& shown, const std::string& want, bool fat_names) {
    const auto parts = test::split_path(want);
    if (shown.size() != parts.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (fat_names ? !test::volume_name_matches(shown[i], parts[i]) : shown[i] != parts[i]) return false;
    return true;
}

// Every expected item is listed once at its path with its kind, size, chance and lost
// flag, and no other deleted file is listed. FAT names compare as the volume keeps
// them (upper-case 8.3 names whose first character is lost).
void expect_listed(const json& out, const std::vector<expected_item>& want, bool fat_names) {
    ASSERT_TRUE(out.contains("records"));
    EXPECT_EQ(out["result"]["scan_error_code"], 0);
    const auto items = test::scanned_items(out["records"]);
    for (const auto& w : want) {
        std::size_t found = 0;
        for (const auto& it : items) {
            if (!same_path(it.path, w.path, fat_names)) continue;
            ++found;
            const json& r = it.record;
            EXPECT_EQ(r["kind"], w.folder ? 4 : 2) << w.path;
            EXPECT_EQ(r["lost"], w.lost ? 1 : 0) << w.path;
            if (!w.folder) {
                EXPECT_EQ(r["size"], w.size) << w.path;
                EXPECT_EQ(r["chance"], w.chance) << w.path;
            }
        }
        EXPECT_EQ(found, 1u) << "listed " << found << " times: " << w.path;
    }
    for (const auto& it : items) {
        if (it.record["kind"] != 2) continue;
        bool wanted = false;
        for (const auto& w : want) wanted = wanted || (!w.folder && same_path(it.path, w.path, fat_names));
        EXPECT_TRUE(wanted) << "listed, but not a deleted file of the ground truth: " << test::join_path(it.path);
    }
}

// Recovering the whole drive writes every expected file with its content and nothing
// else, says so, and warns about nothing but the `warned` lines ("PATH: text", PATH
// below the destination).
void expect_recovered(const fs::path& img, const std::vector<expected_item>& want, const std::string& name,
                      const std::vector<std::string>& extra = {}, const std::vector<std::string>& warned = {}) {
    const fs::path out = test::scratch_dir("corpus-recover-" + name) / "out";
    std::vector<std::string> args = {"recover", img.string(), "--to", out.string(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = test::run_cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "File(s) were recovered to:\n" + out.string() + "\n");
    std::string warnings;
    for (const auto& w : warned) warnings += "kestrova-cli: warning: " + out.string() + "/" + w + "\n";
    EXPECT_EQ(r.err, warnings);
    std::size_t files = 0;
    for (const auto& w : want) {
        const auto got = test::recovered_path(out, w.written.empty() ? w.path : w.written);
        ASSERT_TRUE(got.has_value()) << "not written: " << w.path;
        if (w.folder) {
            EXPECT_TRUE(fs::is_directory(*got)) << w.path;
            continue;
        }
        ++files;
        EXPECT_EQ(fs::file_size(*got), w.size) << w.path;
        EXPECT_EQ(test::file_md5(*got), w.md5) << w.path;
    }
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, files);
}

// A sparse copy of an image in a scratch folder, for byte edits.
fs::path sparse_copy(const fs::path& from, const std::string& name) {
    const fs::path to = test::scratch_dir("corpus-edit-" + name) / from.filename();
    const std::string cmd = "cp --sparse=always '" + from.string() + "' '" + to.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "cannot copy " << from;
    }
    return to;
}

// ---------------------------------------------------------------------------------
// Deleting files of an NTFS image by byte edits, the way the file system does it, so
// that files Windows wrote (its LZNT1-compressed data above all) can stand for
// deleted ones: each record's in-use flag is cleared and the clusters of its
// non-resident $DATA runs are freed in $Bitmap. The folder's index still names the
// file, which the scan never reads.
class ntfs_deleter {
public:
    explicit ntfs_deleter(const fs::path& img) : io_(img, std::ios::in | std::ios::out | std::ios::binary) {
        if (!io_) throw std::runtime_error("cannot open " + img.string());
        const std::string boot = read(0, 512);
        const std::uint64_t bps = u16(boot, 11);
        const unsigned spc_byte = static_cast<unsigned char>(boot[13]);
        cluster_ = bps * (spc_byte <= 0x80 ? spc_byte : 1u << (256 - spc_byte));
        const auto per_record = static_cast<std::int8_t>(boot[64]);
        record_size_ = per_record > 0 ? per_record * cluster_ : 1ull << -per_record;
        mft_runs_ = data_runs(read_record(u64(boot, 48) * cluster_));
        bitmap_runs_ = data_runs(read_record(record_offset(6)));
    }

    void delete_record(std::uint64_t n) {
        const std::uint64_t at = record_offset(n);
        const std::string rec = read_record(at);
        // The flags lie at offset 22, outside the update-sequence positions.
        const std::uint16_t flags = static_cast<std::uint16_t>(u16(rec, 22) & ~1u);
        write(at + 22, std::string{static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8)});
        for (const auto& r : data_runs(rec))
            if (r.lcn)
                for (std::uint64_t k = 0; k < r.length; ++k) free_cluster(*r.lcn + k);
    }

private:
    struct run {
        std::uint64_t vcn = 0, length = 0;
        std::optional<std::uint64_t> lcn;  // none: sparse
    };

    static std::uint64_t le(const std::string& b, std::size_t at, unsigned width) {
        if (at + width > b.size()) throw std::runtime_error("structure runs past its buffer");
        std::uint64_t v = 0;
        for (unsigned i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    }
    static std::uint64_t u16(const std::string& b, std::size_t at) { return le(b, at, 2); }
    static std::uint64_t u32(const std::string& b, std::size_t at) { return le(b, at, 4); }
    static std::uint64_t u64(const std::string& b, std::size_t at) { return le(b, at, 8); }

    std::string read(std::uint64_t at, std::uint64_t n) {
        std::string b(n, '\0');
        io_.seekg(static_cast<std::streamoff>(at));
        io_.read(b.data(), static_cast<std::streamsize>(n));
        if (!io_) throw std::runtime_error("short read");
        return b;
    }
    void write(std::uint64_t at, const std::string& b) {
        io_.seekp(static_cast<std::streamoff>(at));
        io_.write(b.data(), static_cast<std::streamsize>(b.size()));
        io_.flush();
        if (!io_) throw std::runtime_error("short write");
    }

    // A record with its update-sequence fixups applied (for reading only).
    std::string read_record(std::uint64_t at) {
        std::string r = read(at, record_size_);
        if (r.compare(0, 4, "FILE") != 0) throw std::runtime_error("no FILE record");
        const std::uint64_t usa = u16(r, 4), count = u16(r, 6);
        for (std::uint64_t i = 1; i < count && i * 512 <= r.size(); ++i) {
            r[i * 512 - 2] = r.at(usa + 2 * i);
            r[i * 512 - 1] = r.at(usa + 2 * i + 1);
        }
        return r;
    }

    // The runs of the non-resident $DATA attributes of a record.
    static std::vector<run> data_runs(const std::string& rec) {
        std::vector<run> runs;
        for (std::size_t a = u16(rec, 20); a + 8 <= rec.size();) {
            const std::uint64_t type = u32(rec, a), length = u32(rec, a + 4);
            if (type == 0xFFFFFFFF || length < 24) break;
            if (type == 0x80 && rec.at(a + 8) == 1) {
                std::uint64_t vcn = u64(rec, a + 16);
                std::int64_t lcn = 0;
                for (std::size_t p = a + u16(rec, a + 32); p < a + length && rec.at(p) != 0;) {
                    const unsigned h = static_cast<unsigned char>(rec[p]), ls = h & 15, os = h >> 4;
                    const std::uint64_t len = le(rec, p + 1, ls);
                    std::int64_t off = 0;
                    if (os) {
                        std::uint64_t raw = le(rec, p + 1 + ls, os);
                        if (os < 8 && (raw >> (8 * os - 1)) & 1) raw |= ~0ull << (8 * os);
                        off = static_cast<std::int64_t>(raw);
                        lcn += off;
                        runs.push_back({vcn, len, static_cast<std::uint64_t>(lcn)});
                    } else {
                        runs.push_back({vcn, len, std::nullopt});
                    }
                    vcn += len;
                    p += 1 + ls + os;
                }
            }
            a += length;
        }
        return runs;
    }

    // Image offset of byte `at` of a non-resident stream.
    std::uint64_t map(const std::vector<run>& runs, std::uint64_t at) const {
        const std::uint64_t vcn = at / cluster_;
        for (const auto& r : runs)
            if (r.lcn && vcn >= r.vcn && vcn < r.vcn + r.length)
                return (*r.lcn + vcn - r.vcn) * cluster_ + at % cluster_;
        throw std::runtime_error("offset outside the stream's runs");
    }
    std::uint64_t record_offset(std::uint64_t n) const { return map(mft_runs_, n * record_size_); }

    void free_cluster(std::uint64_t c) {
        const std::uint64_t at = map(bitmap_runs_, c / 8);
        std::string b = read(at, 1);
        b[0] = static_cast<char>(static_cast<unsigned char>(b[0]) & ~(1u << (c % 8)));
        write(at, b);
    }

    std::fstream io_;
    std::uint64_t cluster_ = 0, record_size_ = 0;
    std::vector<run> mft_runs_, bitmap_runs_;
};

// ---------------------------------------------------------------------------------
// DFTT #6: FAT16 made and deleted by Windows XP, with fragmented deleted files.

TEST(CliCorpus, Dftt6FatDeletedFilesComeBack) {
    CORPUS_FILE(img, "dftt-06-fat-undel/6-fat-undel.dd");
    CORPUS_FILE(tsv, "dftt-06-fat-undel/ground-truth.tsv");
    const std::string before = test::file_sha256(img);

    std::vector<expected_item> want;
    for (const auto& row : ground_truth_rows(tsv)) {
        expected_item w;
        w.path = volume_path(row.at("path"), &w.folder);
        if (!w.folder) w.size = std::stoull(row.at("size"));
        // A deleted FAT file keeps only its start cluster; the writer assumes the file
        // lay in the free clusters that follow it. The fragments of frag1, frag2 and
        // frag3 interleave with other deleted (so free) files, so nothing on the volume
        // tells where their later fragments are: what comes back is the free clusters
        // from the start cluster on, whose MD5 the ground truth gives as what a tool
        // that ignores fragmentation produces. All their clusters are free, so the
        // chance is "good" for them too.
        const auto contiguous = row.find("md5_if_tool_ignores_fragmentation");
        w.md5 = contiguous != row.end() && !contiguous->second.empty() ? contiguous->second : row.at("md5");
        want.push_back(w);
    }
    ASSERT_EQ(want.size(), 8u);

    // The deleted System Restore folder _P1 names the first cluster that dir1\dir2 took
    // over. Both folders are listed, as fls -rd lists them: the entries in that
    // cluster now are dir2's, so frag3.dat shows under _P1 as well and comes back
    // there with the same bytes.
    for (const auto& w : std::vector<expected_item>(want)) {
        if (w.folder || w.path.size() < 9 || w.path.compare(w.path.size() - 9, 9, "frag3.dat") != 0) continue;
        expected_item twin = w;
        twin.path = "System Volume Information/_restore{A25F48CA-6632-4143-8EF8-3586A84AB5AF}/_P1/frag3.dat";
        want.push_back(twin);
    }
    ASSERT_EQ(want.size(), 9u);

    // The 8.3 entries have no long-name entries, so each deleted name has lost its
    // first character ("?RAG1.DAT").
    expect_listed(scan_json(img), want, true);
    // Those copies are not what was deleted, and the overlap check says so on both
    // sides: frag1 and frag2 interleave, and frag3's run holds mult2's start.
    const std::string note = ": may hold data of another deleted file: ";
    expect_recovered(img, want, "dftt6", {},
                     {"_RAG1.DAT" + note + "?RAG2.DAT", "_RAG2.DAT" + note + "?RAG1.DAT",
                      "_IR1/DIR2/FRAG3.DAT" + note + "MULT2.DAT", "_IR1/MULT2.DAT" + note + "FRAG3.DAT",
                      "System Volume Information/_restore{A25F48CA-6632-4143-8EF8-3586A84AB5AF}/_P1/FRAG3.DAT" + note +
                          "MULT2.DAT"});
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ---------------------------------------------------------------------------------
// DFTT #7: NTFS made and deleted by Windows XP: resident, fragmented, nested in deleted
// folders, a stream, and a file whose folder's record was reused.

std::vector<expected_item> dftt7_expected(const fs::path& tsv) {
    std::vector<expected_item> want;
    for (const auto& row : ground_truth_rows(tsv)) {
        expected_item w;
        w.path = volume_path(row.at("path"), &w.folder);
        // The named stream mult1.dat:ADS is a row of its own beside mult1.dat, and is
        // written as mult1.dat_ADS.
        if (w.path.find(':') != std::string::npos) w.written = "mult1.dat_ADS";
        // dir3's record 37 was reused for res1.dat, a file: the scan knows no folder
        // 37 and puts sing2.dat under a placeholder folder named by the number.
        if (w.path == "dir3/sing2.dat") {
            w.path = "37/sing2.dat";
            w.lost = true;
        }
        if (!w.folder) {
            w.size = std::stoull(row.at("size"));
            w.md5 = row.at("md5");
        }
        want.push_back(w);
    }
    expected_item placeholder;
    placeholder.path = "37";
    placeholder.folder = true;
    placeholder.lost = true;
    want.push_back(placeholder);
    return want;
}

TEST(CliCorpus, Dftt7NtfsDeletedFilesComeBack) {
    CORPUS_FILE(img, "dftt-07-ntfs-undel/7-ntfs-undel.dd");
    CORPUS_FILE(tsv, "dftt-07-ntfs-undel/ground-truth.tsv");
    const std::string before = test::file_sha256(img);
    const auto want = dftt7_expected(tsv);
    ASSERT_EQ(want.size(), 12u);

    const json out = scan_json(img);
    expect_listed(out, want, false);
    // The stream's row names its stream; the file's own row names none.
    for (const auto& it : test::scanned_items(out["records"])) {
        const std::string path = test::join_path(it.path);
        if (path == "mult1.dat:ADS") {
            EXPECT_EQ(it.record["stream"], "ADS");
        }
        if (path == "mult1.dat") {
            EXPECT_FALSE(it.record.contains("stream"));
        }
    }
    expect_recovered(img, want, "dftt7");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ---------------------------------------------------------------------------------
// DFTT #8: NTFS made by Windows XP with two deleted JPEG files.

TEST(CliCorpus, Dftt8NtfsDeletedFilesComeBack) {
    CORPUS_FILE(packed, "dftt-08-jpeg-search/8-jpeg-search.dd.gz");
    CORPUS_FILE(tsv, "dftt-08-jpeg-search/ground-truth.tsv");
    const fs::path img = test::unpacked_image(packed, "8-jpeg-search.dd");
    const std::string before = test::file_sha256(img);

    std::vector<expected_item> want;
    for (const auto& row : ground_truth_rows(tsv)) {
        // "\del1\file6.jpg (MFT 32, deleted)": only the deleted rows say so.
        std::string path = row.at("path");
        const std::size_t note = path.find(" (");
        if (note == std::string::npos || path.find(", deleted)", note) == std::string::npos) continue;
        expected_item w;
        w.path = volume_path(path.substr(0, note));
        w.md5 = row.at("md5");
        // del2 (record 47) was made 15 minutes after file7.hmm was last accessed, but
        // the file's parent reference carries del2's sequence number: del2 is its
        // folder, whatever the times say.
        want.push_back(w);
    }
    ASSERT_EQ(want.size(), 2u);
    // The ground truth gives no sizes; these are the files' sizes in their records,
    // and the MD5s check that they are right.
    want[0].size = 175630;
    want[1].size = 326859;

    const json scan = scan_json(img);
    expect_listed(scan, want, false);
    for (const auto& it : test::scanned_items(scan["records"]))
        EXPECT_EQ(it.record["lost"], 0) << "no made-up folder: " << test::join_path(it.path);
    expect_recovered(img, want, "dftt8");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ---------------------------------------------------------------------------------
// LZNT1 data written by Windows, deleted by byte edits (above).

TEST(CliCorpus, WindowsCompressedFilesComeBackDecompressed) {
    CORPUS_FILE(packed, "dissect-ntfs/ntfs.bin.gz");
    CORPUS_FILE(fls, "dissect-ntfs/ntfs.bin.fls-rp.txt");
    const fs::path img = sparse_copy(test::unpacked_image(packed, "dissect-ntfs.bin"), "dissect");
    {
        ntfs_deleter del(img);
        del.delete_record(44);  // Large.txt
        del.delete_record(33);  // Random.bin
    }
    const std::string before = test::file_sha256(img);

    std::vector<expected_item> want;
    // 2 MiB of "A" in 4 KiB clusters: every 64 KiB unit compresses to one cluster.
    want.push_back({"Large.txt", false, 2097152, "164e628d04865cbbdf13880248c837b0"});
    // Incompressible: its units are stored raw. MD5 of the live file as ntfs-3g's
    // ntfscat reads it from the unedited image.
    want.push_back({"Random.bin", false, 524288, "64b96cf66e9614f52b644207e580b7b4"});
    // The files Windows deleted: "Large Directory/Directory N/File N.txt", empty and
    // resident (TSK's list, which the upstream description confirms).
    std::ifstream in(fls);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (line.find(" * ") == std::string::npos || tab == std::string::npos) continue;
        want.push_back({line.substr(tab + 1), false, 0, md5_of_nothing, chance_empty});
    }
    ASSERT_EQ(want.size(), 212u);

    const json out = scan_json(img, {"--include-empty"});
    expect_listed(out, want, false);
    for (const auto& it : test::scanned_items(out["records"])) {
        const std::string path = test::join_path(it.path);
        if (path == "Large.txt") {
            EXPECT_EQ(it.record["size_text"], "2097152  compressed:131072");
        }
        if (path == "Random.bin") {
            EXPECT_EQ(it.record["size_text"], "524288  compressed:524288");
        }
    }
    expect_recovered(img, want, "dissect", {"--include-empty"});
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ones.bin of the Velociraptor test image: 2,949,120 bytes of "ONES" compressed by
// Windows, its $DATA split over the extension records 39 and 40 that an
// $ATTRIBUTE_LIST in record 38 names; and a resident file with a named stream.
fs::path velociraptor_deleted(const fs::path& packed, const std::string& name) {
    const fs::path img = sparse_copy(test::unpacked_image(packed, "velociraptor-test.ntfs.dd"), name);
    ntfs_deleter del(img);
    for (std::uint64_t n : {38, 39, 40}) del.delete_record(n);
    del.delete_record(46);  // Folder A/Folder B/Hello world text document.txt
    return img;
}

TEST(CliCorpus, WindowsFileWithAttributeListComesBack) {
    CORPUS_FILE(packed, "velociraptor-test-ntfs/test.ntfs.dd.gz");
    const fs::path img = velociraptor_deleted(packed, "velociraptor");
    const std::string before = test::file_sha256(img);

    // ones.bin is gathered from both extension records and decompressed (its SHA-1
    // f581eebd... as the upstream golden file gives it; this is its MD5). The
    // extension records have no $FILE_NAME and are not rows of their own.
    std::vector<expected_item> want;
    want.push_back({"ones.bin", false, 2949120, "b6ca6d9c1986ff7fcd0467cf50b5be85"});
    want.push_back({"Folder A/Folder B/Hello world text document.txt", false, 12, "86fb269d190d2c85f6e0468ceca42a20"});
    expected_item goodbye{"Folder A/Folder B/Hello world text document.txt:goodbye.txt", false, 20,
                          "05b17fc8984afcfc62e3aaa51452c735"};
    goodbye.written = "Folder A/Folder B/Hello world text document.txt_goodbye.txt";
    want.push_back(goodbye);
    const json out = scan_json(img);
    expect_listed(out, want, false);
    for (const auto& it : test::scanned_items(out["records"]))
        if (test::join_path(it.path) == "ones.bin") {
            EXPECT_EQ(it.record["size_text"],
                      "2949120  compressed:" + std::to_string(it.record["compressed_size"].get<std::uint64_t>()));
            EXPECT_EQ(it.record["data_flags"], 1);
        }
    expect_recovered(img, want, "velociraptor");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// When a record that held part of the file's data no longer belongs to it, the file
// is still listed, with chance "none" and why, and a recovery writes nothing of it.
TEST(CliCorpus, FileWhoseExtensionRecordWasReusedSaysSo) {
    CORPUS_FILE(packed, "velociraptor-test-ntfs/test.ntfs.dd.gz");
    struct edit_case {
        const char* name;
        std::uint64_t offset_in_record;  // bytes of record 40 that are changed
        std::string bytes;
        const char* chance;
    };
    const std::string reused = "None. MFT record 40, which held part of this file's data, now belongs to another file";
    const std::vector<edit_case> cases = {
        // The base reference names another record.
        {"other-base", 32, std::string("\x63\0\0\0\0\0", 6), reused.c_str()},
        // The base reference's sequence number is not the file's (nor the one before).
        {"other-sequence", 38, std::string("\x07\0", 2), reused.c_str()},
        // The record's own sequence number moved on by more than one freeing.
        {"record-sequence", 16, std::string("\x09\0", 2), reused.c_str()},
        // The record was wiped: no update sequence array any more.
        {"wiped", 4, std::string(4, '\0'),
         "None. MFT record 40, which held part of this file's data, could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path img = velociraptor_deleted(packed, std::string("velociraptor-") + c.name);
        {
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            // Record 40 (1 KiB records) lies in the MFT's first run.
            const std::string boot = [&] {
                std::string b(512, '\0');
                f.read(b.data(), 512);
                return b;
            }();
            const auto u = [&](std::size_t at, unsigned w) {
                std::uint64_t v = 0;
                for (unsigned i = w; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(boot[at + i]);
                return v;
            };
            const std::uint64_t cluster = u(11, 2) * u(13, 1);
            const std::uint64_t at = u(48, 8) * cluster + 40 * 1024 + c.offset_in_record;
            f.seekp(static_cast<std::streamoff>(at));
            f.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
            ASSERT_TRUE(f.good());
        }
        const json out = scan_json(img);
        bool listed = false;
        for (const auto& it : test::scanned_items(out["records"]))
            if (test::join_path(it.path) == "ones.bin") {
                listed = true;
                EXPECT_EQ(it.record["chance"], c.chance);
            }
        EXPECT_TRUE(listed) << "ones.bin is not listed";
        const fs::path to = test::scratch_dir(std::string("corpus-reused-") + c.name) / "out";
        const auto r = test::run_cli({"recover", img.string(), "--to", to.string(), "--quiet", "ones.bin"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Error 38: Some file(s) could not be recovered due to corrupt file data."),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(to / "ones.bin"));
    }
}

// Nine.txt of go-ntfs's charlie image: a resident $ATTRIBUTE_LIST naming the
// unnamed stream and :222 in the base record and :111 and :333 in the extension
// records 39 and 40, whose attributes all carry the id 0.
TEST(CliCorpus, StreamsInExtensionRecordsComeBack) {
    CORPUS_FILE(packed, "go-ntfs-charlie/charlie.dd.bz2");
    const fs::path img = sparse_copy(test::unpacked_image(packed, "charlie.dd"), "charlie");
    {
        ntfs_deleter del(img);
        for (std::uint64_t n : {38, 39, 40}) del.delete_record(n);
    }
    const std::string before = test::file_sha256(img);
    // Contents as icat reads them from the unedited image.
    std::vector<expected_item> want = {
        {"Nine.txt", false, 5000, "ce461c95fcc77b03bb78880d7a0debb6"},
        {"Nine.txt:111", false, 5005, "06e18f8bcf98db1cdc96a278e925336a", chance_good, false, "Nine.txt_111"},
        {"Nine.txt:222", false, 56, "3180bcf2c2bdbff516434553874dff7c", chance_good, false, "Nine.txt_222"},
        {"Nine.txt:333", false, 6005, "a8165425728f2f022331069a8da49ea6", chance_good, false, "Nine.txt_333"},
    };
    expect_listed(scan_json(img), want, false);
    expect_recovered(img, want, "charlie");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// DFTT #8: file13.dll holds a JPEG in its stream "here". The file is live there; its
// record deleted by byte edits, the stream comes back as a file of its own.
TEST(CliCorpus, JpegInAStreamOfADeletedFileComesBack) {
    CORPUS_FILE(packed, "dftt-08-jpeg-search/8-jpeg-search.dd.gz");
    const fs::path img = sparse_copy(test::unpacked_image(packed, "8-jpeg-search.dd"), "dftt8-stream");
    {
        ntfs_deleter del(img);
        del.delete_record(44);  // misc/file13.dll
    }
    const json out = scan_json(img);
    bool listed = false;
    for (const auto& it : test::scanned_items(out["records"]))
        if (test::join_path(it.path) == "misc/file13.dll:here") {
            listed = true;
            EXPECT_EQ(it.record["size"], 124038);
            EXPECT_EQ(it.record["chance"], chance_good);
            EXPECT_EQ(it.record["stream"], "here");
        }
    EXPECT_TRUE(listed) << "misc/file13.dll:here is not listed";
    const fs::path to = test::scratch_dir("corpus-dftt8-stream") / "out";
    const auto r = test::run_cli({"recover", img.string(), "--to", to.string(), "--quiet", "misc/file13.dll:here"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto got = test::recovered_path(to, "file13.dll_here");
    ASSERT_TRUE(got.has_value()) << r.out;
    EXPECT_EQ(test::file_md5(*got), "9b787e63e3b64562730c5aecaab1e1f8");  // the ground truth's JPEG
}

// A whole disk formatted by Windows 10 with compression on for the whole volume (the
// CLI takes its NTFS partition, at sector 128, as a volume).
TEST(CliCorpus, WindowsCompressedVolumeFilesComeBack) {
    CORPUS_FILE(packed, "msuhanov-ntfs-samples/ntfs-ramslack.raw.gz");
    const fs::path img =
        sparse_copy(test::unpacked_image(packed, "ntfs-ramslack-partition1.raw", 128 * 512), "ntfs-ramslack");
    {
        ntfs_deleter del(img);
        del.delete_record(39);  // 1.txt
        del.delete_record(38);  // os_version.txt
    }
    const std::string before = test::file_sha256(img);

    // 1.txt: 6,460 bytes of "TEST..." in one compression unit of one cluster followed
    // by a sparse run (MD5 as the upstream description's TSK icat gives it).
    // os_version.txt: "Microsoft Windows [Version 10.0.14393]" between CR LF pairs,
    // resident (MD5 as ntfs-3g's ntfscat reads the live file).
    const std::vector<expected_item> want = {
        {"1.txt", false, 6460, "36f90669011e09f6f82dc12e5383a32e"},
        {"os_version.txt", false, 42, "d5402454a0afc369f478d60a27354601"},
    };
    const json out = scan_json(img);
    expect_listed(out, want, false);
    for (const auto& it : test::scanned_items(out["records"])) {
        if (test::join_path(it.path) == "1.txt") {
            EXPECT_EQ(it.record["size_text"], "6460  compressed:4096");
        }
    }
    expect_recovered(img, want, "ntfs-ramslack");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// A Windows volume with OneDrive files: example.txt carries a cloud reparse point, but
// its data is on the volume. Windows deleted an empty temporary file itself.
TEST(CliCorpus, OneDriveFileWithLocalDataComesBack) {
    CORPUS_FILE(packed, "dissect-ntfs/ntfs-cloud.bin.gz");
    const fs::path img = sparse_copy(test::unpacked_image(packed, "dissect-ntfs-cloud.bin"), "ntfs-cloud");
    {
        ntfs_deleter del(img);
        del.delete_record(45);  // OneDrive/example.txt
    }
    const std::string before = test::file_sha256(img);
    // Contents as the upstream tests read them.
    const std::vector<expected_item> want = {
        {"OneDrive/example.txt", false, 49, "3b002597c3c644f48f7cb422cea2c192"},
        {"OneDrive/always-keep-on-device.txt~RFb2516a.TMP", false, 0, md5_of_nothing, chance_empty},
    };
    expect_listed(scan_json(img, {"--include-empty"}), want, false);
    expect_recovered(img, want, "ntfs-cloud", {"--include-empty"});
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ---------------------------------------------------------------------------------
// Windows 10 NTFS with 2 MiB clusters: the sectors-per-cluster byte 0xF4 means 2^12
// sectors. The image is a whole disk; the CLI takes the NTFS partition at sector 128.

TEST(CliCorpus, TwoMegabyteClustersAreRead) {
    CORPUS_FILE(packed, "msuhanov-ntfs-samples/ntfs-2m.raw.gz");
    const fs::path img = sparse_copy(test::unpacked_image(packed, "ntfs-2m-partition1.raw", 128 * 512), "ntfs-2m");

    auto probe = test::run_cli({"probe", img.string(), "--json"});
    ASSERT_EQ(probe.status, 0) << probe.out << probe.err;
    const json p = json::parse(probe.out);
    EXPECT_EQ(p["drive"]["fs_name"], "NTFS");
    EXPECT_EQ(p["drive"]["cluster_size"], 2097152);
    EXPECT_EQ(p["mft_start_cluster"], 170);

    {
        ntfs_deleter del(img);
        del.delete_record(4);  // $AttrDef: 2,560 bytes, non-resident, in one 2 MiB cluster
    }
    const std::string before = test::file_sha256(img);
    // MD5 of $AttrDef as ntfs-3g's ntfscat reads it from the unedited image.
    const std::vector<expected_item> want = {{"$AttrDef", false, 2560, "ad617ac3906958de35eacc3d90d31043"}};
    expect_listed(scan_json(img), want, false);
    expect_recovered(img, want, "ntfs-2m");
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

// ---------------------------------------------------------------------------------
// Copies cut short after their first MiB.

fs::path first_mib(const fs::path& img, const std::string& name) {
    const fs::path cut = test::scratch_dir("corpus-cut-" + name) / (name + ".dd");
    std::ifstream in(img, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(cut, std::ios::binary).write(head.data(), in.gcount());
    return cut;
}

TEST(CliCorpus, CutNtfsCopyFailsWithTheErrorText) {
    CORPUS_FILE(full, "dftt-07-ntfs-undel/7-ntfs-undel.dd");
    // The MFT lies beyond the first MiB: record 0 cannot be read.
    const fs::path img = first_mib(full, "dftt7");
    const std::string before = test::file_sha256(img);
    const std::string error_text = "An error occured while trying to scan the drive (error code 7).";
    const fs::path out = test::scratch_dir("corpus-cut-dftt7-out") / "out";

    const auto scan = test::run_cli({"scan", img.string(), "--quiet"});
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.out.find(error_text), std::string::npos) << scan.out;
    EXPECT_EQ(scan.out.find("No deleted files found."), std::string::npos) << scan.out;
    EXPECT_NE(scan.err.find(error_text), std::string::npos) << scan.err;

    const auto list = test::run_cli({"list", img.string(), "--quiet"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find(error_text), std::string::npos) << list.err;

    const auto recover = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(recover.status, 1);
    EXPECT_NE(recover.err.find(error_text), std::string::npos) << recover.err;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

TEST(CliCorpus, CutFatCopyStillGivesWhatItHolds) {
    CORPUS_FILE(full, "dftt-06-fat-undel/6-fat-undel.dd");
    CORPUS_FILE(tsv, "dftt-06-fat-undel/ground-truth.tsv");
    // The boot sector still counts 6 MiB, but the FAT, the root and every deleted
    // file's clusters lie in the first MiB: the cut copy gives the same as the whole,
    // and says that the copy is short (exit status 1).
    const fs::path img = first_mib(full, "dftt6");
    const std::string before = test::file_sha256(img);
    const json whole = scan_json(full);
    const auto cut_scan = test::run_cli({"scan", img.string(), "--json", "--quiet"});
    EXPECT_EQ(cut_scan.status, 1);
    EXPECT_NE(cut_scan.err.find("the source is shorter than its volume"), std::string::npos) << cut_scan.err;
    const json cut = json::parse(cut_scan.out);
    EXPECT_EQ(cut["records"], whole["records"]);
    ASSERT_GT(cut["records"].size(), 3u);

    const fs::path out = test::scratch_dir("corpus-cut-dftt6-out") / "out";
    const auto r = test::run_cli({"recover", img.string(), "--to", out.string(), "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the source is shorter than its volume"), std::string::npos) << r.err;
    std::size_t checked = 0;
    for (const auto& row : ground_truth_rows(tsv)) {
        bool folder = false;
        const std::string path = volume_path(row.at("path"), &folder);
        if (folder) continue;
        const auto got = test::recovered_path(out, path);
        ASSERT_TRUE(got.has_value()) << path;
        const std::string contiguous = row.count("md5_if_tool_ignores_fragmentation")
                                           ? row.at("md5_if_tool_ignores_fragmentation")
                                           : std::string();
        EXPECT_EQ(test::file_md5(*got), contiguous.empty() ? row.at("md5") : contiguous) << path;
        ++checked;
    }
    EXPECT_EQ(checked, 6u);
    EXPECT_EQ(test::file_sha256(img), before) << "the image changed";
}

}  // namespace
}  // namespace kestrova
