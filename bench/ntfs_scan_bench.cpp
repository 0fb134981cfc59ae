// The NTFS scan's costs.
//
// BM_tree_rebuild: the folder-tree rebuild alone on generated volumes of 10,000 to
// 1,000,000 MFT records (a tenth of them folders, a sixth of the folders met before
// their parents, some whose parents are gone, some naming each other), fed straight
// from memory: the time per record should stay flat as the volume grows.
//
// Image scans: the whole scan through the engine as kestrova-cli scan runs it, for
// NTFS images named on the command line after Google Benchmark's options:
//
//   kestrova_bench_ntfs_scan [--benchmark_...] [IMAGE...]
#include "ntfs/tree_rebuild.hpp"
#include "platform/ui_sink.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"
#include "volume/drive_discovery.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrova;

// Every generated timestamp is this value plus an offset: folder times fall on one of 1,000 steps
// of 10,000,000 above it, and every file time sits 20,000,000,000 above it.
constexpr std::uint64_t base_time = 132'000'000'000'000'000ull;

// Folders and files are kept apart because the benchmark feeds every folder to the tree before any
// file.
struct generated_volume {
    std::vector<CCatalogueRecord> folders;
    std::vector<CCatalogueRecord> files;
};

// The generator is seeded with the record count, so a given size yields the same volume on every
// run. Folders take a tenth of the numbers from 16 upward, and files take the numbers above them.
// For example, 10,000 records give 1,000 folders numbered 16 to 1015 and candidate files 1016 to
// 9999.
generated_volume generate(std::uint64_t records, const CCatalogueRecord& tmpl) {
    std::mt19937_64 rng(records);
    generated_volume v;
    const std::uint64_t folders = records / 10;
    const std::uint64_t first = 16;
    for (std::uint64_t i = 0; i < folders; ++i) {
        CCatalogueRecord r = tmpl;
        r.mft_record_number = first + i;
        // The cases by pick are these. The first 20 folders and 5% of the rest hang off record 5.
        // 15% point up to 1,000 records ahead. 2% point at 10,000,000 and above, past any
        // generated number at these sizes. 1% name themselves, and the rest point at an earlier
        // folder. The i < 20 guard keeps rng() % i from dividing by zero.
        const unsigned pick = rng() % 100;
        if (i < 20 || pick < 5)
            r.parent_record_number = 5;
        else if (pick < 20)  // met before its parent
            r.parent_record_number = first + i + 1 + rng() % std::min<std::uint64_t>(folders - i, 1000);
        else if (pick < 22)  // parent gone
            r.parent_record_number = 10'000'000 + rng() % 1000;
        else if (pick < 23)  // names itself
            r.parent_record_number = r.mft_record_number;
        else
            r.parent_record_number = first + rng() % i;
        // About a third of the folders are deleted ones.
        r.kind = rng() % 3 == 0 ? kind_deleted_folder : kind_folder_in_use;
        r.attributes = 0x10;
        r.timestamp = base_time + (rng() % 1000) * 10'000'000;
        r.name = "folder " + std::to_string(i);
        v.folders.push_back(std::move(r));
    }
    for (std::uint64_t i = first + folders; i < records; ++i) {
        if (rng() % 3 != 0) continue;  // the files in use are skipped by the pass
        CCatalogueRecord r = tmpl;
        r.mft_record_number = i;
        // One file in 50 points at a parent that no generated folder holds.
        r.parent_record_number = rng() % 50 == 0 ? 10'000'000 + rng() % 1000 : first + rng() % folders;
        r.kind = kind_deleted_file;
        r.timestamp = base_time + 20'000'000'000ull;
        r.size = rng() % 100'000;
        r.name = "file " + std::to_string(i);
        v.files.push_back(std::move(r));
    }
    return v;
}

