#pragma once
// Recovery chances on NTFS: how much of a deleted file's data is overwritten.
//
// The overwritten percentage p measures the share of the file's clusters (sampled
// every `step` clusters for files of more than 1000 clusters) that the volume's
// cluster bitmap marks as in use now: floor(100 x used / tested), shown as at least
// 1 when any tested cluster is used. A cluster in use now may hold other data, so p
// is the part of the file that is probably lost.
#include "ntfs/data_stream.hpp"
#include "ntfs/mft_reader.hpp"
#include "platform/ui_sink.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kestrova::recovery {

inline constexpr const char* text_evaluating = "Evaluating recovery chances...";

// One list fill: a cache of bitmap clusters (the bitmap does not change while a
// folder is shown) and the notice shown when the fill takes a second or more.
class ChanceEvaluation {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ChanceEvaluation(std::function<void(const std::string&)> open_notice = {},
                              std::function<void()> close_notice = {}, clock now = std::chrono::steady_clock::now);
    // The notice goes to the front end's notice window.
    explicit ChanceEvaluation(ScanUi& ui, clock now = std::chrono::steady_clock::now);
    ChanceEvaluation(const ChanceEvaluation&) = delete;
    ChanceEvaluation& operator=(const ChanceEvaluation&) = delete;
    ~ChanceEvaluation();
    // Called while clusters are tested: opens the notice after a second.
    void tick();
    std::map<std::uint64_t, std::vector<std::byte>> bitmap_clusters;

private:
    clock now_;
    std::chrono::steady_clock::time_point start_;
    std::function<void(const std::string&)> open_;
    std::function<void()> close_;
    bool notice_open_ = false;
};

// Whether volume cluster `cluster` is in use by the $Bitmap.
bool cluster_in_use(ntfs_volume nv, std::uint64_t cluster, ChanceEvaluation& eval);

struct overwritten {
    std::uint32_t percent = 0;
    bool sampled = false;
    // The stream could not be gathered (parts of it in records that are gone or
    // reused): percent is then 100 and the chance says why.
    stream_fault fault = stream_fault::none;
    std::uint64_t fault_record = 0;
};

// What the overwritten share of a row is measured on: the file's base MFT record (its
// sector and number) and the stream (empty: the unnamed one).
struct chance_subject {
    std::uint64_t record_sector = 0;
    std::uint64_t record_number = 0;
    std::string stream;
};
chance_subject chance_subject_of(const CCatalogueRecord& r);

overwritten overwritten_percentage(ntfs_volume nv, const chance_subject& subject, ChanceEvaluation& eval);
// The unnamed stream of the record at `record_sector`, whose number is not known: for
// records without an attribute list.
overwritten overwritten_percentage(ntfs_volume nv, std::uint64_t record_sector, ChanceEvaluation& eval);

// The chance text of a kind-2 record on NTFS, kind 8 "good", else empty.
std::string ntfs_chance_text(ntfs_volume nv, const CCatalogueRecord& record, ChanceEvaluation& eval);
// The same text once the record's overwritten share `p` is known.
std::string ntfs_chance_text(const CCatalogueRecord& record, overwritten p);

// overwritten_percentage of each of the subjects, in that order.
// The records are read in the order of their sectors through the MFT's read-ahead
// window, so that a long list reads the MFT in large blocks instead of record by
// record.
std::vector<overwritten> overwritten_in_mft_order(ntfs_volume nv, std::span<const chance_subject> subjects,
                                                  ChanceEvaluation& eval);

}  // namespace kestrova::recovery
