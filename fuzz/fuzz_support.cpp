/*
 * These are the fuzzers' shared steps. An in-memory image is attached as a drive, then scanned
 * through scan_drive_now as the program scans. Free clusters can then be swept on volumes other
 * than NTFS. The catalogue's depth order is checked, and any broken rule aborts the process.
 * attach_memory comes first, since scan_drive reads the drive at the index it returns in
 * doc.app->g_drives.
 */
#include "fuzz_support.hpp"

#include "fat/second_scan.hpp"
#include "platform/byte_source.hpp"
#include "scan/scan_control.hpp"
#include "volume/drive_discovery.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrova::fuzz {

// Aborting makes libFuzzer treat the input as a crash and keep it.
void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::byte> to_bytes(std::span<const std::uint8_t> data) {
    std::vector<std::byte> out(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) out[i] = static_cast<std::byte>(data[i]);
    return out;
}

// add_memory returns the letter it used. Any other letter counts as failure, and so does a letter
// missing from the rebuilt drive list.
std::optional<std::size_t> attach_memory(AppContext& app, std::vector<std::byte> image, char letter) {
    auto src = std::make_shared<platform::memory_source>(std::move(image));
    if (app.host.add_memory(src, letter, 3) != letter) return std::nullopt;
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == letter) return i;
    return std::nullopt;
}

void scan_drive(CUdxDoc& doc, ScanUi& ui, std::size_t index, scan_result& out) {
    const CDriveRecord& d = doc.app->g_drives[index];
    out.drive_node = out.tree.append_child(out.tree.root(), d.display_name, d.icon_index, d.icon_index);
    // The node's code is the drive's index plus 2, which ties the node to this drive.
    out.tree.set_code(out.drive_node, static_cast<std::int32_t>(index) + 2);
    out.outcome = scan_drive_now(doc, ui, out.tree, out.draw, index, out.drive_node);
}

void sweep_free_clusters(CUdxDoc& doc, ScanUi& ui) {
    // The sweep is skipped when no drive was scanned or the drive is NTFS, and also when
    // prepare_sweep returns 0.
    if (doc.current_drive == nullptr || doc.current_drive->fs_name == "NTFS") return;
    if (prepare_sweep(doc) == 0) return;
    ImmediateGates gates(doc);
    FatVolume v{doc, doc, doc};
    SecondScan s{v, ui, doc, gates};
    (void)second_scan(s);
}

// Depths must form a preorder. The first record is depth_root. Every later record has depth 1 or
// more, and at most one deeper than the previous one kept. Markers are passed over without
// becoming the previous one. For example, depths root, 1, 2, 2, 1, 3 fail at 3, since the previous
// depth is 1.
void require_preorder(const Catalogue& catalogue) {
    std::int32_t previous = -1;
    bool ok = true;
    catalogue.for_each(0, catalogue.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (i == 0) {
            ok = r.depth == depth_root;
        } else {
            if (r.depth == depth_last_d || r.depth == depth_end) return true;  // markers
            ok = r.depth >= 1 && r.depth <= previous + 1;
        }
        previous = r.depth;
        return ok;
    });
    // On failure the whole catalogue is printed to stderr before the abort.
    if (ok) return;
    // The catalogue, for the report of the failing input.
    catalogue.for_each(0, catalogue.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        std::fprintf(stderr, "%4zu depth %3d kind %2d record %llu parent %llu lost %d %s\n", i, r.depth, r.kind,
                     static_cast<unsigned long long>(r.mft_record_number),
                     static_cast<unsigned long long>(r.parent_record_number), r.lost, r.name.c_str());
        return true;
    });
    std::abort();
}

}  // namespace kestrova::fuzz
