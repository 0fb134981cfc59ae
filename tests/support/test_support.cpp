/*
 * Shared helpers for the test suite: finding and unpacking fixture and corpus images, walking
 * expected-result JSON, building boot sectors with little-endian writers, hashing files with
 * OpenSSL, running the command-line tool, and adding in-memory drives. Unpacking is serialized
 * within a process by a mutex in each function. Across processes, each one writes a pid-named
 * temporary file and renames it into place. An unpacked file is reused while it is not older than
 * its source. volume_name_matches links names a scan shows to the true names in the ground truth,
 * both for path lookup and for the cluster-reuse remapping.
 */
#include "test_support.hpp"

#include "platform/code_page.hpp"
#include "volume/drive_discovery.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace kestrova::test {

namespace fs = std::filesystem;

fs::path fixture_dir() {
    return fs::path(KESTROVA_FIXTURE_DIR);
}

static std::string shell_quote(const std::string& s);

// The directory is created on every call, so the first caller needs no setup.
static fs::path unpack_root() {
    // In the build tree, never the source tree.
    fs::path root = fs::path(KESTROVA_TEST_WORK_DIR) / "fixture-images";
    fs::create_directories(root);
    return root;
}

// Unpacks again when the output is missing or older than the .gz. Writing to a pid-named temporary
// and renaming keeps a partial file from ever appearing under the final name. Throws when the
// packed file is absent or gzip fails.
fs::path fixture_image(const std::string& name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const fs::path packed = fixture_dir() / "images" / (name + ".img.gz");
    const fs::path out = unpack_root() / (name + ".img");
    if (!fs::exists(packed)) throw std::runtime_error("missing fixture " + packed.string());
    if (!fs::exists(out) || fs::last_write_time(out) < fs::last_write_time(packed)) {
        const fs::path tmp = out.string() + "." + std::to_string(::getpid()) + ".tmp";
        const std::string cmd = "gzip -dc '" + packed.string() + "' > '" + tmp.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot unpack " + packed.string());
        fs::rename(tmp, out);
    }
    return out;
}

// Reads images/<name>.json beside the packed image and throws if it cannot be opened.
nlohmann::json fixture_truth(const std::string& name) {
    std::ifstream in(fixture_dir() / "images" / (name + ".json"));
    if (!in) throw std::runtime_error("missing ground truth for " + name);
    return nlohmann::json::parse(in);
}

// Keeps each fixture whose JSON "fs" field starts with fs_prefix. A missing field counts as empty,
// so only an empty prefix matches it. The names come back sorted.
std::vector<std::string> fixture_names(const std::string& fs_prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fixture_dir() / "images")) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path());
        const nlohmann::json truth = nlohmann::json::parse(in);
        if (truth.value("fs", "").rfind(fs_prefix, 0) == 0) names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Splits on '/' and keeps empty parts: "a//b" gives a, "", b; "" gives a single empty part; "a/"
// gives a and "".
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        out.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

