#pragma once
// The first FAT scan: a walk of the directory tree from the root that catalogues
// deleted files and folders, the live folders leading to them and the live files
// inside deleted folders. The second scan drives the same walk for candidate folders
// it finds in free clusters (second_scan_mode).
#include "fat/fat_table.hpp"
#include "platform/ui_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Results of walk_folder.
inline constexpr int walk_done = 0;
inline constexpr int walk_fat32_read_failed = 1;
inline constexpr int walk_no_chain = 2;
inline constexpr int walk_candidate_listed = 42;
inline constexpr int walk_candidate_empty = 43;
inline constexpr int walk_oom_live_folder = 100;
inline constexpr int walk_oom_live_file = 101;
inline constexpr int walk_oom_deleted_file = 102;
inline constexpr int walk_oom_deleted_folder = 103;
inline constexpr int walk_oom_last_d = 104;
inline constexpr int walk_oom_root_buffer = 105;
inline constexpr int walk_oom_folder_buffer = 106;

// What the second scan does around the walk's changes of the catalogue (the status
// thread is held while the catalogue changes) and between child folders.
class WalkHooks {
public:
    virtual ~WalkHooks() = default;
    virtual void before_change() {}
    virtual void after_change() {}
    // Between two child folders of a candidate: let the status thread show the cluster.
    virtual void show_folder_cluster(std::uint32_t /*cluster*/) {}
    // The sweep's current cluster, marked visited after each folder record.
    virtual std::uint32_t sweep_cluster() const { return 0; }
};

struct FatWalk {
    FatWalk(FatVolume& volume, ScanUi& sink, WalkHooks* walk_hooks = nullptr) : v(volume), ui(sink), hooks(walk_hooks) {}
    FatVolume& v;
    ScanUi& ui;
    WalkHooks* hooks = nullptr;
    // Set by the second scan: every walk starts at a depth-1 candidate placed after
    // all it has added (records at depth 1 or below), so the start's ancestors never
    // change; they are found once instead of by a search back through the whole
    // catalogue for every candidate.
    bool reuse_start_ancestors = false;
    std::optional<std::vector<std::size_t>> start_ancestors;
};

// Lists folder i (catalogue index, depth d) and everything below it.
int walk_folder(FatWalk& w, std::size_t i, std::int32_t d);

// 1 when cluster may start a child folder of folder i: it is none of the clusters of
// folder i, of its ancestors (given in any order; the root, index 0, may be among
// them) or of the FAT32 root. The walk keeps the ancestors on its stack, so the test
// costs no search through the catalogue.
int folder_cluster_is_new(FatVolume& v, std::uint32_t cluster, std::size_t i,
                          std::span<const std::size_t> ancestors);

// Index of the folder record that holds record i; 0 for the root's children.
std::size_t parent_index(const Catalogue& catalogue, std::size_t i);

// The warning after a first scan that met folders whose cluster chain loops back on
// itself (FatState::looping_folders); "" when it met none.
std::string looping_folders_text(char letter, const FatState& fat);

// Upper case of an ANSI (Windows-1252) byte.
unsigned char ansi_upper(unsigned char c);

}  // namespace kestrova
