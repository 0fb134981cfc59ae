// The recovery-chance evaluation of a list fill on NTFS.
//
// A synthetic volume is written to a sparse temporary file (about 230 GB apparent, a
// few MB on disk): 4 KiB clusters, one folder "big" holding 1,000 deleted files of
// 10,000 to 100,000 clusters each. A third of the files are fragmented into two to five
// runs scattered over the volume; about 40 % have clusters in use now (a few ranges,
// large parts, or all of them). Only what the scan and the evaluation read is
// written: the boot sector, the MFT and the $Bitmap. The volume is scanned once
// through the engine; then each iteration fills the folder's rows as `kestrova-cli
// list` does: one ChanceEvaluation for the fill, ntfs_chance_text for every row.
//
// BM_list_fill: one evaluation per fill (the bitmap clusters read are kept for the fill).
// BM_list_fill_evaluation_per_row: a fresh evaluation per row, for comparison: each
//   file reads its own bitmap clusters again (a file of 100,000 clusters touches at
//   most four of the 32,768-bit bitmap clusters, so sharing them across rows buys
//   little; what counts is reading each bitmap cluster once per file, not once per
//   tested cluster).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BENCH=ON -DKESTROVA_TESTS=OFF
//   cmake --build build-bench --target kestrova_bench_ntfs_chances
//   build-bench/bench/kestrova_bench_ntfs_chances [--benchmark_...]
//
// The image goes to $TMPDIR (default /tmp) and is deleted at exit.
#include "platform/ui_sink.hpp"
#include "recovery/ntfs_chances.hpp"
#include "scan/folder_rows.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"
#include "volume/drive_discovery.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrova;
using bytes = std::vector<std::byte>;

constexpr std::uint64_t sector_size = 512;
constexpr std::uint64_t cluster_size = 4096;
constexpr std::uint64_t record_size = 1024;
constexpr std::uint64_t mft_lcn = 4;
constexpr std::uint64_t mft_records = 1040;  // 16 system records, the folder, 1,000 files, spare
constexpr std::uint64_t bitmap_lcn = mft_lcn + mft_records * record_size / cluster_size + 16;
constexpr std::uint64_t file_count = 1000;
constexpr std::uint64_t folder_record = 16;
constexpr std::uint64_t first_file_record = 17;
constexpr std::uint64_t time_value = 132'000'000'000'000'000ull;

void put(bytes& b, std::size_t at, std::uint64_t v, unsigned width) {
    if (b.size() < at + width) b.resize(at + width);
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

std::size_t align8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

bytes resident(std::uint32_t type, const bytes& value) {
    bytes a(24);
    put(a, 0, type, 4);
    put(a, 4, align8(24 + value.size()), 4);
    put(a, 16, value.size(), 4);
    put(a, 20, 24, 2);
    a.insert(a.end(), value.begin(), value.end());
    a.resize(align8(a.size()));
    return a;
}

bytes standard_information() {
    bytes v(72);
    for (unsigned i = 0; i < 4; ++i) put(v, 8 * i, time_value, 8);
    return resident(0x10, v);
}

bytes file_name(std::uint64_t parent, const std::string& name, bool folder) {
    bytes v(66);
    put(v, 0, parent | (std::uint64_t{1} << 48), 8);
    for (unsigned i = 1; i < 5; ++i) put(v, 8 * i, time_value, 8);
    put(v, 56, folder ? 0x10000000u : 0u, 4);
    put(v, 64, name.size(), 1);
    put(v, 65, 3, 1);  // Win32 and DOS name
    for (std::size_t i = 0; i < name.size(); ++i) put(v, 66 + 2 * i, static_cast<unsigned char>(name[i]), 2);
    return resident(0x30, v);
}

// One run: a length and an absolute LCN (none: sparse).
struct run {
    std::uint64_t length;
    std::int64_t lcn;
};

unsigned unsigned_width(std::uint64_t v) {
    unsigned w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) ++w;
    return w;
}

