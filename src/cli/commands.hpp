#pragma once
#include "cli/filters.hpp"

#include <string>
#include <vector>

namespace kestrova::cli {

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_not_usable = 1;
inline constexpr int exit_error = 2;

struct drives_options {
    bool json = false;
    std::vector<std::string> sources;  // images or devices to list beside the block devices
};
struct probe_options {
    std::string source;
    std::string letter;
    int partition = 0;  // 1-based partition of a whole-disk source; 0 = the only FAT/NTFS one
    bool json = false;
};
struct scan_options {
    std::string source;
    std::string letter;
    int partition = 0;  // 1-based partition of a whole-disk source; 0 = the only FAT/NTFS one
    bool json = false;
    bool no_long_names = false;
    bool include_empty = false;
    bool quiet = false;
    // After the first scan, run the FAT second scan to its end (Ctrl-C stops it).
    bool second_scan = false;
    // After the scans, search the free clusters for files by their content; `types`
    // narrows it to these file types (--types words: jpg, pdf, zip, ...).
    bool content_search = false;
    std::vector<std::string> types;
    // scan, list and recover: which files to show or recover.
    filter_options filters;
};

int run_drives(const drives_options& options);
int run_probe(const probe_options& options);
int run_scan(const scan_options& options);
int run_list(const scan_options& options, const std::string& folder);
int run_recover(const scan_options& options, const std::string& to, const std::vector<std::string>& items,
                const std::string& report_file = {});
// The recovered bytes of one file on standard output; messages on standard error.
int run_cat(const scan_options& options, const std::string& item);

}  // namespace kestrova::cli
