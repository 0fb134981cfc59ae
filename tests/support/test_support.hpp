#pragma once
// Test helpers: fixture images, byte-level builders of boot sectors, and drives
// backed by memory.
#include "volume/app_context.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

using bytes = std::vector<std::byte>;

// Unpacks tests/fixtures/images/<name>.img.gz into the build tree once and returns
// the image's path.
std::filesystem::path fixture_image(const std::string& name);
// tests/fixtures/images/<name>.json.
nlohmann::json fixture_truth(const std::string& name);
std::filesystem::path fixture_dir();
// Names of the fixture images whose ground truth names a file system starting with
// fs_prefix ("FAT", "NTFS"), sorted.
std::vector<std::string> fixture_names(const std::string& fs_prefix);
// A file of the external corpus (real images made by others), read where it lies;
// nullopt when the corpus or the file is absent.
std::optional<std::filesystem::path> corpus_file(const std::string& relative);
// The line a test that needs an absent corpus file skips with.
std::string corpus_absent(const std::string& relative);
// Unpacks a gzip- or bzip2-compressed image into the build tree once (sparse), dropping its
// first `skip` bytes (a partition's offset), and returns the unpacked file's path.
std::filesystem::path unpacked_image(const std::filesystem::path& packed, const std::string& name,
                                     std::uint64_t skip = 0);
// A fresh empty folder under the build tree for one test.
std::filesystem::path scratch_dir(const std::string& name);

// A ground-truth path ("Docs/old/report.txt") cut at its "/" separators, and back.
std::vector<std::string> split_path(const std::string& path);
std::string join_path(const std::vector<std::string>& parts);

// The records of `scan --json` below the root with their paths, rebuilt from depths.
struct scanned_item {
    std::vector<std::string> path;  // component names as scanned (real names where kept)
    nlohmann::json record;
};
std::vector<scanned_item> scanned_items(const nlohmann::json& records);

// Whether the ground truth deleted `path` or a folder above it.
bool deleted_or_under_deleted(const nlohmann::json& truth, const std::string& path);

// A deleted folder whose cluster went to another folder (ground-truth field
// "cluster_reused_by") has lost what it held, and a scan shows the other folder's
// entries in it. Whether `path` lay in such a folder:
bool lost_with_its_folder(const nlohmann::json& truth, const std::string& path);
// A scanned path as the ground truth knows it: below such a folder, the same path
// below the folder that took its cluster; any other path unchanged.
std::vector<std::string> truth_path_of_scanned(const nlohmann::json& truth, const std::vector<std::string>& scanned);

// Little-endian writers into a byte buffer (the buffer grows as needed).
void put_u8(bytes& b, std::size_t at, std::uint8_t v);
void put_u16(bytes& b, std::size_t at, std::uint16_t v);
void put_u32(bytes& b, std::size_t at, std::uint32_t v);
void put_u64(bytes& b, std::size_t at, std::uint64_t v);
void put_text(bytes& b, std::size_t at, const std::string& text);

// A FAT12/16 BPB as mkfs would write it.
struct fat16_bpb {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 4;
    std::uint16_t reserved_sectors = 1;
    std::uint8_t fat_count = 2;
    std::uint16_t root_entries = 512;
    std::uint16_t total16 = 0;
    std::uint32_t total32 = 0;
    std::uint8_t media = 0xF8;
    std::uint16_t sectors_per_fat = 32;
    std::uint32_t volume_id = 0x12345678;
    std::string label = "NO NAME    ";
    std::string fs_type = "FAT16   ";
    bytes build() const;  // one 512-byte sector (more when bytes_per_sector is larger)
};

struct fat32_bpb {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint16_t reserved_sectors = 32;
    std::uint8_t fat_count = 2;
    std::uint32_t total32 = 0;
    std::uint8_t media = 0xF8;
    std::uint32_t sectors_per_fat = 0;
    std::uint16_t ext_flags = 0;
    std::uint32_t root_cluster = 2;
    std::uint32_t volume_id = 0xCAFEF00D;
    std::string label = "NO NAME    ";
    std::string fs_type = "FAT32   ";
    bytes build() const;
};

struct ntfs_boot {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 8;
    std::uint64_t total_sectors = 16384;
    std::uint64_t mft_cluster = 4;
    std::int8_t clusters_per_mft_record = -10;
    std::uint64_t serial = 0x1122334455667788ull;
    bytes build() const;
};

// Runs kestrova-cli with args (each quoted for the shell), optionally as another
// user via a prefix command; captures both streams and the exit status.
struct cli_result {
    int status = -1;
    std::string out;
    std::string err;
};
cli_result run_cli(const std::vector<std::string>& args, const std::string& prefix = {});
// The whole content of a (small) file.
std::string file_bytes(const std::filesystem::path& path);
// SHA-256 of a file's content, lower-case hex; for ground truth and "the source did
// not change" checks on large images.
std::string file_sha256(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);
// MD5 of a file's content, lower-case hex; for ground truth published as MD5.
std::string file_md5(const std::filesystem::path& path);

// The file or folder that `recover` wrote for a volume path ("Docs/old/a.txt") under
// root: names compare as volume_name_matches does (8.3 names are upper case, a first
// character the volume lost is written as "_").
std::optional<std::filesystem::path> recovered_path(const std::filesystem::path& root, const std::string& path);

// Whether a name as the engine shows or writes it (UTF-8) stands for a real name
// (UTF-8) from the ground truth: case-insensitively for ASCII and Latin-1 letters
// (8.3 names are upper case); trailing blanks of an 8.3 extension ignored; a first
// character the volume lost ("?" or "_") and a character outside the ANSI code page
// ("_" or a best fit) match anything.
bool volume_name_matches(const std::string& shown, const std::string& real);

// Little-endian u32 read from a buffer, for assertions.
std::uint32_t le_u32(const bytes& b, std::size_t at);

// Pads a boot sector out to a whole image of `size` bytes.
bytes image_of(bytes boot, std::uint64_t size);

// Adds an in-memory drive to app's host table and lists it in g_drives (enumerate_drives).
// Returns its index in g_drives.
std::size_t add_memory_drive(AppContext& app, bytes image, char letter, int drive_type,
                             std::uint32_t sector_size_override = 0);

}  // namespace kestrova::test