// Leading empty parts leave out empty, so they vanish: {"", "a"} joins to "a".
std::string join_path(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Rebuilds full paths from a depth-ordered list. A record at depth d keeps the first d-1 names on
// the stack and adds its own, so depths 1, 2, 2 with names a, b, c give [a], [a,b] and [a,c].
// Records below depth 1 are skipped.
std::vector<scanned_item> scanned_items(const nlohmann::json& records) {
    std::vector<scanned_item> items;
    std::vector<std::string> stack;
    for (const auto& r : records) {
        const int depth = r["depth"];
        if (depth < 1) continue;
        stack.resize(static_cast<std::size_t>(depth - 1));
        // The real name where the record keeps one beside its ANSI form.
        stack.push_back(r.contains("unicode_name") ? r["unicode_name"] : r["name"]);
        items.push_back({stack, r});
    }
    return items;
}

// True when path is a deleted truth entry or lies beneath one; the trailing '/' keeps "dir" from
// matching "dir2/x".
bool deleted_or_under_deleted(const nlohmann::json& truth, const std::string& path) {
    for (const auto& f : truth["files"]) {
        const std::string p = f["path"];
        if (f["deleted"] == true && (p == path || path.rfind(p + "/", 0) == 0)) return true;
    }
    return false;
}

// Errors from the check are swallowed: an absent or non-regular file gives nullopt.
std::optional<fs::path> corpus_file(const std::string& relative) {
    const fs::path p = fs::path(KESTROVA_CORPUS_DIR) / relative;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

std::string corpus_absent(const std::string& relative) {
    return "external corpus file " + (fs::path(KESTROVA_CORPUS_DIR) / relative).lexically_normal().string() +
           " is absent; this test runs only where the corpus of real images is present";
}

// Keeps the decompressed image under corpus-images/<name> and redoes it when the packed file is
// newer. A .bz2 extension selects bzip2 and anything else selects gzip. dd drops the first skip
// bytes of the stream and writes sparse output. The shell reports the pipeline's status from dd,
// and a nonzero status throws.
fs::path unpacked_image(const fs::path& packed, const std::string& name, std::uint64_t skip) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const fs::path root = fs::path(KESTROVA_TEST_WORK_DIR) / "corpus-images";
    fs::create_directories(root);
    const fs::path out = root / name;
    if (fs::exists(out) && fs::last_write_time(out) >= fs::last_write_time(packed)) return out;
    // Other test processes may unpack the same image at the same time: each writes its
    // own file and renames it into place.
    const fs::path tmp = out.string() + "." + std::to_string(::getpid()) + ".tmp";
    const std::string tool = packed.extension() == ".bz2" ? "bzip2 -dc " : "gzip -dc ";
    const std::string cmd = tool + shell_quote(packed.string()) +
                            " | dd iflag=skip_bytes,fullblock skip=" + std::to_string(skip) +
                            " bs=1M conv=sparse status=none of=" + shell_quote(tmp.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot unpack " + packed.string());
    fs::rename(tmp, out);
    return out;
}

// True only when path lies strictly beneath a truth entry that has cluster_reused_by; the entry
// itself does not match.
bool lost_with_its_folder(const nlohmann::json& truth, const std::string& path) {
    for (const auto& f : truth["files"]) {
        const std::string p = f["path"];
        if (f.contains("cluster_reused_by") && path.rfind(p + "/", 0) == 0) return true;
    }
    return false;
}

// For a scanned path under a reused folder, replaces the folder prefix with the parts of
// cluster_reused_by and keeps the rest. Example: folder a/b reused by c and scanned [a,b,x] give
// [c,x]. The scanned path must be strictly deeper than the folder. The first match wins; without
// one, scanned comes back unchanged.
std::vector<std::string> truth_path_of_scanned(const nlohmann::json& truth, const std::vector<std::string>& scanned) {
    for (const auto& f : truth["files"]) {
        if (!f.contains("cluster_reused_by")) continue;
        const std::vector<std::string> folder = split_path(f["path"]);
        if (scanned.size() <= folder.size()) continue;
        bool under = true;
        for (std::size_t i = 0; i < folder.size(); ++i) under = under && volume_name_matches(scanned[i], folder[i]);
        if (!under) continue;
        std::vector<std::string> out = split_path(f["cluster_reused_by"]);
        out.insert(out.end(), scanned.begin() + static_cast<std::ptrdiff_t>(folder.size()), scanned.end());
        return out;
    }
    return scanned;
}

// Each call starts from an empty directory and removes whatever an earlier call with the same name
// left.
fs::path scratch_dir(const std::string& name) {
    fs::path dir = fs::path(KESTROVA_TEST_WORK_DIR) / "scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Every writer grows b to fit, so fields can be set in any order, including past the current end.
void put_u8(bytes& b, std::size_t at, std::uint8_t v) {
    if (b.size() < at + 1) b.resize(at + 1);
    b[at] = static_cast<std::byte>(v);
}
// Little-endian: the low byte goes first.
void put_u16(bytes& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) put_u8(b, at + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put_u8(b, at + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) put_u8(b, at + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the raw characters with no terminator or padding.
void put_text(bytes& b, std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) put_u8(b, at + i, static_cast<std::uint8_t>(text[i]));
}

// At least 512 bytes, starting with a short jump and NOP and carrying 0x55 0xAA at 510; for larger
// sectors the signature stays at 510.
static bytes blank_sector(std::uint16_t bytes_per_sector) {
    bytes b(std::max<std::size_t>(512, bytes_per_sector));
    put_u8(b, 0, 0xEB);
    put_u8(b, 1, 0x3C);
    put_u8(b, 2, 0x90);
    put_u8(b, 510, 0x55);
    put_u8(b, 511, 0xAA);
    return b;
}

// FAT12/16 BPB with a fixed geometry of 63 sectors per track and 255 heads, no hidden sectors,
// drive number 0x80, and extended boot signature 0x29 before the serial, label and type.
bytes fat16_bpb::build() const {
    bytes b = blank_sector(bytes_per_sector);
    put_text(b, 3, "MSWIN4.1");
    put_u16(b, 11, bytes_per_sector);
    put_u8(b, 13, sectors_per_cluster);
    put_u16(b, 14, reserved_sectors);
    put_u8(b, 16, fat_count);
    put_u16(b, 17, root_entries);
    put_u16(b, 19, total16);
    put_u8(b, 21, media);
    put_u16(b, 22, sectors_per_fat);
    put_u16(b, 24, 63);
    put_u16(b, 26, 255);
    put_u32(b, 28, 0);
    put_u32(b, 32, total32);
    put_u8(b, 36, 0x80);
    put_u8(b, 38, 0x29);
    put_u32(b, 39, volume_id);
    put_text(b, 43, label);
    put_text(b, 54, fs_type);
    return b;
}

// FAT32 BPB: the 16-bit root entry, total and FAT-size fields are zero, the FAT size goes at 36,
// FSInfo is at sector 1 and the backup boot sector at 6.
bytes fat32_bpb::build() const {
    bytes b = blank_sector(bytes_per_sector);
    put_text(b, 3, "MSWIN4.1");
    put_u16(b, 11, bytes_per_sector);
    put_u8(b, 13, sectors_per_cluster);
    put_u16(b, 14, reserved_sectors);
    put_u8(b, 16, fat_count);
    put_u16(b, 17, 0);
    put_u16(b, 19, 0);
    put_u8(b, 21, media);
    put_u16(b, 22, 0);
    put_u16(b, 24, 63);
    put_u16(b, 26, 255);
    put_u32(b, 32, total32);
    put_u32(b, 36, sectors_per_fat);
    put_u16(b, 40, ext_flags);
    put_u32(b, 44, root_cluster);
    put_u16(b, 48, 1);
    put_u16(b, 50, 6);
    put_u8(b, 64, 0x80);
    put_u8(b, 66, 0x29);
    put_u32(b, 67, volume_id);
    put_text(b, 71, label);
    put_text(b, 82, fs_type);
    return b;
}

// NTFS boot sector: OEM ID, media 0xF8, total sectors at 40, the $MFT cluster at 48, $MFTMirr at
// cluster 2, clusters per MFT record as one byte at 64, one cluster per index record at 68, and
// the serial at 72.
bytes ntfs_boot::build() const {
    bytes b = blank_sector(bytes_per_sector);
    put_text(b, 3, "NTFS    ");
    put_u16(b, 11, bytes_per_sector);
    put_u8(b, 13, sectors_per_cluster);
    put_u8(b, 21, 0xF8);
    put_u64(b, 40, total_sectors);
    put_u64(b, 48, mft_cluster);
    put_u64(b, 56, 2);
    put_u8(b, 64, static_cast<std::uint8_t>(clusters_per_mft_record));
    put_u8(b, 68, 1);
    put_u64(b, 72, serial);
    return b;
}

// POSIX single quoting: each ' becomes close quote, backslash-quote, reopen quote, so the whole
// string reaches the shell as one word.
static std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Reads the whole file; a file that cannot be opened gives an empty string.
static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string file_bytes(const fs::path& path) {
    return slurp(path);
}

// Lower-case hex, two digits per byte.
static std::string hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// Hashes in 1 MiB blocks, and gcount() still feeds the final short read. A file that cannot be
// opened gives an empty string instead of a digest.
static std::string file_digest(const fs::path& path, const EVP_MD* md) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
    return hex(digest, n);
}

std::string file_sha256(const fs::path& path) {
    return file_digest(path, EVP_sha256());
}
std::string file_md5(const fs::path& path) {
    return file_digest(path, EVP_md5());
}

// Walks path one part at a time. An exact name is preferred; otherwise the first directory entry
// that volume_name_matches is taken. A part with no match gives nullopt, and errors from exists or
// from iteration count as no match.
std::optional<fs::path> recovered_path(const fs::path& root, const std::string& path) {
    fs::path here = root;
    for (const std::string& want : split_path(path)) {
        // The real name when it was written so; else a name that stands for it.
        std::optional<fs::path> next;
        std::error_code ec;
        if (fs::exists(here / want, ec)) next = here / want;
        for (const auto& e : fs::directory_iterator(here, ec))
            if (!next && volume_name_matches(e.path().filename().string(), want)) next = e.path();
        if (!next) return std::nullopt;
        here = *next;
    }
    return here;
}

// One-shot SHA-256 of an in-memory buffer, as lower-case hex.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    return hex(digest, n);
}

// Runs the CLI through the shell with each argument quoted; prefix is put in front unquoted, as
// shell words. stdout and stderr go to files named by pid and serial, which are read and then
// removed. status is the exit code, or -1 when the process did not exit normally.
cli_result run_cli(const std::vector<std::string>& args, const std::string& prefix) {
    static int serial = 0;
    const fs::path dir = fs::path(KESTROVA_TEST_WORK_DIR) / "cli-runs";
    fs::create_directories(dir);
    const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const fs::path out = dir / (stem + ".out"), err = dir / (stem + ".err");
    std::string cmd = prefix.empty() ? std::string() : prefix + " ";
    cmd += shell_quote(KESTROVA_CLI_PATH);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    const int raw = std::system(cmd.c_str());
    cli_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Compares a name as a scan shows it with the true name, case-insensitively for ASCII and for
// Latin-1 letters 0xE0-0xFE except 0xF7. Trailing spaces are dropped from shown only while it is
// longer than real. A leading '?' or '_' in shown matches any first character, and any true
// character above U+00FF matches anything. For example, "_ILE.TXT" matches "file.txt".
bool volume_name_matches(const std::string& shown, const std::string& real) {
    auto upper = [](std::u16string t) {
        for (auto& c : t) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
            if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 0x20);
        }
        return t;
    };
    std::u16string a = upper(platform::utf8_to_utf16(shown));
    const std::u16string b = upper(platform::utf8_to_utf16(real));
    while (!a.empty() && a.back() == u' ' && a.size() > b.size()) a.pop_back();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (i == 0 && (a[i] == u'?' || a[i] == u'_')) continue;
        if (b[i] > 0xFF) continue;
        return false;
    }
    return true;
}

// Reads four little-endian bytes at at; b.at throws std::out_of_range when they run past the end.
std::uint32_t le_u32(const bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Pads to size with zeros and never truncates a boot larger than size.
bytes image_of(bytes boot, std::uint64_t size) {
    if (boot.size() < size) boot.resize(static_cast<std::size_t>(size));
    return boot;
}

// Adds image as a memory source and enumerates again; getting a letter other than the one asked
// for fails the test but goes on. Returns the drive's index, or 0 with a test failure when the
// letter is not listed.
std::size_t add_memory_drive(AppContext& app, bytes image, char letter, int drive_type,
                             std::uint32_t sector_size_override) {
    auto src = std::make_shared<platform::memory_source>(std::move(image));
    const char got = app.host.add_memory(src, letter, drive_type, sector_size_override);
    EXPECT_EQ(got, letter);
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == letter) return i;
    ADD_FAILURE() << "drive " << letter << ": not listed";
    return 0;
}

}  // namespace kestrova::test
