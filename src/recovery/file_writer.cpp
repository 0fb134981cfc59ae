#include "recovery/file_writer.hpp"

#include "carve/content_search.hpp"
#include "recovery/chances.hpp"
#include "recovery/ntfs_writer.hpp"
#include "recovery/output_names.hpp"
#include "recovery/output_times.hpp"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::recovery {

namespace {

// Data copy of one FAT file into an open output.
class FatCopy {
public:
    FatCopy(RecoveryContext& ctx, data_out& out) : ctx_(ctx), v_(ctx.fat_volume()), d_(ctx.drive()), out_(out) {}

    outcome_word chain_copy(std::uint32_t start, std::uint64_t size);
    outcome_word free_cluster_walk(std::uint64_t record_sector, std::uint64_t size);

private:
    bool read(std::uint64_t sector, std::uint32_t count, std::span<std::byte> buffer) {
        return read_scan_sectors(v_, sector, count, buffer) == 0;
    }
    bool write(std::span<const std::byte> bytes) { return out_.write_all(bytes); }
    // Finds the next sector of the free-cluster walk; false when it ran out.
    bool next_free_sector();

    RecoveryContext& ctx_;
    FatVolume v_;
    const CDriveRecord& d_;
    data_out& out_;
    std::uint64_t pos_ = 0;
    std::uint64_t start_sector_ = 0;
    bool wrapped_ = false;
};

outcome_word FatCopy::chain_copy(std::uint32_t start, std::uint64_t size) {
    std::vector<std::byte> cluster(d_.cluster_size);
    std::uint32_t c = start & d_.fat_entry_mask;
    std::uint64_t written = 0;
    auto usable = [&](std::uint32_t k) { return k >= d_.first_cluster && k <= d_.max_cluster; };
    // A live copy's chain should cover its size; when it ends early the copy stops
    // there and the file counts as incomplete.
    while (size - written > d_.cluster_size) {
        if (!usable(c)) return outcome_free_walk_incomplete;
        if (!read(cluster_first_sector(d_, c), d_.sectors_per_cluster, cluster)) return outcome_fat_read_failed;
        if (!write(cluster)) return outcome_write_failed;
        ctx_.sink.step_bar(d_.sectors_per_cluster);
        written += d_.cluster_size;
        c = next_cluster(v_, c) & d_.fat_entry_mask;
    }
    if (size != 0) {
        if (!usable(c)) return outcome_free_walk_incomplete;
        if (!read(cluster_first_sector(d_, c), d_.sectors_per_cluster, cluster)) return outcome_fat_read_failed;
        if (!write(std::span<const std::byte>(cluster).first(static_cast<std::size_t>(size - written))))
            return outcome_write_failed;
    }
    return outcome_written;
}

bool FatCopy::next_free_sector() {
    const bool total_fits = d_.total_sectors <= 0xFFFFFFFFu;
    for (;;) {
        if (total_fits && pos_ >= d_.total_sectors) {
            if (wrapped_) return false;
            wrapped_ = true;
            pos_ = d_.first_data_sector;
            continue;
        }
        if (pos_ < d_.first_data_sector) pos_ = d_.first_data_sector;
        const std::uint64_t cluster = (pos_ - d_.first_data_sector) / d_.sectors_per_cluster + 2;
        if (fat_entry(v_, static_cast<std::uint32_t>(cluster)) != 0) {
            // Skip the whole cluster: from its first sector on.
            pos_ = (cluster - 2) * d_.sectors_per_cluster + d_.first_data_sector + d_.sectors_per_cluster;
            if (wrapped_ && pos_ >= start_sector_) return false;
            continue;
        }
        if (wrapped_ && pos_ >= start_sector_) return false;
        return true;
    }
}

outcome_word FatCopy::free_cluster_walk(std::uint64_t record_sector, std::uint64_t size) {
    const std::uint32_t bps = d_.bytes_per_sector;
    std::vector<std::byte> sector(bps);
    pos_ = start_sector_ = record_sector;
    std::uint64_t counter = 0;
    if (size > bps) {
        while (counter * bps < size - bps) {
            if (!next_free_sector()) return outcome_free_walk_incomplete;
            if (!read(pos_, 1, sector)) return outcome_fat_read_failed;
            if (!write(sector)) return outcome_write_failed;
            ctx_.sink.step_bar(1);
            ++counter;
            ++pos_;
        }
    }
    if (size != 0) {
        if (!next_free_sector()) return outcome_free_walk_incomplete;
        if (!read(pos_, 1, sector)) return outcome_fat_read_failed;
        if (!write(std::span<const std::byte>(sector).first(static_cast<std::size_t>(size - counter * bps))))
            return outcome_write_failed;
    }
    return outcome_written;
}

// The live file of "_RESTORE\TEMP" whose start cluster is `start`: its start cluster, or 0.
std::uint32_t find_twin(RecoveryContext& ctx, std::uint32_t start) {
    FatVolume v = ctx.fat_volume();
    const CDriveRecord& d = ctx.drive();
    const std::uint32_t temp = ctx.fat.restore_temp_cluster;
    if (temp == 0) return 0;
    const std::uint16_t n = chain_length(v, temp);
    if (n == 0) return 0;
    std::vector<std::byte> dir;
    try {
        dir.assign(std::size_t{n} * d.cluster_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!read_chain(v, temp, dir)) return 0;
    for (std::size_t p = 0; p + 32 <= dir.size(); p += 32) {
        auto e = std::span<const std::byte>(dir).subspan(p, 32);
        const auto first = std::to_integer<std::uint8_t>(e[0]);
        const auto attr = std::to_integer<std::uint8_t>(e[11]);
        if (first == 0x00 || first == 0xE5 || attr == 0x0F || (attr & 0x10)) continue;
        const std::uint32_t c = entry_start_cluster(e, d);
        if (c == start) return c;
    }
    return 0;
}

// FAT: whether the start cluster may be used (free, empty with cluster 0, or held by
// a restore copy). Sets owner_latch for a restore copy.
bool fat_start_usable(RecoveryContext& ctx, const CCatalogueRecord& r) {
    FatVolume v = ctx.fat_volume();
    const CDriveRecord& d = ctx.drive();
    const std::uint32_t start = static_cast<std::uint32_t>(r.start_position);
    if (restore_copy_owned(v, start, r.size) != 1) return false;
    if ((start & d.fat_entry_mask) != 0 && fat_entry(v, start) != 0 && !ctx.cat.restore_copy_list.empty()) {
        for (const auto& copy : ctx.cat.restore_copy_list)
            if ((r.start_position >> 32) == 0 && copy.start_cluster == start) {
                ctx.fat.owner_latch = 1;
                break;
            }
        if (!ctx.fat.owner_latch) return false;
    }
    return true;
}

// A file found by its content: the bytes the search found for it, as it reads them.
outcome_word copy_found_file(RecoveryContext& ctx, data_out& out) {
    const CCatalogueRecord& r = ctx.rec.current_file_record;
    const CDriveRecord& d = ctx.drive();
    scanned_space space(ctx.vol, ctx.cat, ctx.fat, ctx.mft);
    bool refused = false;
    const bool read = read_found_file(space, ctx.cat, r, [&](std::span<const std::byte> bytes) {
        if (!out.write_all(bytes)) return !(refused = true);
        if (d.bytes_per_sector) ctx.sink.step_bar(bytes.size() / d.bytes_per_sector);
        return true;
    });
    if (refused) return outcome_write_failed;
    if (!read) return d.fs_name == "NTFS" ? outcome_ntfs_read_failed : outcome_fat_read_failed;
    return outcome_written;
}

}  // namespace

outcome_word check_file(RecoveryContext& ctx, std::vector<std::byte>& record) {
    const CCatalogueRecord& r = ctx.rec.current_file_record;
    const CDriveRecord& d = ctx.drive();
    if (r.kind == kind_found_by_content) return carved_entry(ctx.cat, r) ? 0 : outcome_no_file_system;
    if (r.data_flags & 2) return outcome_encrypted;
    if (r.data_flags & 4) return outcome_sparse;
    const bool ntfs = d.fs_name == "NTFS";
    if (!is_fat(d) && !(ntfs && ctx.mft)) return outcome_no_file_system;
    if (ntfs) {
        const ntfs_volume nv{ctx.vol, *ctx.mft, ctx.cat};
        if (const outcome_word o = read_file_record(nv, r.mft_record_number, record)) return o;
        return stream_refusal(nv, record, r);
    }
    ctx.fat.owner_latch = 0;
    if (!r.whole_copy && !fat_start_usable(ctx, r)) return outcome_start_cluster_taken;
    return 0;
}

outcome_word copy_file_data(RecoveryContext& ctx, std::span<const std::byte> record, data_out& out) {
    const CCatalogueRecord& r = ctx.rec.current_file_record;
    const CDriveRecord& d = ctx.drive();
    glob_sector_size = d.bytes_per_sector;
    if (r.kind == kind_found_by_content) return copy_found_file(ctx, out);
    if (d.fs_name == "NTFS") return write_ntfs_data({ctx.vol, *ctx.mft, ctx.cat}, record, r, out, ctx.sink);
    FatCopy copy(ctx, out);
    if (r.whole_copy) return copy.chain_copy(static_cast<std::uint32_t>(r.start_position), r.size);
    if (ctx.fat.owner_latch) {
        const std::uint32_t twin = find_twin(ctx, static_cast<std::uint32_t>(r.start_position));
        return twin ? copy.chain_copy(twin, r.size) : outcome_me_twin_missing;
    }
    return copy.free_cluster_walk(r.record_sector, r.size);
}

namespace {

// What a refused output file means. A name the destination cannot take leaves the
// naming fallbacks to answer (bit 16); a destination that is full (bit 12), or gone,
// read-only or closed to us (bit 5), takes no further file either, and ends the run.
outcome_word creation_refused(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return outcome_write_failed;
        case EROFS:
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENOTCONN:
        case ENODEV:
        case EIO:
            return outcome_cannot_save;
        default:
            return outcome_no_usable_name;
    }
}

// The host target, but a name found creatable stays created, open for writing: the
// name test and the creation of the output are then one system call.
class keeping_target final : public target_folder {
public:
    ~keeping_target() override { drop(); }
    bool exists(const platform::host_path& p) override { return platform::path_exists(p); }
    bool creatable(const platform::host_path& p) override {
        drop();
        platform::host_file f = platform::create_output_file(p);
        if (!f) return false;
        kept_.emplace(p, std::move(f));
        return true;
    }
    bool entry_exists(const platform::host_path& p) override { return platform::entry_exists(p); }
    platform::create_status create_folder(const platform::host_path& p) override { return platform::make_folder(p); }

