#pragma once
// The rows of the deleted-file list for one folder, and paths inside the scanned
// volume as the tree shows them.
#include "scan/udx_doc.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct FolderRow {
    std::size_t index = 0;  // catalogue index (the row's item data)
    std::string name;       // ANSI
    int image = 0;
    std::string start;      // column 3: start cluster or sector, empty for a lost folder at depth 1
};

// Column headings for a drive's file system.
std::vector<std::string> list_columns(const std::string& fs_name);

// The rows of folder `folder` (catalogue index) of drive `drive_index`.
// second_scan_started: the FAT worker has started the second scan.
std::vector<FolderRow> folder_rows(const CUdxDoc& doc, std::size_t drive_index, std::size_t folder,
                                   bool second_scan_started = false);

// The catalogue index of a path inside the volume ("Docs/old/Report.txt", UTF-8,
// "/" separators); "" or "/" is the root (0). Names compare as the tree shows them.
std::optional<std::size_t> find_item(const CUdxDoc& doc, const std::string& utf8_path);

}  // namespace kestrova
