#pragma once
// Output names: the name a recovered file or folder gets in its target folder.
//
// A file keeps its catalogue name (a leading "?" of a deleted FAT name becomes "_")
// unless that name exists or cannot be created. An existing name that an earlier
// sibling with the same name explains gets a numbered name ("report_1.final.doc");
// otherwise it is a name conflict (bit 10). A name the target refuses falls back to
// "ZOV_0001" + its extension (bit 21) or to its base + ".ZOV" (bit 22). Counters run
// to 9999; past that there is no usable name (bit 16). Folders reuse an existing
// folder of their name, or take "_1" to "_999" when a same-named earlier sibling
// folder explains the existing one.
//
// Names are ANSI byte strings; comparisons are exact or on the upper case of both
// names, over at most their first 2000 characters. A record that keeps its real
// Unicode name (its ANSI name lost characters) is named by that name in UTF-8
// instead, under the same rules: numbered and default names keep their forms
// ("名前_1.txt", "ZOV_0001.txt"), cuts fall on character boundaries, and the host's
// name rules (no "/", NUL, "." or "..") apply as to any name.
//
// On Linux a name takes at most 255 bytes of UTF-8, and a long FAT or NTFS name can
// take more: such a name is cut at a character boundary, keeping its extension,
// before these rules see it, so that two names that become the same fall into the
// numbered names. A folder whose name the host refuses as a name (one that can never
// be created, such as ".." or a name too long for the file system) takes the default
// folder names "ZOV_0001" and on (bit 21) instead of ending the run; when none is
// left, the folder is passed over with bit 16.
#include "catalogue/catalogue.hpp"
#include "platform/host_fs.hpp"
#include "recovery/outcome.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::recovery {

inline constexpr std::size_t name_compare_limit = 2000;
inline constexpr unsigned last_file_counter = 9999;
inline constexpr unsigned last_folder_counter = 999;
inline constexpr const char* default_extension = ".ZOV";

// Windows-1252 upper case (ASCII letters, the accented letters, š œ ž ÿ).
std::string ansi_upper(std::string_view name);
// Equal exactly, or after both are upper-cased, over at most the first 2000 characters.
bool same_name(std::string_view a, std::string_view b);
// The record as the naming rules see it: a row for a named stream ("mult1.dat:ADS")
// is written as "mult1.dat_ADS"; other records are unchanged.
CCatalogueRecord output_record(const CCatalogueRecord& r);

// The name a catalogue name is written under: a leading "?" becomes "_".
std::string output_form(std::string_view catalogue_name);
// The name cut to what one level of a host path takes (platform::host_name_limit
// bytes of UTF-8), at a character boundary; the extension from the last "." is kept
// when it leaves room for the rest. Names that fit are unchanged.
std::string host_sized(std::string_view name);

// What the naming rules ask of the target. The host implementation calls host_fs;
// tests substitute targets that behave like other file systems.
class target_folder {
public:
    virtual ~target_folder() = default;
    virtual bool exists(const platform::host_path& p) = 0;        // can be opened for reading
    virtual bool creatable(const platform::host_path& p) = 0;     // created and deleted at once
    virtual bool entry_exists(const platform::host_path& p) = 0;  // any directory entry of that name
    virtual platform::create_status create_folder(const platform::host_path& p) = 0;
};

class host_target final : public target_folder {
public:
    bool exists(const platform::host_path& p) override { return platform::path_exists(p); }
    bool creatable(const platform::host_path& p) override { return platform::path_creatable(p); }
    bool entry_exists(const platform::host_path& p) override { return platform::entry_exists(p); }
    platform::create_status create_folder(const platform::host_path& p) override { return platform::make_folder(p); }
};

// The process's host target.
target_folder& host_target_folder();

struct output_name {
    std::optional<platform::host_path> path;  // the output path; empty when no file is to be written
    // No path: outcome_name_conflict or outcome_no_usable_name. With a path: 0,
    // outcome_default_name or outcome_default_extension, to be ORed into the write outcome.
    outcome_word outcome = 0;
    bool operator==(const output_name&) const = default;
};

// The output name of the file `file` (a copy of catalogue record `index`) in `folder`.
// The earlier siblings are the records before `index` that have exactly file.depth.
output_name choose_output_name(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& file,
                               const platform::host_path& folder, target_folder& target = host_target_folder());

struct folder_target {
    std::optional<platform::host_path> path;  // the folder's own target: created, or an existing one reused
    // No path: outcome_cannot_create_folder (ends the run) or outcome_no_usable_name
    // (the folder is passed over). With a path: 0, or outcome_default_name.
    outcome_word outcome = 0;
    bool operator==(const folder_target&) const = default;
};

// The target of folder `folder` (a copy of catalogue record `index`, not the root)
// below `parent`: creates it when no entry of its name exists there. When one exists
// and a same-named earlier sibling folder explains it (records before `index` while
// their depth is not below folder.depth; folder kinds at exactly folder.depth), the
// first free name of "<name>_1" to "<name>_999" is created instead; otherwise, or
// when all 999 exist, the existing folder is reused. When the host refuses the name
// itself, the first free name of "ZOV_0001" to "ZOV_9999" is created.
folder_target choose_folder_target(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& folder,
                                   const platform::host_path& parent, target_folder& target = host_target_folder());

}  // namespace kestrova::recovery
