/*
 * Decides whether a host path may receive recovered files, and prepares it.
 * identify_scanned_source turns the opened source into a scanned_source: a block device's family
 * of device numbers, or an image file's identity plus the loop devices backed by it.
 * check_destination refuses in a fixed order (not absolute, too long, on the source, a doubled
 * trailing separator). Only after those checks does it create the missing folders, recording each
 * one it made. remove_created_folders takes that record back, innermost first.
 */
#include "recovery/destination.hpp"

#include <algorithm>
#include <unistd.h>
#include <climits>

namespace kestrova::recovery {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// One level up: "/a/b" -> "/a", "/a" -> "/".
std::string parent_of(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    // npos covers a name with no separator and 0 covers a child of the root; both give "/", so a
    // walk upward always ends at the root.
    if (cut == std::string::npos || cut == 0) return "/";
    return path.substr(0, cut);
}

bool exists(const std::string& path) {
    return platform::stat_entry(path).has_value();
}

// The nearest entry of the path, or of one of its parents, that exists.
std::optional<platform::host_entry> nearest_existing(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    // Trailing separators are dropped first, so "/a/b/" is looked up as "/a/b". After that, each
    // failed stat moves one level up, e.g. "/mnt/x/new/deep" -> "/mnt/x/new" -> "/mnt/x".
    for (;;) {
        if (auto e = platform::stat_entry(path)) return e;
        // Even the root failed to stat, so no entry is known; lies_on_source then counts the path
        // as not on the source.
        if (path.size() <= 1) return std::nullopt;
        path = parent_of(path);
    }
}

bool contains(const std::vector<std::uint64_t>& devices, std::uint64_t dev) {
    return std::find(devices.begin(), devices.end(), dev) != devices.end();
}

bool is_source_entry(const platform::host_entry& e, const scanned_source& source) {
    // The image is matched by device and inode, so any other path or hard link to the same image
    // file matches too. A block device node is matched by the device it names (rdev), not by where
    // the node itself lives.
    if (source.image && e.dev == source.image->dev && e.ino == source.image->ino) return true;
    return e.is_block_device && contains(source.devices, e.rdev);
}

destination_check refuse(destination_refusal why, std::string message, std::string_view path) {
    return {false, why, std::move(message), std::string(path), {}};
}

}  // namespace

scanned_source scanned_source::block_device(std::uint64_t rdev, const platform::host_roots& roots) {
    scanned_source s;
    s.devices = platform::block_device_family(rdev, roots);
    return s;
}

scanned_source scanned_source::image_file(file_identity file, const platform::host_roots& roots) {
    scanned_source s;
    s.image = file;
    s.devices = platform::loop_devices_backed_by(file.dev, file.ino, roots);
    return s;
}

scanned_source identify_scanned_source(const platform::file_source& source, const platform::host_roots& roots) {
    if (source.kind() == platform::source_kind::block_device) return scanned_source::block_device(source.rdev(), roots);
    return scanned_source::image_file({source.dev(), source.ino()}, roots);
}

bool lies_on_source(std::string_view path, const scanned_source& source, const platform::host_roots& roots) {
    const auto entry = nearest_existing(std::string(path));
    if (!entry) return false;
    // entry->dev is the device holding the entry's file system; when it is one of the source's
    // family, a file written there reaches the source.
    if (is_source_entry(*entry, source) || contains(source.devices, entry->dev)) return true;
    // File systems without a block device of their own (FUSE on an image) name their source in the mount table.
    for (const std::string& from : platform::mount_sources(entry->dev, roots)) {
        // Only an absolute mount source can be stat'ed as a file; names that are not paths are
        // skipped.
        if (from.empty() || from.front() != '/') continue;
        if (const auto e = platform::stat_entry(from); e && is_source_entry(*e, source)) return true;
    }
    return false;
}

destination_check check_destination(std::string_view path, const scanned_source& source,
                                    const platform::host_roots& roots) {
    // Each refusal carries the path as typed, so the front end can show it back for correction.
    if (path.empty() || path.front() != '/')
        return refuse(destination_refusal::not_absolute, message_select_path, path);
    // The host takes no longer path in one piece: refused before any folder is made.
    if (path.size() >= PATH_MAX) return refuse(destination_refusal::invalid_path, message_invalid_path, path);
    // Checked before any folder is created, so a refused path leaves nothing behind on the source.
    if (lies_on_source(path, source, roots))
        return refuse(destination_refusal::on_scanned_source, message_same_drive, path);

    std::string folder(path);
    // "/a/b/" becomes "/a/b"; "/" becomes empty, and then no folder is needed at all.
    if (is_separator(folder.back())) folder.pop_back();  // one trailing separator is allowed
    if (!folder.empty() && is_separator(folder.back()))
        return refuse(destination_refusal::invalid_path, message_invalid_path, path);

    std::vector<std::string> created;
    // Folders are built only for a path longer than the root that does not yet exist; otherwise
    // created stays empty.
    if (folder.size() > 1 && !exists(folder)) {
        std::string existing = folder;
        while (existing.size() > 1 && !exists(existing)) existing = parent_of(existing);
        // Add the missing levels back one at a time.
        std::size_t pos = existing.size();
        while (pos < folder.size()) {
            // Example: folder "/x/y/z" with "/x" existing. pos starts at 2 and the next '/' is at
            // 4, giving level "/x/y". Then no '/' is found, so the level is the whole "/x/y/z".
            std::size_t next = folder.find('/', pos + 1);
            if (next == std::string::npos) next = folder.size();
            const std::string level = folder.substr(0, next);
            pos = next;
            if (level.back() == '/') continue;  // an empty level ("a//b")
            // Each level made here is recorded so that remove_created_folders can take it back.
            if (platform::create_host_folder(level)) {
                created.push_back(level);
                continue;
            }
            // "." and ".." levels, or a folder made meanwhile, are already there.
            if (const auto e = platform::stat_entry(level); e && e->is_dir) continue;
            // The message names the level that failed. Folders created before it stay, and a
            // refusal lists none of them, since refuse returns an empty created list.
            return refuse(destination_refusal::cannot_create, message_cannot_create_directory + level, path);
        }
    }
    return {true, destination_refusal::none, {}, std::string(path), std::move(created)};
}

void remove_created_folders(const destination_check& check) {
    // rmdir fails on a folder that is not empty, and each outer created folder contains the inner
    // ones, so removal stops at the first failure.
    for (auto level = check.created.rbegin(); level != check.created.rend(); ++level)
        if (::rmdir(level->c_str()) != 0) break;
}

}  // namespace kestrova::recovery