// The volume is generated once, outside the timed loop. Each iteration starts a fresh catalogue
// and tree, then keeps the rebuild's order: place each folder, resolve the pending ones, build the
// index, place each file, release, prune.
void BM_tree_rebuild(benchmark::State& state) {
    const auto records = static_cast<std::uint64_t>(state.range(0));
    CatalogueState cat;
    cat.current_drive_code = 2;
    cat.begin_catalogue();
    // The template is generated from after this is set. The loop sets it again after each
    // begin_catalogue.
    cat.record_template.empty_folder = 1;
    const generated_volume v = generate(records, cat.record_template);
    std::size_t kept = 0;
    for (auto _ : state) {
        cat.begin_catalogue();
        cat.record_template.empty_folder = 1;
        ScanUi ui;
        std::atomic<std::int32_t> stop{0};
        std::uint64_t deleted = 0;
        FolderTree tree(cat, ui, stop, deleted);
        for (const auto& f : v.folders) {
            // Each record reaches the tree through cat.working_record, which the place calls read.
            cat.working_record = f;
            if (tree.place_folder() != tree_ok) state.SkipWithError("out of memory");
        }
        if (tree.resolve_pending_folders() != tree_ok || tree.build_record_index() != tree_ok)
            state.SkipWithError("out of memory");
        for (const auto& f : v.files) {
            cat.working_record = f;
            if (tree.place_file() != tree_ok) state.SkipWithError("out of memory");
        }
        tree.release();
        prune_empty_folders(cat, ui);
        // Only the last iteration's catalogue size is reported.
        kept = cat.catalogue->size();
    }
    state.counters["catalogue"] = static_cast<double>(kept);
    // With kIsIterationInvariantRate, the record count is multiplied by the iterations and divided
    // by the elapsed time, which gives records per second.
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_tree_rebuild)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// add_source signals failure by a zero letter. The index is found by rebuilding g_drives and
// matching that letter.
std::optional<std::size_t> attach(AppContext& app, const std::string& path) {
    platform::open_error err{};
    const char letter = app.host.add_source(path, 0, err);
    if (letter == 0) return std::nullopt;
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == letter) return i;
    return std::nullopt;
}

// The image is attached once. Each iteration builds a new document, tree and drawing state, so
// every scan starts cold.
void scan_image(benchmark::State& state, const std::string& path) {
    AppContext app;
    const auto index = attach(app, path);
    if (!index) {
        state.SkipWithError(("cannot attach " + path).c_str());
        return;
    }
    std::uint64_t records = 0, deleted = 0;
    for (auto _ : state) {
        auto doc = std::make_unique<CUdxDoc>(app);
        ScanUi ui;
        RecordedTree tree;
        TreeDrawState draw;
        const CDriveRecord& d = app.g_drives[*index];
        const tree_node drive_node = tree.append_child(tree.root(), d.display_name, d.icon_index, d.icon_index);
        // The drive node's code is the drive's index plus 2.
        tree.set_code(drive_node, static_cast<std::int32_t>(*index) + 2);
        const ScanOutcome outcome = scan_drive_now(*doc, ui, tree, draw, *index, drive_node);
        // Any scan that did not start, found no NTFS, or set an error code skips the benchmark.
        if (!outcome.started || doc->current_drive->fs_name != "NTFS" || doc->scan_error_code != 0) {
            state.SkipWithError(("no NTFS scan ran on " + path).c_str());
            return;
        }
        records = doc->records_scanned;
        deleted = doc->deleted_files_found;
        // Freeing the scan's resources here keeps one iteration's memory out of the next.
        release_scan_resources(*doc);
    }
    state.counters["mft_records"] = static_cast<double>(records);
    state.counters["deleted_files"] = static_cast<double>(deleted);
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Initialize removes the flags it knows from argv, so every argument left after argv[0] is taken
// as an image path and registered as "scan/" plus that path.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        benchmark::RegisterBenchmark(("scan/" + path).c_str(), scan_image, path)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
