/*
 * Estimates how much of a deleted NTFS file's data is now overwritten. It reads the file's MFT
 * record, finds the runlist of its non-resident data stream (gathered across several records when
 * needed), and tests the stream's clusters, or an even sample of them, against the volume bitmap.
 * One ChanceEvaluation is shared across calls: it caches bitmap clusters by index, and it opens a
 * notice once evaluation has run for a second. The resulting percentage and any stream fault
 * become a chance text, and overwritten_in_mft_order evaluates many subjects in record-sector
 * order under MFT read-ahead.
 */
#include "recovery/ntfs_chances.hpp"

#include "ntfs/attribute_header.hpp"
#include "ntfs/runlist.hpp"
#include "recovery/chances.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrova::recovery {

ChanceEvaluation::ChanceEvaluation(std::function<void(const std::string&)> open_notice,
                                   std::function<void()> close_notice, clock now)
    : now_(std::move(now)), start_(now_()), open_(std::move(open_notice)), close_(std::move(close_notice)) {}

ChanceEvaluation::ChanceEvaluation(ScanUi& ui, clock now)
    : ChanceEvaluation([&ui](const std::string& text) { ui.open_notice(text); }, [&ui] { ui.close_notice(); },
                       std::move(now)) {}

// The notice is closed only if tick actually opened it.
ChanceEvaluation::~ChanceEvaluation() {
    if (notice_open_ && close_) close_();
}

// Opens the notice at most once, and only after at least one second since construction; without an
// open callback it does nothing.
void ChanceEvaluation::tick() {
    if (notice_open_ || !open_) return;
    if (now_() - start_ >= std::chrono::seconds(1)) {
        notice_open_ = true;
        open_(text_evaluating);
    }
}

// Bit `bit` of byte `byte` in bitmap cluster `index` marks the cluster in use. With 512-byte
// sectors and 8 sectors per cluster, bits is 32768, so cluster 40000 maps to index 1, byte 904,
// bit 0. An empty bitmap runlist reports every cluster free, while a cluster past cluster_limit
// counts as used.
bool cluster_in_use(ntfs_volume nv, std::uint64_t cluster, ChanceEvaluation& eval) {
    const CDriveRecord& d = *nv.vol.current_drive;
    const auto runlist = nv.mft.bitmap_runlist();
    if (runlist.empty()) return false;
    if (cluster > d.cluster_limit) return true;
    const std::uint64_t bits = std::uint64_t{d.bytes_per_sector} * d.sectors_per_cluster * 8;
    if (bits == 0) return false;
    const std::uint64_t index = cluster / bits;
    const std::uint64_t byte = (cluster % bits) / 8, bit = (cluster % bits) % 8;
    auto it = eval.bitmap_clusters.find(index);
    if (it == eval.bitmap_clusters.end()) {
        std::vector<std::byte> data;
        const std::int64_t lcn = vcn_to_lcn(runlist, index);
        // An unmapped VCN (lcn 0 or less), a sector overflow or a failed read leaves the vector
        // empty. The empty vector is still cached, so the cluster is not retried and all its bits
        // read as free.
        if (lcn > 0) {
            data.assign(static_cast<std::size_t>(bits / 8), std::byte{0});
            const unsigned __int128 sector = static_cast<unsigned __int128>(lcn) * d.sectors_per_cluster;
            if (sector > UINT64_MAX ||
                read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), d.sectors_per_cluster, data) != 0)
                data.clear();
        }
        it = eval.bitmap_clusters.emplace(index, std::move(data)).first;  // empty: unmapped or unreadable, all free
    }
    const auto& data = it->second;
    if (byte >= data.size()) return false;
    return (std::to_integer<unsigned>(data[byte]) >> bit) & 1u;
}