unsigned signed_width(std::int64_t v) {
    unsigned w = 1;
    while (w < 8 && (v < -(std::int64_t{1} << (8 * w - 1)) || v >= (std::int64_t{1} << (8 * w - 1)))) ++w;
    return w;
}

bytes runlist(const std::vector<run>& runs) {
    bytes out;
    std::int64_t last = 0;
    for (const run& r : runs) {
        const std::int64_t delta = r.lcn - last;
        last = r.lcn;
        const unsigned lw = unsigned_width(r.length), ow = signed_width(delta);
        out.push_back(static_cast<std::byte>((ow << 4) | lw));
        for (unsigned i = 0; i < lw; ++i) out.push_back(static_cast<std::byte>((r.length >> (8 * i)) & 0xFF));
        for (unsigned i = 0; i < ow; ++i)
            out.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(delta) >> (8 * i)) & 0xFF));
    }
    out.push_back(std::byte{0});
    return out;
}

bytes non_resident_data(const std::vector<run>& runs, std::uint64_t initialized) {
    std::uint64_t clusters = 0;
    for (const run& r : runs) clusters += r.length;
    const bytes pairs = runlist(runs);
    bytes a(72);
    put(a, 0, 0x80, 4);
    put(a, 4, align8(72 + pairs.size()), 4);
    put(a, 8, 1, 1);
    put(a, 24, clusters - 1, 8);
    put(a, 32, 72, 2);
    put(a, 40, clusters * cluster_size, 8);
    put(a, 48, initialized, 8);
    put(a, 56, initialized, 8);
    a.insert(a.end(), pairs.begin(), pairs.end());
    a.resize(align8(a.size()));
    return a;
}

