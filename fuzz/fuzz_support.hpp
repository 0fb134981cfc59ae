#pragma once
// Shared pieces of the fuzz targets: in-memory drives, scans without threads, and
// checks that abort on a broken invariant (so libFuzzer records the input).
#include "fat/sweep_requests.hpp"
#include "platform/ui_sink.hpp"
#include "scan/scan_driver.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"
#include "volume/app_context.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova::fuzz {

// Aborts when ok is false.
void require(bool ok);

std::vector<std::byte> to_bytes(std::span<const std::uint8_t> data);

// Lists `image` as fixed drive `letter` and returns its index in g_drives.
std::optional<std::size_t> attach_memory(AppContext& app, std::vector<std::byte> image, char letter = 'E');

// Stands in for the status thread of the second scan: serves every redraw at once.
class ImmediateGates final : public SweepGates {
public:
    explicit ImmediateGates(CUdxDoc& doc) : doc_(doc) {}
    void wait_for_refresh() override { doc_.req_refresh_tree = 0; }

private:
    CUdxDoc& doc_;
};

// A scan of drive `index` as the command line runs it without threads, and the tree it drew.
struct scan_result {
    RecordedTree tree;
    TreeDrawState draw;
    tree_node drive_node = no_node;
    ScanOutcome outcome;
};
void scan_drive(CUdxDoc& doc, ScanUi& ui, std::size_t index, scan_result& out);

// The second FAT scan after a first scan (no-op on NTFS or when the sweep cannot run).
void sweep_free_clusters(CUdxDoc& doc, ScanUi& ui);

// The catalogue is a pre-order of the tree: the root at depth 0 first, and no record
// deeper than one below the record before it (the marker records aside).
void require_preorder(const Catalogue& catalogue);

}  // namespace kestrova::fuzz