namespace {

// The share of the clusters of a non-resident stream with header `a` and runs
// `runlist` that are in use now. `runs_at` is where the runlist starts in its MFT
// record (a runlist that runs off the record counts as overwritten); none for a
// runlist gathered from several records.
overwritten runs_overwritten(ntfs_volume nv, const attribute_header& a, std::span<const std::byte> runlist,
                             std::optional<std::size_t> runs_at, ChanceEvaluation& eval) {
    const CDriveRecord& d = *nv.vol.current_drive;
    MftState& m = nv.mft;
    overwritten out;
    const std::uint64_t cluster = d.cluster_size;
    if (cluster == 0) {
        out.percent = 100;
        return out;
    }
    // Clusters needed for the initialized bytes, rounded up. Above 1000 clusters only every
    // step-th cluster is tested, and each test stands for step clusters in `done`. For example,
    // 5000 clusters give a step of 5, about 1000 tests, and sampled set.
    const std::uint64_t total = (a.initialized_size() + cluster - 1) / cluster;
    const std::uint64_t step = total <= 1000 ? 1 : total / 1000;
    out.sampled = step >= 2;
    const std::uint32_t unit_exponent = a.compression_unit();
    // Allows a run to extend 2^exponent clusters past what is still needed, because compression
    // units round up. A longer run ends the walk without marking the stream overwritten.
    const std::uint64_t unit_slack = unit_exponent < 64 ? (std::uint64_t{1} << unit_exponent) : UINT64_MAX;
    std::uint64_t used = 0, free = 0, done = 0;
    run_cursor cursor(runlist);
    bool runs_off_record = false;
    while (done < total) {
        // Once the cursor comes within 17 bytes of the record's end, the runlist counts as running
        // off the record. The walk still finishes, but the result becomes 100.
        if (runs_at && *runs_at + cursor.position + 17 >= m.mft_record_size) runs_off_record = true;
        const int rc = decode_run(cursor);
        // The clusters of a run that the file uses must lie on the volume: a run
        // outside it is corrupt and holds none of the file's data (the writer refuses
        // it too).
        if (rc == run_decoded && !run_on_volume(cursor.lcn, std::min(cursor.length, total - done), d.cluster_limit)) {
            out.percent = 100;
            return out;
        }
        if (rc == run_decoded || rc == run_sparse) {
            // A hostile exponent makes the allowance huge; it must not wrap to small.
            std::uint64_t allowance = 0;
            if (__builtin_add_overflow(total - done, unit_slack, &allowance)) allowance = UINT64_MAX;
            if (cursor.length > allowance) break;
        }
        // A zero-length run would never advance `done`, so it is treated as corrupt.
        if ((rc == run_decoded || rc == run_sparse) && cursor.length == 0) {
            out.percent = 100;
            return out;
        }
        // Sparse runs advance the walk but count neither as used nor as free.
        if (rc == run_sparse) {
            done += cursor.length;
            continue;
        }
        if (rc != run_decoded) {
            out.percent = 100;
            return out;
        }
        // The sampling offset k restarts at 0 in each run, so every run's first cluster is tested.
        for (std::uint64_t k = 0; k < cursor.length; k += step) {
            if (k % 50 == 0) eval.tick();
            const std::int64_t c = cursor.lcn + static_cast<std::int64_t>(k);
            if (cluster_in_use(nv, static_cast<std::uint64_t>(c), eval))
                ++used;
            else
                ++free;
            done += step;
            if (done >= total) break;
        }
    }
    if (runs_off_record) {
        out.percent = 100;
        return out;
    }
    if (used > 0) {
        // Integer division could report 0% when some clusters are used, for example 1 of 300, so
        // the value is raised to 1. When no cluster is used, percent keeps its default.
        out.percent = static_cast<std::uint32_t>(100 * used / (used + free));
        if (out.percent == 0) out.percent = 1;
    }
    return out;
}

}  // namespace

chance_subject chance_subject_of(const CCatalogueRecord& r) {
    return {r.record_sector, r.mft_record_number, std::string(stream_name(r))};
}

