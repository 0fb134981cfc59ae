/*
 * Registers the filter options on a CLI11 command, validating each value while parsing. It then
 * turns the validated strings into an item_filter and applies that filter to a scan's catalogue.
 * The parsing helpers run twice: once in the validators to accept or reject the text, and once in
 * make_filter to build the values. make_filter relies on the options having passed those checks.
 */
#include "cli/filters.hpp"

#include "carve/content_search.hpp"
#include "cli/scan_session.hpp"
#include "platform/code_page.hpp"
#include "recovery/chances.hpp"
#include "recovery/ntfs_chances.hpp"

#include <CLI/CLI.hpp>

namespace kestrova::cli {

namespace {

// A CLI11 validator accepts a value when the test returns an empty string and otherwise reports
// the returned text as the error.
CLI::Validator check(std::function<std::string(std::string&)> test, const std::string& name) {
    return CLI::Validator(std::move(test), name);
}

}  // namespace

void add_filter_options(CLI::App* cmd, filter_options& o) {
    const auto size_check =
        check([](std::string& s) { return parse_size(s) ? std::string() : text_size_format; }, "SIZE");
    const auto date_check =
        check([](std::string& s) { return parse_user_time(s) ? std::string() : text_date_format; }, "DATE");
    cmd->add_option("--match", o.match,
                    "Only files whose path matches GLOB (case-insensitive; * ? [..] within a name, ** across "
                    "folders; without / the name alone is matched)")
        ->type_name("GLOB")
        ->check(check(
            [](std::string& s) {
                std::string why;
                return glob_pattern::parse(s, &why) ? std::string() : "a bad pattern: " + why;
            },
            "GLOB"));
    cmd->add_option("--min-size", o.min_size, "Only files of at least SIZE bytes (K, M, G suffixes: 1024 based)")
        ->check(size_check);
    cmd->add_option("--max-size", o.max_size, "Only files of at most SIZE bytes")->check(size_check);
    cmd->add_option("--chance", o.chances, "Only files with these recovery chances: perfect, good, fair, none, empty")
        ->type_name("WORD")
        ->delimiter(',')
        ->check(check(
            [](std::string& s) {
                // The validator takes the value by reference, so lowering its case here also
                // lowers what is stored in o.chances: "Good,FAIR" becomes the two entries good and
                // fair.
                for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return known_chance_word(s) ? std::string() : "a chance is perfect, good, fair, none or empty";
            },
            "WORD"));
    cmd->add_option("--modified-after", o.modified_after,
                    "Only files modified at or after DATE (as the volume records it: UTC on NTFS, local time on FAT)")
        ->check(date_check);
    cmd->add_option("--modified-before", o.modified_before, "Only files modified before DATE")->check(date_check);
}

item_filter make_filter(const filter_options& o) {
    item_filter f;
    // Each empty text leaves its part of the filter unset; the chance words are copied as they
    // are, already in lower case.
    if (!o.match.empty()) f.match = glob_pattern::parse(o.match);
    if (!o.min_size.empty()) f.min_size = parse_size(o.min_size);
    if (!o.max_size.empty()) f.max_size = parse_size(o.max_size);
    f.chances = o.chances;
    if (!o.modified_after.empty()) f.modified_after = parse_user_time(o.modified_after);
    if (!o.modified_before.empty()) f.modified_before = parse_user_time(o.modified_before);
    return f;
}

std::vector<bool> select_in_scan(scan_session& s, const item_filter& filter) {
    // An inactive filter gives an empty vector instead of a selection.
    if (!filter.active()) return {};
    CUdxDoc& doc = *s.doc;
    const CDriveRecord& drive = s.app.g_drives[s.index];
    // One ChanceEvaluation is shared by every record's chance test through the reference capture
    // below.
    recovery::ChanceEvaluation eval(*s.ui);
    return select_items(
        *doc.catalogue, filter,
        [&](std::size_t, const CCatalogueRecord& r) -> std::string {
            // The order of these tests matters. A file found by content gets its chance from the
            // content search even on an NTFS drive. An in-use NTFS record on a drive not named
            // NTFS counts as good, and only the remaining records get the FAT evaluation.
            if (r.kind == kind_found_by_content) return found_file_chance(doc, r);
            if (drive.fs_name == "NTFS") return recovery::ntfs_chance_text({doc, doc, doc}, r, eval);
            if (r.kind == kind_ntfs_file_in_use) return recovery::chance_good;
            return recovery::fat_chance_text(r, drive);
        },
        [](const CCatalogueRecord& r) { return shown_name(r); });  // the real name where one is kept
}

}  // namespace kestrova::cli