    // The output for `p`: the file made when its name was tested, else created now.
    platform::host_file take(const platform::host_path& p) {
        if (kept_ && kept_->first == p) {
            platform::host_file f = std::move(kept_->second);
            kept_.reset();
            return f;
        }
        drop();
        return platform::create_output_file(p);
    }

private:
    // A file made for a name that was not taken goes again, as a probe does.
    void drop() {
        if (kept_) (void)kept_->second.discard(kept_->first);
        kept_.reset();
    }

    std::optional<std::pair<platform::host_path, platform::host_file>> kept_;
};

// write_file up to the sink's report; `finished` tells whether an output was made.
outcome_word write_file_once(RecoveryContext& ctx, std::size_t index, const platform::host_path& folder,
                             bool& finished) {
    const CCatalogueRecord& r = ctx.rec.current_file_record;
    const CDriveRecord& d = ctx.drive();
    std::vector<std::byte> record;
    if (const outcome_word refused = check_file(ctx, record)) return refused;

    if (!ctx.rec.probe_done) {
        ctx.rec.probe_done = 1;
        const platform::host_path probe = folder.child(probe_file_name);
        // A probe file left behind by an earlier run shows the folder takes files too.
        if (!platform::path_creatable(probe) && !platform::path_exists(probe)) return outcome_cannot_save;
    }
    keeping_target target;
    const output_name name = choose_output_name(*ctx.cat.catalogue, index, output_record(r), folder, target);
    if (!name.path) {
        // Every name also fails in a folder that takes no file at all (it turned
        // read-only, or was removed, during the run): then the folder is at fault.
        if (name.outcome & outcome_no_usable_name) {
            const int error = platform::creation_error(folder.child(probe_file_name));
            if (const outcome_word refused = creation_refused(error); refused != outcome_no_usable_name) {
                ctx.sink.output_failed(index, folder.child(r.name), error, RecoverySink::output_fate::not_created);
                return refused;
            }
        }
        return name.outcome;
    }

    if (ctx.sink.window_open()) {
        ctx.sink.set_bar(d.bytes_per_sector ? r.size / d.bytes_per_sector : 0);
        ctx.sink.set_item_text(shown_name(r));
    }
    platform::host_file out = target.take(*name.path);
    if (!out) {
        const outcome_word refused = creation_refused(out.error());
        if (refused != outcome_no_usable_name)
            ctx.sink.output_failed(index, *name.path, out.error(), RecoverySink::output_fate::not_created);
        return refused | name.outcome;
    }

    host_file_out to_file(out);
    outcome_word result = copy_file_data(ctx, record, to_file);
    if (!out.close() && result == outcome_written) result = outcome_write_failed;
    if (result & outcome_write_failed) {
        // The destination failed (full, read-only, removed): what was written is no
        // copy of the file, and it does not stay under the file's name.
        const int error = out.error();
        if (out.discard(*name.path)) {
            ctx.sink.output_failed(index, *name.path, error, RecoverySink::output_fate::removed);
            return result | name.outcome;  // write_file reports it as not written
        }
        ctx.sink.output_failed(index, *name.path, error, RecoverySink::output_fate::left_behind);
    }
    finished = true;
    ctx.sink.file_finished(index, *name.path, result | name.outcome);
    // After the sink's checks, which read the file back: the times are the volume's.
    if (const unsigned set = set_output_times(*name.path, r.times)) ctx.sink.file_times_set(index, set);
    return result | name.outcome;
}

}  // namespace

outcome_word write_file(RecoveryContext& ctx, std::size_t index, const platform::host_path& folder) {
    bool finished = false;
    const outcome_word o = write_file_once(ctx, index, folder, finished);
    if (!finished) ctx.sink.file_not_written(index, o);
    return o;
}

}  // namespace kestrova::recovery
