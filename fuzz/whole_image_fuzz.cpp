// Fuzzes a whole run: a small real FAT16 or NTFS image (made by mkfs.fat + mtools and
// mkntfs + ntfs-3g, from the test fixtures) with fuzzed bytes in its metadata areas is
// scanned and then recovered into a temporary folder (the whole drive, or its small
// files when the catalogue claims too much data). It must not crash or hang, write
// anything outside the destination (checked up to three folders above it), or leave
// anything in it but plain files and folders; the folder is removed after every input.
//
// Input: byte 0 control (bit 0 NTFS, bit 1 the FAT sweep before the recovery); then
// patches of the metadata area: a byte (bits 0-5 length - 1, bits 6-7 operation:
// overwrite, xor, fill with one byte, copy from another offset), a 24-bit offset into
// the metadata area (taken modulo its size), and the operation's bytes.
#include "fuzz_support.hpp"
#include "recovery/destination.hpp"
#include "recovery/recover_run.hpp"
#include "recovery/written_file_warnings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrova;
using fuzz::require;
namespace fs = std::filesystem;

struct byte_range {
    std::size_t begin;
    std::size_t end;
};

struct base_image {
    std::vector<std::byte> bytes;
    std::vector<byte_range> metadata;
    std::size_t metadata_size = 0;
};

base_image load(const char* name, std::vector<byte_range> metadata) {
    base_image b;
    const fs::path path = fs::path(KESTROVA_FUZZ_IMAGE_DIR) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "whole_image_fuzz: cannot read %s\n", path.c_str());
        std::abort();
    }
    b.bytes.resize(fs::file_size(path));
    in.read(reinterpret_cast<char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
    require(in.gcount() == static_cast<std::streamsize>(b.bytes.size()));
    for (const byte_range& r : metadata) {
        require(r.begin < r.end && r.end <= b.bytes.size());
        b.metadata_size += r.end - r.begin;
    }
    b.metadata = std::move(metadata);
    return b;
}

// fat16-quirks: boot sector, both FATs and the root folder (sectors 0-97), and the
// first 128 KiB of the cluster area, where the folders lie.
// ntfs-c1k: the boot sector and the MFT (133 records of 1 KiB from cluster 16).
const base_image& image(bool ntfs) {
    static const base_image fat = load("fat16-quirks.img", {{0, 98 * 512}, {98 * 512, 98 * 512 + 128 * 1024}});
    static const base_image nt = load("ntfs-c1k.img", {{0, 512}, {16 * 1024, 16 * 1024 + 133 * 1024}});
    return ntfs ? nt : fat;
}

std::byte& at(std::vector<std::byte>& bytes, const base_image& b, std::size_t offset) {
    offset %= b.metadata_size;
    for (const byte_range& r : b.metadata) {
        if (offset < r.end - r.begin) return bytes[r.begin + offset];
        offset -= r.end - r.begin;
    }
    std::abort();
}

void apply_patches(std::vector<std::byte>& bytes, const base_image& b, const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i + 4 <= n) {
        const std::size_t length = (p[i] & 0x3F) + 1;
        const int op = p[i] >> 6;
        const std::size_t offset = p[i + 1] | (std::size_t{p[i + 2]} << 8) | (std::size_t{p[i + 3]} << 16);
        i += 4;
        if (op == 2) {  // fill
            if (i >= n) return;
            for (std::size_t k = 0; k < length * 8; ++k) at(bytes, b, offset + k) = std::byte{p[i]};
            ++i;
        } else if (op == 3) {  // copy
            if (i + 3 > n) return;
            const std::size_t from = p[i] | (std::size_t{p[i + 1]} << 8) | (std::size_t{p[i + 2]} << 16);
            i += 3;
            for (std::size_t k = 0; k < length * 16; ++k) at(bytes, b, offset + k) = at(bytes, b, from + k);
        } else {
            for (std::size_t k = 0; k < length && i < n; ++k, ++i) {
                std::byte& t = at(bytes, b, offset + k);
                t = op == 0 ? std::byte{p[i]} : t ^ std::byte{p[i]};
            }
        }
    }
}

