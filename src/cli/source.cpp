/*
 * Opens a source named on the command line: registers it with the host, settles which partition
 * and drive letter to use, enumerates the drives again, and returns the drive's index in
 * app.g_drives. Each refusal writes exactly one line to standard error through error_line;
 * partition refusals also list the partition table. source_refusal_status tests whether an
 * attached drive can be opened and turns the answer into a status.
 */
#include "cli/source.hpp"

#include "volume/drive_discovery.hpp"

#include <cctype>
#include <iostream>

namespace kestrova::cli {

// Every line has the form "kestrova-cli: <source>: <reason>".
static void error_line(const std::string& source, const std::string& reason) {
    std::cerr << "kestrova-cli: " << source << ": " << reason << '\n';
}

// Lists each entry's number, start, length and type, plus its file system name and note when they
// are set.
static void list_partitions(const platform::partition_table& table) {
    for (const auto& e : table.entries) {
        std::cerr << "  partition " << e.number << ": start " << e.start << ", length " << e.length << ", type "
                  << e.type;
        if (e.container) std::cerr << " (extended)";
        if (!e.fs_name.empty()) std::cerr << ", " << e.fs_name;
        if (!e.note.empty()) std::cerr << " (" << e.note << ")";
        std::cerr << '\n';
    }
}

std::optional<std::size_t> attach_source(AppContext& app, const std::string& source, const std::string& letter,
                                         int partition, const platform::partition_table** table) {
    // The table pointer is reset to null first, so every early return leaves it null.
    if (table) *table = nullptr;
    app.host.discover_block_devices();
    // The letter is uppercased. An empty letter gives 0, meaning any free letter.
    const char wanted =
        letter.empty() ? char{0} : static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    platform::open_error err{};
    char got = app.host.add_source(source, wanted, err, partition);
    // add_source returned 0, so the reason is its open error if there is one, otherwise a taken or
    // exhausted letter.
    if (got == 0) {
        if (err != platform::open_error::none)
            error_line(source, platform::open_error_text(err));
        else if (wanted != 0)
            error_line(source, std::string("drive letter ") + wanted + ": is already in use");
        else
            error_line(source, "no drive letter is left");
        return std::nullopt;
    }
    const auto drives = app.host.drives_of(source);
    // The table comes from the first drive of the source.
    const platform::partition_table* parts = drives.empty() ? nullptr : drives.front()->table.get();
    if (table) *table = parts;
    if (!parts) {
        if (partition != 0) {
            error_line(source, "has no partition table; leave out --partition");
            return std::nullopt;
        }
    } else if (partition != 0) {
        got = 0;
        // Every drive is checked, so if two drives carry the same partition number, the last one
        // wins.
        for (const auto* d : drives)
            if (d->partition == partition) got = d->letter;
        if (got == 0) {
            error_line(source, "has no partition " + std::to_string(partition) + " that can be read");
            list_partitions(*parts);
            return std::nullopt;
        }
    } else {
        std::vector<const platform::host_drive*> candidates;
        for (const auto* d : drives)
            for (const auto& e : parts->entries)
                if (e.number == d->partition && e.fat_or_ntfs()) candidates.push_back(d);
        // Without --partition, exactly one FAT or NTFS partition must be present.
        if (candidates.size() != 1) {
            error_line(source, candidates.empty()
                                   ? "no FAT or NTFS partition found; choose one with --partition N"
                                   : "several partitions; choose one with --partition N");
            list_partitions(*parts);
            return std::nullopt;
        }
        got = candidates.front()->letter;
    }
    // The letter is looked up again after enumeration, because the index is the drive's position
    // in app.g_drives.
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == got) return i;
    error_line(source, "not an image file or a block device");
    return std::nullopt;
}

int source_refusal_status(const AppContext& app, std::size_t index, const std::string& source) {
    platform::open_error why{};
    // Returns 1 when the drive opens. Otherwise it returns 2, and an open error of none is
    // reported as permission denied.
    if (app.host.open(app.g_drives.at(index).letter, why)) return 1;
    error_line(source, platform::open_error_text(why == platform::open_error::none
                                                     ? platform::open_error::permission_denied
                                                     : why));
    return 2;
}

}  // namespace kestrova::cli
