#include "fat/second_scan.hpp"

#include "fat/first_scan.hpp"
#include "platform/le_reader.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace kestrova {

namespace {

// The walk's catalogue changes hold the status thread and take the catalogue's
// mutex; between a candidate's child folders the status thread shows the cluster.
class SweepWalkHooks final : public WalkHooks {
public:
    explicit SweepWalkHooks(SecondScan& s) : s_(s) {}
    void before_change() override {
        s_.gates.suspend_status();
        lock_ = std::unique_lock(s_.v.cat.catalogue_mutex);
    }
    void after_change() override {
        lock_.unlock();
        s_.gates.resume_status();
    }
    void show_folder_cluster(std::uint32_t cluster) override {
        s_.req.status_pause_request = 0;
        s_.gates.resume_status();
        s_.req.req_cluster_number = cluster;
        raise_request(s_.req.req_show_cluster, s_.gates);
        s_.req.status_pause_request = 1;
    }
    std::uint32_t sweep_cluster() const override { return s_.req.sweep_cluster.load(); }

private:
    SecondScan& s_;
    std::unique_lock<std::mutex> lock_;
};

bool stopping(SecondScan& s) {
    return s.v.fat.sweep_stop.load() || s.v.fat.sweep_stop_at_exit.load() || s.gates.stop_requested();
}

// The data area read ahead in large blocks, so that a free cluster whose first
// directory entry is the end-of-directory mark (the walk would reject it at once in
// second-scan mode) costs no read and no walk of its own.
class ReadAhead {
public:
    explicit ReadAhead(FatVolume& v) : v_(v), d_(v.drive()) {
        const std::uint32_t cluster_bytes = d_.cluster_size;
        if (cluster_bytes == 0 || d_.sectors_per_cluster == 0) return;
        per_block_ = std::max<std::uint32_t>(1, (1u << 20) / cluster_bytes);
        per_block_ = std::min<std::uint32_t>(per_block_, 65535u / d_.sectors_per_cluster);
    }
    // Whether cluster c certainly starts with an end-of-directory entry.
    bool empty_start(std::uint32_t c) {
        if (per_block_ == 0) return false;
        if (c < first_ || c - first_ >= count_) fill(c);
        if (c < first_ || c - first_ >= count_) return false;
        return block_[std::size_t{c - first_} * d_.cluster_size] == std::byte{0};
    }

private:
    void fill(std::uint32_t c) {
        count_ = 0;
        first_ = c;
        if (d_.cluster_limit <= c) return;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(per_block_, d_.cluster_limit - c));
        try {
            block_.resize(std::size_t{n} * d_.cluster_size);
        } catch (const std::bad_alloc&) {
            return;
        }
        if (read_scan_sectors(v_, cluster_first_sector(d_, c), n * d_.sectors_per_cluster, block_) == 0) count_ = n;
    }
    FatVolume& v_;
    const CDriveRecord& d_;
    std::vector<std::byte> block_;
    std::uint32_t per_block_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace

// One past the last cluster the sweep visits: the volume's cluster limit, cut to the
// clusters that start inside the source. A BPB may claim far more clusters than the
// source holds (2^28 on a 1 MiB image); past the source's end every read fails, so no
// folder can be found there, and sweeping those clusters one failed read at a time
// would take hours. On FAT12/16 it is also cut after max_cluster, where the folder
// walk stops too: no FAT entry can name a higher cluster, and the table lookups mask
// the number to the entry's width, so on a BPB that claims more, cluster 0x10005
// would be read as cluster 5 (counted among the free clusters by its alias, and
// tried as a folder for nothing).
std::uint64_t sweep_limit(const FatVolume& v) {
    const CDriveRecord& d = v.drive();
    std::uint64_t limit = d.cluster_limit;
    if (!d.is_fat32()) limit = std::min<std::uint64_t>(limit, std::uint64_t{d.max_cluster} + 1);
    const auto& source = v.vol.scan_handle.source();
    if (!source || d.bytes_per_sector == 0 || d.sectors_per_cluster == 0) return limit;
    const std::uint64_t sectors = source->size() / d.bytes_per_sector;
    if (sectors <= d.first_data_sector) return std::min<std::uint64_t>(limit, 2);
    const std::uint64_t spc = d.sectors_per_cluster;
    const std::uint64_t held = 2 + (sectors - d.first_data_sector + spc - 1) / spc;
    return std::min(limit, held);
}

namespace {

bool memory_code(int rc) { return (rc >= walk_oom_live_folder && rc <= walk_oom_deleted_folder) || rc == walk_oom_folder_buffer; }

// The candidate for cluster c, from the template.
CCatalogueRecord candidate(FatVolume& v, std::uint32_t c) {
    CCatalogueRecord r = v.cat.record_template;
    r.name = name_unaccepted;
    r.kind = kind_deleted_folder;
    r.depth = 1;
    r.attributes = 0x10;
    r.start_position = c;
    r.record_sector = cluster_first_sector(v.drive(), c);
    r.folder_chain_length = chain_length(v, c);
    return r;
}

}  // namespace

std::uint64_t visited_map_size(const CDriveRecord& d) {
    const std::uint64_t fat_bytes = std::uint64_t{d.bytes_per_sector} * d.sectors_per_fat;
    if (!d.is_fat32()) return fat_bytes;
    const std::uint64_t entries = fat_bytes / 4 + 42;
    if (d.cluster_limit > entries || d.cluster_limit > 0xFFFFFFFFu) return 0;
    return entries;
}

std::uint64_t visited_map_size(const FatVolume& v) {
    const std::uint64_t rule = visited_map_size(v.drive());
    // The sweep marks and tests clusters below its limit only; a map sized from what
    // the BPB claims would take hundreds of megabytes for a source of one.
    return rule == 0 ? 0 : std::min(rule, sweep_limit(v));
}

std::uint32_t count_free_clusters(FatVolume& v, const std::function<bool()>& stop) {
    const auto stopped = [&] { return stop && stop(); };
    const CDriveRecord& d = v.drive();
    FatState& f = v.fat;
    std::uint64_t count = 0;
    std::uint64_t tail_from = 0;
    // The clusters the sweep visits, which the count is the progress range of.
    const std::uint64_t limit = sweep_limit(v);
    if (d.is_fat32() && d.bytes_per_sector >= 4) {
        const std::uint64_t base = d.fats_mirrored == 1 ? d.first_fat_start : d.active_fat_start;
        const std::uint64_t sectors = limit * 4 / d.bytes_per_sector;
        // Large reads; a block that fails is read again sector by sector, where the
        // retry rule applies.
        constexpr std::uint32_t block = 128;
        std::vector<std::byte> buf(std::size_t{block} * d.bytes_per_sector);
        auto count_zero = [&](std::span<const std::byte> bytes) {
            le_reader r(bytes);
            for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
                if ((r.u32_or(at, 1) & 0x0FFFFFFF) == 0) ++count;
        };
        std::uint64_t s = 0;
        while (s < sectors && f.fat_read_errors <= 3 && !stopped()) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, sectors - s));
            auto span = std::span<std::byte>(buf).first(std::size_t{n} * d.bytes_per_sector);
            if (read_scan_sectors(v, base + s, n, span) == 0) {
                count_zero(span);
                s += n;
                continue;
            }
            for (std::uint32_t k = 0; k < n && f.fat_read_errors <= 3;) {
                auto one = span.subspan(std::size_t{k} * d.bytes_per_sector, d.bytes_per_sector);
                if (read_scan_sectors(v, base + s + k, 1, one) == 0) {
                    count_zero(one);
                    ++k;
                } else {
                    ++f.fat_read_errors;
                }
            }
            s += n;
        }
        tail_from = std::uint64_t{d.bytes_per_sector} * sectors / 4;
    }
    for (std::uint64_t c = tail_from; limit >= 2 && c <= limit - 2; ++c) {
        if ((c == tail_from || (c & 0xFFFF) == 0) && stopped()) break;
        if (fat_entry(v, static_cast<std::uint32_t>(c)) == 0) ++count;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
}

