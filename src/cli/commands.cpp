/*
 * Implements the drives and probe commands, each on its own AppContext. run_drives discovers block
 * devices, attaches each named source, enumerates the drives and prints them as a JSON list or one
 * text line per drive. run_probe attaches one source, optionally chosen by letter and partition,
 * and checks the drive for a scan. It reports the result with the drive record, the partition
 * table when the source had one, and the MFT geometry on NTFS. Its return value is the exit
 * status.
 */
#include "cli/commands.hpp"

#include "cli/drive_json.hpp"
#include "cli/source.hpp"
#include "platform/code_page.hpp"
#include "scan/drive_check.hpp"
#include "volume/drive_discovery.hpp"

#include <cctype>
#include <iostream>

namespace kestrova::cli {

namespace {

// One object per partition table entry, in the table's order; the entry's number is written as
// "index" and its container flag as "extended".
nlohmann::ordered_json partitions_json(const platform::partition_table& table) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : table.entries) {
        nlohmann::ordered_json p;
        p["index"] = e.number;
        p["start"] = e.start;
        p["length"] = e.length;
        p["type"] = e.type;
        p["name"] = e.name;
        p["extended"] = e.container;
        // An empty file system name or note becomes JSON null rather than an empty string.
        p["fs_name"] = e.fs_name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.fs_name);
        p["note"] = e.note.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.note);
        list.push_back(std::move(p));
    }
    return list;
}

}  // namespace

int run_drives(const drives_options& options) {
    AppContext app;
    app.host.discover_block_devices();
    // Named sources after the block devices; a whole disk gives one drive per partition.
    for (const std::string& source : options.sources) {
        platform::open_error err{};
        // A nonzero return means the source was added. On zero, the first failing source ends the
        // command with exit_error. The message names the open error or, when the error stayed
        // none, the lack of a free drive letter.
        if (app.host.add_source(source, 0, err) != 0) continue;
        std::cerr << "kestrova-cli: " << source << ": "
                  << (err != platform::open_error::none ? platform::open_error_text(err) : "no drive letter is left")
                  << '\n';
        return exit_error;
    }
    enumerate_drives(app);
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& d : app.g_drives) list.push_back(drive_record_json(d));
        std::cout << list.dump(2) << '\n';
        return exit_ok;
    }
    // The text form converts the ANSI names to UTF-8 and writes "-" where no file system name is
    // known.
    if (app.g_drives.empty()) std::cout << "No drives found.\n";
    for (const auto& d : app.g_drives) {
        std::cout << d.letter << ":  type " << d.drive_type << "  media " << d.media_kind << "  "
                  << (d.fs_name.empty() ? std::string("-") : platform::ansi_to_utf8(d.fs_name)) << "  "
                  << platform::ansi_to_utf8(d.display_name) << '\n';
    }
    return exit_ok;
}

int run_probe(const probe_options& options) {
    AppContext app;
    const platform::partition_table* table = nullptr;
    auto index = attach_source(app, options.source, options.letter, options.partition, &table);
    if (!index) {
        // The partitions are shown all the same: they are what the user chooses from.
        if (table && options.json) {
            nlohmann::ordered_json j;
            j["source"] = options.source;
            j["partition_table"] = table->scheme;
            j["partitions"] = partitions_json(*table);
            std::cout << j.dump(2) << '\n';
        }
        return exit_error;
    }
    const char letter = app.g_drives[*index].letter;
    const drive_check_result check = check_drive_for_scan(app, *index);
    // The record is looked up after the check, so it shows the drive as check_drive_for_scan
    // leaves it.
    const CDriveRecord& drive = app.g_drives[*index];

    // A probe_result of 2 replaces the usable/not-usable status with whatever
    // source_refusal_status gives for this source.
    int status = check.usable ? exit_ok : exit_not_usable;
    if (check.probe_result == 2) status = source_refusal_status(app, *index, options.source);

    if (options.json) {
        nlohmann::ordered_json j;
        j["source"] = options.source;
        j["letter"] = std::string(1, letter);
        j["result"] = check.probe_result;
        j["usable"] = check.usable;
        j["message"] = check.message.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(platform::ansi_to_utf8(check.message));
        j["drive"] = drive_record_json(drive);
        if (table) {
            j["partition"] = app.host.find(letter)->partition;
            j["partition_table"] = table->scheme;
            j["partitions"] = partitions_json(*table);
        }
        if (drive.fs_name == "NTFS") {
            j["mft_record_size"] = app.mft_record_size;
            j["mft_start_cluster"] = app.mft_start_cluster;
        }
        std::cout << j.dump(2) << '\n';
    } else {
        if (!check.message.empty()) std::cout << platform::ansi_to_utf8(check.message) << '\n';
        std::cout << "result: " << check.probe_result << '\n';
        print_drive_record(std::cout, drive);
        if (drive.fs_name == "NTFS") {
            std::cout << "mft_record_size: " << app.mft_record_size << '\n';
            std::cout << "mft_start_cluster: " << app.mft_start_cluster << '\n';
        }
    }
    return status;
}

}  // namespace kestrova::cli
