// Cataloguing System Restore copies: N copies into a catalogue that the first scan
// filled with about N records (folders three levels deep with files in them). Half of
// the copies land in folders the catalogue already holds, half in new ones, a few in
// "unknown". The cost per copy should stay flat as N grows (BigO reports it).
//
//   kestrova_bench_restore_catalogue [--benchmark_...]
#include "catalogue/catalogue_state.hpp"
#include "restore/saved_copies.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace kestrova;

void fill_first_scan(CatalogueState& cat, std::size_t records) {
    cat.begin_catalogue();
    const auto add = [&](std::string name, std::int32_t depth, std::int32_t kind) {
        cat.start_working_record();
        cat.working_record.name = std::move(name);
        cat.working_record.depth = depth;
        cat.working_record.kind = kind;
        cat.append_working();
    };
    for (std::size_t top = 0; cat.catalogue->size() < records; ++top) {
        add("top" + std::to_string(top), 1, kind_folder_in_use);
        for (int mid = 0; mid < 4; ++mid) {
            add("mid" + std::to_string(mid), 2, kind_folder_in_use);
            for (int f = 0; f < 4; ++f) add("file" + std::to_string(f) + ".txt", 3, kind_deleted_file);
        }
    }
    add(name_last_d, depth_last_d, kind_template);
}

std::vector<saved_copy> copies_for(std::size_t n, std::size_t tops) {
    std::vector<saved_copy> copies(n);
    for (std::size_t i = 0; i < n; ++i) {
        saved_copy& c = copies[i];
        c.name = "copy" + std::to_string(i) + ".doc";
        if (i % 16 == 0)
            c.folder = "\\unknown\\";
        else if (i % 2 == 0)
            c.folder = "\\top" + std::to_string(i % tops) + "\\mid" + std::to_string(i % 4) + "\\";
        else
            c.folder = "\\new" + std::to_string(i % (tops + 1)) + "\\sub" + std::to_string(i % 7) + "\\";
    }
    return copies;
}

void catalogue_copies(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CatalogueState cat;
        fill_first_scan(cat, n);
        const std::vector<saved_copy> copies = copies_for(n, n / 21 + 1);
        state.ResumeTiming();
        restore::saved_copy_index index(*cat.catalogue);
        for (const saved_copy& c : copies) restore::catalogue_saved_copy(cat, c, index);
        benchmark::DoNotOptimize(cat.record_count);
    }
    state.SetComplexityN(static_cast<benchmark::IterationCount>(n));
    state.counters["copies_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(catalogue_copies)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