int second_scan(SecondScan& s) {
    FatVolume& v = s.v;
    FatState& f = v.fat;
    CatalogueState& cat = v.cat;
    SweepRequests& req = s.req;
    SweepGates& gates = s.gates;

    f.second_scan_running = 1;
    raise_request(req.req_show_stop, gates);
    req.sweep_cluster = 0;
    req.folder_added = 0;
    gates.suspend_status();
    req.req_range = count_free_clusters(v, [&] { return stopping(s); });
    gates.resume_status();

    if (req.req_range.load() == 0) {
        std::lock_guard lock(cat.catalogue_mutex);
        cat.start_working_record();
        cat.working_record.name = name_end_scan;
        cat.working_record.depth = depth_end;
        on_out_of_memory(0, [&] { cat.append_working(); });
        return sweep_ended;
    }

    req.ui_updates_blocked = 0;
    raise_request(req.req_set_range, gates);
    req.sweep_cluster = 0;
    req.req_position = 0;
    // The candidate slot: just before the last record.
    auto insert_slot = [&](const CCatalogueRecord& r) {
        std::lock_guard lock(cat.catalogue_mutex);
        return on_out_of_memory(1, [&] { cat.catalogue->insert(cat.catalogue->size() - 1, r); });
    };
    if (cat.catalogue->empty() || insert_slot(cat.record_template) != 0) {
        s.ui.message_box(message_level::warning, message_m110);
        return sweep_out_of_memory;
    }

    std::size_t slot = cat.catalogue->size() - 2;
    SweepWalkHooks hooks(s);
    FatWalk walk{v, s.ui, &hooks};
    walk.reuse_start_ancestors = true;
    ReadAhead ahead(v);
    bool accepted_last = false;
    std::uint32_t steps = 0;
    const std::uint64_t limit = sweep_limit(v);
    for (;;) {
        // Find the next free cluster that nothing has claimed yet.
        bool found = false;
        for (;;) {
            if (req.sweep_cluster.load() >= limit - 1 || stopping(s)) break;
            while (req.req_refresh_tree.load() && !stopping(s)) gates.wait_for_refresh();
            if (stopping(s)) break;
            ++steps;
            if (steps % 10 == 0) req.status_pause_request = 1;
            if (steps == 100) {
                req.status_pause_request = 0;
                steps = 0;
                gates.resume_status();
                gates.resume_status();
            }
            if (req.worker_pause_request.load()) gates.park_while_paused();
            const std::uint32_t c = req.sweep_cluster.load() + 1;
            req.sweep_cluster = c;
            req.req_cluster_number = c;
            raise_request(req.req_show_cluster, gates);
            if (fat_entry(v, c) == 0 && cluster_unvisited(v, c)) {
                found = true;
                break;
            }
        }
        if (!found) break;

        req.status_pause_request = 0;
        gates.resume_status();
        req.req_position = req.req_position.load() + 1;
        raise_request(req.req_set_position, gates);

        const std::uint32_t c = req.sweep_cluster.load();
        if (ahead.empty_start(c)) {
            // Rejected as the walk would reject it; the slot stays as it is.
            req.status_pause_request = 1;
            continue;
        }
        const CCatalogueRecord r = candidate(v, c);
        req.status_pause_request = 1;
        if (accepted_last) {
            if (insert_slot(r) != 0) {
                s.ui.message_box(message_level::warning, message_m111);
                return sweep_out_of_memory;
            }
            slot = cat.catalogue->size() - 2;
        } else {
            std::lock_guard lock(cat.catalogue_mutex);
            cat.catalogue->write(slot, r);
        }

        const int rc = walk_folder(walk, slot, 1);
        req.status_pause_request = 0;
        gates.resume_status();
        gates.resume_status();
        if (memory_code(rc)) {
            req.sweep_memory_code = rc;
            accepted_last = false;
            break;
        }
        accepted_last = rc == walk_candidate_listed;
        if (accepted_last) {
            req.folder_added = 1;
            gates.suspend_status();
            {
                std::lock_guard lock(cat.catalogue_mutex);
                cat.catalogue->at(slot).name = std::to_string(c);
                ++cat.record_count;
            }
            gates.resume_status();
            if (c < f.visited_map.size()) f.visited_map[c] = 1;
            raise_request(req.req_refresh_tree, gates);
        }
    }

    // The slot after the last accepted folder (a blank record or a candidate that was
    // not accepted) is taken out, with whatever a stopped walk left below it, so that
    // no view, listing or recovery meets it.
    if (!accepted_last) {
        gates.suspend_status();
        {
            std::lock_guard lock(cat.catalogue_mutex);
            Catalogue& list = *cat.catalogue;
            while (list.size() >= 2 && list.size() - 1 > slot + 1) {
                list.erase(slot + 1);
                --cat.record_count;
            }
            if (slot + 1 < list.size()) list.erase(slot);
        }
        gates.resume_status();
    }
    req.req_position = 0;
    raise_request(req.req_sweep_ended, gates);
    raise_request(req.req_clear_button, gates);
    return sweep_ended;
}

}  // namespace kestrova
