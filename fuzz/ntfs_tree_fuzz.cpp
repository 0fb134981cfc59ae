// Fuzzes the NTFS folder-tree rebuild with hostile parent references: folders that
// name themselves, each other or missing records as parents, numbers that differ only
// above bit 47, parent times around the five-second rule (and 0, which wraps), files
// under files, and a catalogue that runs out of room. The rebuild must end, keep the
// catalogue a pre-order of the tree, and prune without leaving a deleted file's
// folder out.
//
// Input: byte 0 control (bit 0: a record limit of control >> 1 more records); then
// 4 bytes per record: flags (bit 7 file, bits 0-2 kind, bits 3-4 how the parent is
// formed), record number, parent number, time.
#include "fuzz_support.hpp"
#include "ntfs/tree_rebuild.hpp"

namespace {

using namespace kestrova;
using fuzz::require;

constexpr std::uint64_t base_time = 132'000'000'000'000'000ull;
constexpr std::uint64_t second = 10'000'000;

std::uint64_t time_of(std::uint8_t t) {
    switch (t & 7) {
        case 0:
            return 0;
        case 1:
            return second * (t >> 3);  // small: the rule's subtraction wraps
        case 2:
            return base_time + 4 * second;
        case 3:
            return base_time + 6 * second;
        case 4:
            return base_time - 6 * second;
        case 5:
            return ~std::uint64_t{0} - (t >> 3);
        default:
            return base_time + (t >> 3) * second;
    }
}

class QuietUi final : public ScanUi {};

CCatalogueRecord record_of(const CatalogueState& cat, const std::uint8_t* r) {
    static constexpr std::int32_t folder_kinds[] = {3, 4, 9, 11, 4, 3, 9, 4};
    static constexpr std::int32_t file_kinds[] = {2, 2, 8, 11, 2, 8, 2, 11};
    CCatalogueRecord w = cat.record_template;
    const bool file = (r[0] & 0x80) != 0;
    w.kind = file ? file_kinds[r[0] & 7] : folder_kinds[r[0] & 7];
    if (!file && w.kind != 11) w.attributes = 0x10;
    w.mft_record_number = r[1];
    switch ((r[0] >> 3) & 3) {
        case 0:
            w.parent_record_number = r[2];
            break;
        case 1:  // the sequence number above bit 47 is no part of the number
            w.parent_record_number = (std::uint64_t{r[2]} << 48) | r[2];
            break;
        case 2:
            w.parent_record_number = w.mft_record_number;
            break;
        default:
            w.parent_record_number = root_folder_record;
            break;
    }
    w.timestamp = time_of(r[3]);
    w.name = (file ? "f" : "d") + std::to_string(r[1]);
    w.size = r[3];
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    CatalogueState cat;
    cat.current_drive_code = 2;
    cat.begin_catalogue();
    cat.record_template.empty_folder = 1;
    if (control & 1) cat.catalogue->set_record_limit(cat.catalogue->size() + (control >> 1));
    QuietUi ui;
    const std::atomic<std::int32_t> stop{0};
    std::uint64_t deleted = 0;
    FolderTree tree(cat, ui, stop, deleted);

    const std::size_t count = (size - 1) / 4;
    const std::uint8_t* records = data + 1;
    int code = tree_ok;
    std::uint64_t files = 0;
    for (std::size_t i = 0; i < count && code == tree_ok; ++i) {
        if (records[4 * i] & 0x80) continue;
        cat.working_record = record_of(cat, records + 4 * i);
        code = tree.place_folder();
    }
    if (code == tree_ok) code = tree.resolve_pending_folders();
    if (code == tree_ok) code = tree.build_record_index();
    for (std::size_t i = 0; i < count && code == tree_ok; ++i) {
        if (!(records[4 * i] & 0x80)) continue;
        cat.working_record = record_of(cat, records + 4 * i);
        code = tree.place_file();
        if (code == tree_ok) ++files;
    }
    tree.release();
    fuzz::require_preorder(*cat.catalogue);
    if (code != tree_ok) return 0;
    require(deleted == files);

    prune_empty_folders(cat, ui);
    fuzz::require_preorder(*cat.catalogue);
    // Every placed file is still there, below folders that were kept.
    std::uint64_t left = 0;
    cat.catalogue->for_each(1, cat.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
        if (r.name.starts_with('f')) ++left;
        return true;
    });
    require(left == files);
    return 0;
}