// A 1024-byte record with its update sequence array (two 512-byte strides).
bytes mft_record(std::uint64_t number, std::uint16_t flags, const std::vector<bytes>& attributes) {
    bytes r(record_size);
    const char* magic = "FILE";
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::byte>(magic[i]);
    put(r, 4, 48, 2);
    put(r, 6, 3, 2);
    put(r, 16, 1, 2);
    put(r, 18, 1, 2);
    put(r, 20, 56, 2);
    put(r, 22, flags, 2);
    put(r, 28, record_size, 4);
    put(r, 44, number, 4);
    std::size_t at = 56;
    for (const bytes& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    put(r, at, 0xFFFFFFFFu, 4);
    put(r, 24, at + 8, 4);
    const std::uint16_t usn = 0x0101;
    put(r, 48, usn, 2);
    for (std::size_t k = 1; k <= 2; ++k) {
        r[48 + 2 * k] = r[k * 512 - 2];
        r[48 + 2 * k + 1] = r[k * 512 - 1];
        put(r, k * 512 - 2, usn, 2);
    }
    return r;
}

class image_file {
public:
    explicit image_file(std::uint64_t size) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-chance-bench-XXXXXX").string();
        fd_ = ::mkstemp(tmpl.data());
        if (fd_ < 0) return;
        path_ = tmpl;
        ok_ = ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
    }
    ~image_file() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;

    void write(std::uint64_t offset, const bytes& data) {
        if (::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(data.size()))
            ok_ = false;
    }
    bool ok() const { return ok_ && fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    bool ok_ = false;
};

// The volume, scanned: the catalogue rows of the folder "big".
struct scanned_volume {
    std::unique_ptr<image_file> image;
    AppContext app;
    std::unique_ptr<CUdxDoc> doc;
    std::vector<FolderRow> rows;
    std::string error;

    scanned_volume() {
        std::mt19937_64 rng(20240611);
        // Files and their pieces, scattered over the volume in random order.
        std::vector<std::uint64_t> lengths(file_count);
        struct piece {
            std::size_t file;
            std::size_t index;
            std::uint64_t length;
            std::int64_t lcn = 0;
        };
        std::vector<piece> pieces;
        for (std::size_t f = 0; f < file_count; ++f) {
            lengths[f] = 10'000 + rng() % 90'001;
            const std::size_t parts = f % 3 == 0 ? 2 + rng() % 4 : 1;
            std::uint64_t left = lengths[f];
            for (std::size_t p = 0; p < parts; ++p) {
                const std::uint64_t n = p + 1 == parts ? left : 1 + rng() % (left - (parts - p - 1));
                pieces.push_back({f, p, std::min(n, left - (parts - p - 1))});
                left -= pieces.back().length;
            }
        }
        std::shuffle(pieces.begin(), pieces.end(), rng);
        std::uint64_t next = bitmap_lcn + 4096;  // room for the bitmap
        for (piece& p : pieces) {
            p.lcn = static_cast<std::int64_t>(next);
            next += p.length + rng() % 64;
        }
        const std::uint64_t total_clusters = next + 1024;
        std::vector<std::vector<run>> runs(file_count);
        std::sort(pieces.begin(), pieces.end(), [](const piece& a, const piece& b) {
            return a.file != b.file ? a.file < b.file : a.index < b.index;
        });
        for (const piece& p : pieces) runs[p.file].push_back({p.length, p.lcn});

        // The bitmap: the system area, and the clusters of some files taken again.
        bytes bitmap((total_clusters + 7) / 8);
        const auto use = [&](std::uint64_t first, std::uint64_t count) {
            for (std::uint64_t c = first; c < first + count; ++c)
                bitmap[c / 8] |= std::byte{static_cast<unsigned char>(1u << (c % 8))};
        };
        use(0, bitmap_lcn + (bitmap.size() + cluster_size - 1) / cluster_size);
        for (std::size_t f = 0; f < file_count; ++f) {
            const unsigned pick = rng() % 100;
            for (const run& r : runs[f]) {
                const auto first = static_cast<std::uint64_t>(r.lcn);
                if (pick >= 95) {
                    use(first, r.length);  // all of it
                } else if (pick >= 85) {
                    use(first + r.length / 4, r.length / 2);  // the middle half
                } else if (pick >= 60) {
                    for (int k = 0; k < 3; ++k) use(first + rng() % r.length, 1 + rng() % 200);  // a few ranges
                }
            }
        }

        image = std::make_unique<image_file>(total_clusters * cluster_size);
        bytes boot(sector_size);
        const char* oem = "\xEB\x52\x90NTFS    ";
        for (int i = 0; i < 11; ++i) boot[i] = static_cast<std::byte>(oem[i]);
        put(boot, 11, sector_size, 2);
        put(boot, 13, cluster_size / sector_size, 1);
        put(boot, 21, 0xF8, 1);
        put(boot, 40, total_clusters * (cluster_size / sector_size), 8);
        put(boot, 48, mft_lcn, 8);
        put(boot, 56, 2, 8);
        put(boot, 64, 0xF6, 1);  // 2^10-byte records
        put(boot, 68, 1, 1);
        put(boot, 72, 0x1122334455667788ull, 8);
        put(boot, 510, 0xAA55, 2);
        image->write(0, boot);

        bytes mft(mft_records * record_size);
        const auto place = [&](std::uint64_t n, const bytes& r) {
            std::copy(r.begin(), r.end(), mft.begin() + static_cast<std::ptrdiff_t>(n * record_size));
        };
        const std::uint64_t mft_clusters = mft_records * record_size / cluster_size;
        place(0, mft_record(0, 1,
                            {standard_information(), file_name(5, "$MFT", false),
                             non_resident_data({{mft_clusters, static_cast<std::int64_t>(mft_lcn)}},
                                               mft_clusters * cluster_size)}));
        place(5, mft_record(5, 3, {standard_information(), file_name(5, ".", true)}));
        const std::uint64_t bitmap_clusters = (bitmap.size() + cluster_size - 1) / cluster_size;
        place(6, mft_record(
                     6, 1,
                     {standard_information(), file_name(5, "$Bitmap", false),
                      non_resident_data({{bitmap_clusters, static_cast<std::int64_t>(bitmap_lcn)}}, bitmap.size())}));
        place(folder_record, mft_record(folder_record, 3, {standard_information(), file_name(5, "big", true)}));
        for (std::size_t f = 0; f < file_count; ++f) {
            const std::uint64_t n = first_file_record + f;
            const std::uint64_t size = lengths[f] * cluster_size - rng() % cluster_size;
            place(n, mft_record(
                         n, 0,
                         {standard_information(), file_name(folder_record, "file " + std::to_string(f) + ".bin", false),
                          non_resident_data(runs[f], size)}));
        }
        image->write(mft_lcn * cluster_size, mft);
        image->write(bitmap_lcn * cluster_size, bitmap);
        if (!image->ok()) {
            error = "cannot write the image";
            return;
        }

        platform::open_error err{};
        const char letter = app.host.add_source(image->path(), 0, err);
        if (letter == 0) {
            error = "cannot attach " + image->path();
            return;
        }
        enumerate_drives(app);
        std::size_t index = app.g_drives.size();
        for (std::size_t i = 0; i < app.g_drives.size(); ++i)
            if (app.g_drives[i].letter == letter) index = i;
        if (index == app.g_drives.size()) {
            error = "the image is not listed";
            return;
        }
        doc = std::make_unique<CUdxDoc>(app);
        ScanUi ui;
        RecordedTree tree;
        TreeDrawState draw;
        const CDriveRecord& d = app.g_drives[index];
        const tree_node node = tree.append_child(tree.root(), d.display_name, d.icon_index, d.icon_index);
        tree.set_code(node, static_cast<std::int32_t>(index) + 2);
        const ScanOutcome outcome = scan_drive_now(*doc, ui, tree, draw, index, node);
        if (!outcome.started || doc->current_drive->fs_name != "NTFS" || doc->scan_error_code != 0) {
            error = "the scan did not run";
            return;
        }
        const auto folder = find_item(*doc, "big");
        if (!folder) {
            error = "no folder big";
            return;
        }
        rows = folder_rows(*doc, index, *folder);
        if (rows.size() != file_count) error = "the folder has " + std::to_string(rows.size()) + " rows";
    }
};

scanned_volume& volume() {
    static scanned_volume v;
    return v;
}

void report(benchmark::State& state, const scanned_volume& v, const std::vector<std::string>& texts) {
    std::size_t good = 0;
    for (const std::string& t : texts)
        if (t == "good") ++good;
    state.counters["rows"] = static_cast<double>(v.rows.size());
    state.counters["good"] = static_cast<double>(good);
    state.counters["overwritten"] = static_cast<double>(texts.size() - good);
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(v.rows.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_list_fill(benchmark::State& state) {
    scanned_volume& v = volume();
    if (!v.error.empty()) {
        state.SkipWithError(v.error.c_str());
        return;
    }
    CUdxDoc& doc = *v.doc;
    std::vector<std::string> texts(v.rows.size());
    std::size_t bitmap_clusters = 0;
    for (auto _ : state) {
        recovery::ChanceEvaluation eval;
        for (std::size_t i = 0; i < v.rows.size(); ++i)
            texts[i] = recovery::ntfs_chance_text({doc, doc, doc}, doc.catalogue->at(v.rows[i].index), eval);
        bitmap_clusters = eval.bitmap_clusters.size();
        benchmark::DoNotOptimize(texts.data());
    }
    report(state, v, texts);
    state.counters["bitmap_clusters_read"] = static_cast<double>(bitmap_clusters);
}
BENCHMARK(BM_list_fill)->Unit(benchmark::kMillisecond);

void BM_list_fill_evaluation_per_row(benchmark::State& state) {
    scanned_volume& v = volume();
    if (!v.error.empty()) {
        state.SkipWithError(v.error.c_str());
        return;
    }
    CUdxDoc& doc = *v.doc;
    std::vector<std::string> texts(v.rows.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < v.rows.size(); ++i) {
            recovery::ChanceEvaluation eval;
            texts[i] = recovery::ntfs_chance_text({doc, doc, doc}, doc.catalogue->at(v.rows[i].index), eval);
        }
        benchmark::DoNotOptimize(texts.data());
    }
    report(state, v, texts);
}
BENCHMARK(BM_list_fill_evaluation_per_row)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
