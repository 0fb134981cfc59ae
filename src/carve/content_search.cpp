/*
 * Runs the content search over a volume's free space and files its finds into the catalogue.
 * search_by_content builds a scanned_space for NTFS or FAT, carves it and keeps only the asked
 * formats. It then drops finds starting at a cluster that a file the scans catalogued already
 * starts at. The rest go in just before the end records as a found-by-content folder, one folder
 * per extension and one record per find. Each record's mft_record_number indexes the carved_file
 * appended to cat.carved_list, which found_file_chance and read_found_file look up again.
 */
#include "carve/content_search.hpp"

#include "carve/fat_space.hpp"
#include "carve/ntfs_space.hpp"
#include "ntfs/attribute_header.hpp"
#include "ntfs/record_header.hpp"
#include "ntfs/runlist.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

bool is_ntfs(const VolumeState& vol) {
    return vol.current_drive && vol.current_drive->fs_name == "NTFS";
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // This is the reverse of carve_civil_time's day count. The epoch is shifted to 0000-03-01 and
    // split into 400-year eras, then the year of the era, the day from March and the month are
    // recovered. Tracing day 0: doe 135080, yoe 369, doy 306, mp 10, which gives month 1, day 1
    // and year 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// A time the content carries, kept as a volume keeps one: a time written without a
// zone as FAT date and time words (local time, 1980..2107), a UTC time as a FILETIME.
// 0 when it does not fit.
std::uint64_t fat_words(const time_stamp& t, bool with_centiseconds) {
    // Floor division, so a time before 1970 falls on the previous day and secs stays in 0..86399.
    const std::int64_t days = (t.seconds >= 0 ? t.seconds : t.seconds - 86399) / 86400;
    const std::int64_t secs = t.seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    if (y < 1980 || y > 2107) return 0;
    // FAT date layout: day in bits 0 to 4, month from bit 5, years since 1980 from bit 9, so
    // 1980-01-01 is 1 | 1 << 5 = 0x21.
    const std::uint64_t date = d | (m << 5) | (static_cast<std::uint64_t>(y - 1980) << 9);
    // FAT time keeps seconds halved, so 13:05:07 packs as 3 | 5 << 5 | 13 << 11.
    const std::uint64_t time = static_cast<std::uint64_t>(secs % 60 / 2) |
                               (static_cast<std::uint64_t>(secs / 60 % 60) << 5) |
                               (static_cast<std::uint64_t>(secs / 3600) << 11);
    // The creation form adds a low byte that carries the odd second as 100 centiseconds, with date
    // and time above it. The other form is the plain 32-bit date and time pair.
    return with_centiseconds ? (date << 24) | (time << 8) | static_cast<std::uint64_t>(secs % 2 * 100)
                             : (date << 16) | time;
}

std::uint64_t filetime(const time_stamp& t) {
    constexpr std::int64_t epoch_gap = 11644473600;  // 1601-01-01 to 1970-01-01 in seconds
    // Times before 1601 have no FILETIME and give 0. FILETIME counts 100 ns ticks, hence 10^7 per
    // second.
    if (t.seconds < -epoch_gap) return 0;
    return static_cast<std::uint64_t>(t.seconds + epoch_gap) * 10000000u;
}

entry_times content_times(const carve_result& r) {
    entry_times out;
    // The zone flag of created, or of modified when created is absent, picks one form for both
    // fields; a time whose flag differs is left out.
    const auto& first = r.created ? r.created : r.modified;
    if (!first) return out;
    const bool utc = first->utc;
    const auto put = [&](const std::optional<time_stamp>& t, std::uint64_t& field, bool centiseconds) {
        if (!t || t->utc != utc) return;
        field = utc ? filetime(*t) : fat_words(*t, centiseconds);
    };
    put(r.created, out.created, true);
    put(r.modified, out.modified, false);
    // The format is only set when at least one time converted to a nonzero value, such as a
    // FAT-range year.
    if (out.created != 0 || out.modified != 0) out.format = utc ? times_ntfs : times_fat;
    return out;
}

// The first cluster of the unnamed $DATA of an NTFS file record; none when resident,
// unreadable or empty.
std::optional<std::uint64_t> ntfs_first_cluster(ntfs_volume nv, std::uint64_t number, std::vector<std::byte>& buffer) {
    MftState& m = nv.mft;
    if (m.mft_record_size == 0) return std::nullopt;
    buffer.assign(m.mft_record_size, std::byte{0});
    std::uint64_t sector = 0;
    if (read_mft_record(nv, number, buffer, sector) != 1) return std::nullopt;
    const std::span<std::byte> rec = std::span<std::byte>(buffer).first(m.mft_record_size);
    record_header header;
    copy_record_header(rec, header);
    (void)apply_fixups(m, rec, header);
    if (find_attribute(m, rec, header, attr_data) != 1) return std::nullopt;
    const attribute_header& a = m.attribute_header_copy;
    // Resident data has no cluster, and an extent not starting at VCN 0 does not hold the file's
    // first cluster.
    if (a.non_resident() != 1 || a.start_vcn() != 0) return std::nullopt;
    const std::size_t at = std::size_t{m.attribute_position} + a.mapping_pairs_offset();
    if (at >= rec.size()) return std::nullopt;
    const std::int64_t lcn = first_run_lcn(rec.subspan(at));
    if (lcn <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(lcn);
}

// The start clusters of the files the name-based scan catalogued.
std::unordered_set<std::uint64_t> scanned_starts(VolumeState& vol, CatalogueState& cat, MftState* mft) {
    std::unordered_set<std::uint64_t> starts;
    const bool ntfs = is_ntfs(vol);
    std::vector<std::uint64_t> records;
    cat.catalogue->for_all([&](std::size_t i, const CCatalogueRecord& r) {
        // Skips record 0, records above depth 1, folders and named streams, and anything that is
        // neither a deleted file nor an in-use NTFS file.
        if (i == 0 || r.depth < 1 || r.is_folder() || r.stream_name_length != 0) return true;
        if (r.kind != kind_deleted_file && r.kind != kind_ntfs_file_in_use) return true;
        // FAT records carry the start cluster directly, but NTFS ones only give a record number,
        // which is read after the walk.
        if (!ntfs)
            starts.insert(r.start_position);
        else
            records.push_back(r.mft_record_number);
        return true;
    });
    // Without an MFT state, NTFS records add no starts.
    if (ntfs && mft) {
        const ntfs_volume nv{vol, *mft, cat};
        std::vector<std::byte> buffer;
        for (const std::uint64_t number : records)
            if (const auto c = ntfs_first_cluster(nv, number, buffer)) starts.insert(*c);
    }
    return starts;
}

// Where the found files go: before the end records, after everything the scans
// catalogued (FAT: also after the folders of the second scan, which follow the first
// scan's "last D"), so that no record of theirs moves.
std::size_t insertion_index(const Catalogue& cat) {
    std::size_t at = cat.size();
    while (at > 1 && cat.at(at - 1).depth == depth_end) --at;
    return at;
}

}  // namespace

scanned_space::scanned_space(VolumeState& vol, CatalogueState& cat, FatState& fat, MftState* mft)
    : fat_volume_{vol, cat, fat} {
    if (!vol.current_drive) return;
    if (is_ntfs(vol)) {
        if (mft) space_ = std::make_unique<ntfs_space>(ntfs_volume{vol, *mft, cat});
    } else if (vol.scan_handle) {
        space_ = std::make_unique<fat_space>(fat_volume_);
    }
    // A space reporting a cluster size of 0 is dropped, so get() returns null and
    // search_by_content stops without running.
    if (space_ && space_->cluster_size() == 0) space_.reset();
}

scanned_space::~scanned_space() = default;

std::string found_file_name(std::uint64_t start_cluster, carve_format format) {
    char digits[32];
    (void)std::snprintf(digits, sizeof digits, "f%07llu.", static_cast<unsigned long long>(start_cluster));
    return std::string(digits) + std::string(carve_extension(format));
}

const carved_file* carved_entry(const CatalogueState& cat, const CCatalogueRecord& r) {
    // Only found-by-content records index carved_list, through mft_record_number; an index out of
    // range gives null.
    if (r.kind != kind_found_by_content || r.mft_record_number >= cat.carved_list.size()) return nullptr;
    return &cat.carved_list[static_cast<std::size_t>(r.mft_record_number)];
}

std::string found_file_chance(const CatalogueState& cat, const CCatalogueRecord& r) {
    const carved_file* f = carved_entry(cat, r);
    if (!f) return {};
    switch (static_cast<carve_verdict>(f->verdict)) {
        case carve_verdict::whole:
            return "good";
        case carve_verdict::unknown:
            return "fair";
        case carve_verdict::broken:
            break;
    }
    // Broken finds, and any stored verdict value outside the enum, fall through to
    // chance_not_complete.
    return chance_not_complete;
}

bool read_found_file(scanned_space& space, const CatalogueState& cat, const CCatalogueRecord& r,
                     const std::function<bool(std::span<const std::byte>)>& sink) {
    const carved_file* f = carved_entry(cat, r);
    carve_space* s = space.get();
    if (!f || !s) return false;
    carve_find find;
    // Rebuilds a carve_find from the stored runs and length, so read_carved reads the same
    // clusters the search found.
    find.result.length = f->length;
    for (const auto& [first, count] : f->runs) find.runs.push_back({first, count});
    return read_carved(*s, find, sink);
}

content_search_outcome search_by_content(VolumeState& vol, CatalogueState& cat, FatState& fat, MftState* mft,
                                         const content_search_options& options) {
    content_search_outcome out;
    scanned_space space(vol, cat, fat, mft);
    if (!space.get()) return out;
    out.ran = true;
    carve_options o;
    for (const carve_format f : options.types) o.types.add(f);
    o.stop = options.stop;
    o.progress = options.progress;
    std::vector<carve_find> finds = carve_free_space(*space.get(), o);
    const auto asked = [&](carve_format f) {
        return options.types.empty() || std::any_of(options.types.begin(), options.types.end(), [&](carve_format t) {
                   // A requested type matches its own format. When it is a family head such as
                   // zip, it also matches every format in that family, while docx matches only
                   // docx.
                   return t == f || (t == carve_family(t) && t == carve_family(f));
               });
    };
    std::erase_if(finds, [&](const carve_find& f) { return !asked(f.result.format); });
    // found counts every asked find; catalogued later counts only those left after finds at
    // already catalogued starts are dropped.
    out.found = finds.size();
    const auto starts = scanned_starts(vol, cat, mft);
    std::erase_if(finds, [&](const carve_find& f) { return starts.contains(f.start_cluster); });
    if (finds.empty()) return out;

    // Grouped by extension (the groups in name order), each group by start cluster.
    std::map<std::string, std::vector<const carve_find*>> groups;
    for (const auto& f : finds) groups[std::string(carve_extension(f.result.format))].push_back(&f);

    const bool ntfs = is_ntfs(vol);
    // NTFS start positions are stored in sectors, so cluster numbers are scaled; 4096-byte
    // clusters over 512-byte sectors give a factor of 8. FAT keeps clusters with a factor of 1.
    const std::uint64_t sectors_per_cluster = ntfs && vol.current_drive->bytes_per_sector
                                                  ? space.get()->cluster_size() / vol.current_drive->bytes_per_sector
                                                  : 1;
    std::vector<CCatalogueRecord> records;
    std::vector<carved_file> entries;
    records.reserve(finds.size() + groups.size() + 1);
    entries.reserve(finds.size());
    CCatalogueRecord folder = cat.record_template;
    folder.kind = kind_folder_in_use;
    // 0x10 is the directory attribute bit.
    folder.attributes = 0x10;
    folder.size = 0;
    folder.data_resident = 0;
    folder.empty_folder = 0;
    folder.depth = 1;
    folder.name = name_found_by_content;
    records.push_back(folder);
    // std::map keeps the groups in extension name order.
    for (auto& [ext, members] : groups) {
        std::sort(members.begin(), members.end(),
                  [](const carve_find* a, const carve_find* b) { return a->start_cluster < b->start_cluster; });
        folder.depth = 2;
        folder.name = ext;
        records.push_back(folder);
        for (const carve_find* f : members) {
            carved_file e;
            for (const auto& run : f->runs) e.runs.emplace_back(run.first, run.count);
            e.length = f->result.length;
            e.format = static_cast<std::uint8_t>(f->result.format);
            e.verdict = static_cast<std::uint8_t>(f->result.verdict);
            e.two_fragments = f->two_fragments;
            e.reason = f->result.reason;
            CCatalogueRecord r = cat.record_template;
            r.kind = kind_found_by_content;
            r.depth = 3;
            r.name = found_file_name(f->start_cluster, f->result.format);
            r.size = f->result.length;
            r.data_resident = 0;
            r.empty_folder = 0;
            r.start_position = ntfs ? f->start_cluster * sectors_per_cluster : f->start_cluster;
            r.record_sector = 0;
            // This is the index the entry will have once the loop below appends entries to
            // carved_list.
            r.mft_record_number = cat.carved_list.size() + entries.size();
            r.times = content_times(f->result);
            records.push_back(std::move(r));
            entries.push_back(std::move(e));
        }
    }

    const std::size_t at = insertion_index(*cat.catalogue);
    std::size_t done = 0;
    // Records are inserted one at a time at consecutive positions. On allocation failure the ones
    // already inserted are erased, so the catalogue is as it was, and the exception propagates.
    try {
        for (; done < records.size(); ++done) cat.catalogue->insert(at + done, records[done]);
    } catch (const std::bad_alloc&) {
        while (done > 0) cat.catalogue->erase(at + --done);
        throw;
    }
    // carved_list and record_count change only after every insert succeeded, which keeps each
    // record's index into carved_list valid.
    for (auto& e : entries) cat.carved_list.push_back(std::move(e));
    const auto n = static_cast<std::int32_t>(records.size());
    cat.record_count += n;
    out.catalogued = finds.size();
    out.first_index = at;
    return out;
}

}  // namespace kestrova