// A fresh folder for one input, which holds nothing but the destination while the
// input runs (in memory when /dev/shm is there).
fs::path make_work_root() {
    const char* shm = "/dev/shm";
    std::string pattern =
        (fs::is_directory(shm) ? std::string(shm) : fs::temp_directory_path().string()) + "/kestrova-fuzz-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
}

class QuietUi final : public ScanUi {};

class CheckingSink final : public recovery::RecoverySink {
public:
    explicit CheckingSink(CUdxDoc& doc) : doc_(doc), ntfs_(doc.current_drive->fs_name == "NTFS") {}
    void file_finished(std::size_t index, const platform::host_path& output, std::uint64_t outcome) override {
        require(index < doc_.catalogue->size());
        (void)recovery::written_file_warning({doc_, doc_, doc_}, ntfs_, doc_.catalogue->at(index), output, outcome,
                                             eval_);
    }
    void file_not_written(std::size_t index, std::uint64_t) override { require(index < doc_.catalogue->size()); }

private:
    CUdxDoc& doc_;
    bool ntfs_;
    recovery::ChanceEvaluation eval_;
};

constexpr std::uint64_t whole_drive_limit = 8u << 20;  // bytes the catalogue may claim for a whole-drive run
constexpr std::uint64_t small_file = 256u << 10;

// What the recovery is asked for: the whole drive when the catalogue's files are
// small enough together, else its small files only.
recovery::RecoverRequest request_for(const Catalogue& cat, const std::string& destination) {
    recovery::RecoverRequest request;
    request.destination = destination;
    std::uint64_t total = 0;
    cat.for_each(1, cat.size(), [&](std::size_t, const CCatalogueRecord& r) {
        if (!r.listable() || r.is_folder()) return true;
        total = r.size > whole_drive_limit - std::min(total, whole_drive_limit) ? whole_drive_limit + 1 : total + r.size;
        return true;
    });
    if (total <= whole_drive_limit) {
        request.tree_item = 0;
        return request;
    }
    cat.for_each(1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (r.listable() && !r.is_folder() && r.size <= small_file && request.rows.size() < 64)
            request.rows.push_back(i);
        return true;
    });
    return request;
}

// The destination lies three folders deep in the work root, each holding nothing but
// the next, so that a write that climbs out of it with ".." shows. Everything under
// the destination is a plain file or folder. Returns the bytes written.
constexpr const char* fence[] = {"a", "b", "out"};

fs::path destination_in(const fs::path& root) {
    fs::path p = root;
    for (const char* part : fence) p /= part;
    return p;
}

std::uint64_t check_destination_tree(const fs::path& root) {
    fs::path folder = root;
    for (const char* part : fence) {
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            ++entries;
            require(e.path().filename() == part);
        }
        require(entries == 1);
        folder /= part;
    }
    std::uint64_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        require(fs::is_regular_file(st) || fs::is_directory(st));
        if (fs::is_regular_file(st)) bytes += it->file_size();
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const bool ntfs = (control & 1) != 0;
    const base_image& base = image(ntfs);
    std::vector<std::byte> bytes = base.bytes;
    apply_patches(bytes, base, data + 1, size - 1);

    AppContext app;
    const auto index = fuzz::attach_memory(app, std::move(bytes));
    if (!index) return 0;
    CUdxDoc doc(app);
    QuietUi ui;
    fuzz::scan_result scan;
    fuzz::scan_drive(doc, ui, *index, scan);
    if (!scan.outcome.started) return 0;
    if (!ntfs && (control & 2)) fuzz::sweep_free_clusters(doc, ui);

    const fs::path root = make_work_root();
    const fs::path destination = destination_in(root);
    fs::create_directories(destination);
    const recovery::destination_check check = recovery::check_destination(destination.string(), {});
    require(check.ok);
    CheckingSink sink(doc);
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    const recovery::RecoverRequest request = request_for(*doc.catalogue, check.path);
    (void)recovery::run_recovery(app, ctx, request);

    const std::uint64_t written = check_destination_tree(root);
    require(written <= whole_drive_limit + 64 * small_file);
    // The images as the tools made them hold deleted files: a run without patches writes some.
    if (size == 1) require(written > 0);
    fs::remove_all(root);
    return 0;
}
