// The first scan of FAT images, through the engine as kestrova-cli scan runs it:
// drive check, FAT load, directory walk, catalogue, tree drawing. No terminal
// output. Beside it, the overlap check that follows a scan, on that scan's catalogue,
// so that its cost can be read as a share of the scan's. Images are named on the command line after Google Benchmark's options:
//
//   kestrova_bench_fat_scan [--benchmark_...] IMAGE...
//
// bench/make_big_fat32.sh makes a suitable image; bench/run_fat_scan_bench.sh
// runs everything.
#include "platform/ui_sink.hpp"
#include "recovery/overlaps.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"
#include "volume/drive_discovery.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace kestrova;

// The image as the only drive: no block devices are looked for.
struct attached_image {
    AppContext app;
    std::size_t index = 0;
};

std::optional<std::size_t> attach(AppContext& app, const std::string& path) {
    platform::open_error err{};
    const char letter = app.host.add_source(path, 0, err);
    if (letter == 0) return std::nullopt;
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == letter) return i;
    return std::nullopt;
}

void scan_image(benchmark::State& state, const std::string& path) {
    attached_image img;
    const auto index = attach(img.app, path);
    if (!index) {
        state.SkipWithError(("cannot attach " + path).c_str());
        return;
    }
    img.index = *index;
    std::uint64_t records = 0, deleted = 0;
    for (auto _ : state) {
        // On the heap, as the front ends keep it: the document is large.
        auto doc_owner = std::make_unique<CUdxDoc>(img.app);
        CUdxDoc& doc = *doc_owner;
        doc.find_long_names = 1;
        ScanUi ui;
        RecordedTree tree;
        TreeDrawState draw;
        const CDriveRecord& d = img.app.g_drives[img.index];
        const tree_node drive_node = tree.append_child(tree.root(), d.display_name, d.icon_index, d.icon_index);
        tree.set_code(drive_node, static_cast<std::int32_t>(img.index) + 2);
        const ScanOutcome outcome = scan_drive_now(doc, ui, tree, draw, img.index, drive_node);
        if (!outcome.started || outcome.first_scan != 1) {
            state.SkipWithError(("the scan did not run on " + path).c_str());
            return;
        }
        records = doc.record_count;
        deleted = doc.deleted_files_found;
        benchmark::DoNotOptimize(tree.node(drive_node).children.size());
        release_scan_resources(doc);
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["deleted_files"] = static_cast<double>(deleted);
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsIterationInvariantRate);
}

void overlap_check(benchmark::State& state, const std::string& path) {
    attached_image img;
    const auto index = attach(img.app, path);
    if (!index) {
        state.SkipWithError(("cannot attach " + path).c_str());
        return;
    }
    auto doc = std::make_unique<CUdxDoc>(img.app);
    doc->find_long_names = 1;
    ScanUi ui;
    RecordedTree tree;
    TreeDrawState draw;
    const CDriveRecord& d = img.app.g_drives[*index];
    const tree_node drive_node = tree.append_child(tree.root(), d.display_name, d.icon_index, d.icon_index);
    tree.set_code(drive_node, static_cast<std::int32_t>(*index) + 2);
    if (scan_drive_now(*doc, ui, tree, draw, *index, drive_node).first_scan != 1) {
        state.SkipWithError(("the scan did not run on " + path).c_str());
        return;
    }
    std::size_t marked = 0;
    for (auto _ : state) {
        const recovery::overlap_map m = recovery::find_overlaps(*doc->catalogue, d);
        marked = m.size();
        benchmark::DoNotOptimize(marked);
    }
    state.counters["records"] = static_cast<double>(doc->record_count);
    state.counters["marked"] = static_cast<double>(marked);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--benchmark_...] IMAGE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = "fat_first_scan/" + std::filesystem::path(path).filename().string();
        benchmark::RegisterBenchmark(name.c_str(), [path](benchmark::State& s) { scan_image(s, path); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        const std::string check = "fat_overlap_check/" + std::filesystem::path(path).filename().string();
        benchmark::RegisterBenchmark(check.c_str(), [path](benchmark::State& s) { overlap_check(s, path); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