// Any read, fixup or attribute failure yields 100%. A resident data stream returns the default
// result, since none of its data lies in clusters.
overwritten overwritten_percentage(ntfs_volume nv, const chance_subject& subject, ChanceEvaluation& eval) {
    const CDriveRecord& d = *nv.vol.current_drive;
    MftState& m = nv.mft;
    overwritten out;
    std::vector<std::byte> record(m.mft_record_size);
    const std::uint64_t sectors = d.bytes_per_sector ? m.mft_record_size / d.bytes_per_sector : 0;
    if (record.empty() || sectors == 0 || read_mft_sectors(nv, subject.record_sector, sectors, record) != 0) {
        out.percent = 100;
        return out;
    }
    copy_record_header(record, m.record_header_copy);
    if (apply_fixups(m, record, m.record_header_copy) != 1) {
        out.percent = 100;
        return out;
    }
    // When the stream is spread over several records, there is no single record position, so the
    // off-record check is skipped.
    if (needs_gathering(record, subject.stream)) {
        const data_stream ds = gather_data_stream(nv, record, subject.record_number, subject.stream);
        if (!ds.whole()) {
            out.percent = 100;
            out.fault = ds.fault;
            out.fault_record = ds.fault_record;
            return out;
        }
        if (!ds.header.non_resident()) return out;
        return runs_overwritten(nv, ds.header, ds.runlist, std::nullopt, eval);
    }
    if (find_attribute(m, record, m.record_header_copy, attr_data) != 1) {
        out.percent = 100;
        return out;
    }
    const attribute_header a = m.attribute_header_copy;
    if (!a.non_resident()) return out;
    // The runlist's offset inside the record is passed on, so runs_overwritten can tell whether it
    // runs off the record's end.
    const std::size_t runs = m.attribute_position + a.mapping_pairs_offset();
    if (runs > record.size()) {
        out.percent = 100;
        return out;
    }
    return runs_overwritten(nv, a, std::span<const std::byte>(record).subspan(runs), runs, eval);
}

overwritten overwritten_percentage(ntfs_volume nv, std::uint64_t record_sector, ChanceEvaluation& eval) {
    return overwritten_percentage(nv, chance_subject{record_sector, 0, {}}, eval);
}

// The order of checks matters. A file in use is always good, and a stream fault wins over size,
// whole copy and percentage. The data flags are consulted only when nothing is overwritten: flag 0
// or bit 0 means good, then bit 1 means encrypted, then bit 2 means sparse.
std::string ntfs_chance_text(const CCatalogueRecord& r, overwritten p) {
    if (r.kind == kind_ntfs_file_in_use) return chance_good;
    if (r.kind != kind_deleted_file) return {};
    if (p.fault != stream_fault::none) return stream_fault_text(p.fault, p.fault_record);
    if (r.size == 0) return chance_empty;
    if (r.whole_copy) return chance_perfect;
    if (p.percent != 0) {
        std::string text = "none: ";
        if (p.sampled) text += " ca.";
        text += std::to_string(p.percent) + "% of data is overwritten";
        if (p.percent != 100) text += " (only partially recoverable)";
        return text;
    }
    if (r.data_flags == 0 || (r.data_flags & 1)) return chance_good;
    if (r.data_flags & 2) return chance_encrypted;
    if (r.data_flags & 4) return chance_sparse;
    return {};
}

// Only deleted files need the costly overwrite estimate; every other kind gets an empty result.
std::string ntfs_chance_text(ntfs_volume nv, const CCatalogueRecord& r, ChanceEvaluation& eval) {
    if (r.kind != kind_deleted_file) return ntfs_chance_text(r, overwritten{});
    return ntfs_chance_text(r, overwritten_percentage(nv, chance_subject_of(r), eval));
}

// Evaluating in ascending record-sector order keeps the MFT reads sequential for read-ahead. Each
// result is stored at its subject's original position.
std::vector<overwritten> overwritten_in_mft_order(ntfs_volume nv, std::span<const chance_subject> subjects,
                                                  ChanceEvaluation& eval) {
    std::vector<overwritten> out(subjects.size());
    std::vector<std::pair<std::uint64_t, std::size_t>> order;  // (record sector, position)
    order.reserve(subjects.size());
    for (std::size_t k = 0; k < subjects.size(); ++k) order.emplace_back(subjects[k].record_sector, k);
    std::sort(order.begin(), order.end());
    // The window belongs to a scan while one reads the MFT; otherwise it is ours for the pass.
    const bool own_window = !nv.mft.read_window.enabled;
    if (own_window) start_mft_read_ahead(nv);
    for (const auto& [sector, k] : order) out[k] = overwritten_percentage(nv, subjects[k], eval);
    if (own_window) stop_mft_read_ahead(nv.mft);
    return out;
}

}  // namespace kestrova::recovery
