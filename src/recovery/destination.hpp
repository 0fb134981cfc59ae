#pragma once
// The checks a destination folder passes before a recovery writes into it.
//
// The destination is a host path (UTF-8, "/"). In order:
//   1. it must be absolute                        -> "Please select a path."
//      and shorter than PATH_MAX                  -> "Invalid Path."
//   2. it must not lie on the scanned source      -> "You cannot save the files to the drive where they were located."
//   3. one trailing separator is allowed, not two -> "Invalid Path."
//   4. missing folders are created one level at a time, from the nearest existing
//      folder down                                -> "Could not create directory\n" + the level that failed
// Folders created before a failure stay. The results are data; the front end shows
// the message as a warning and lets the user correct the path.
//
// "Lies on the scanned source": the nearest existing entry of the path is the image
// file itself or the scanned block device, or its file system lives on a device
// through which writes reach the source (the device, its partitions, the disk it is a
// partition of, devices stacked on them, loop devices backed by the image), or is
// mounted from the image or such a device (FUSE mounts).
#include "platform/byte_source.hpp"
#include "platform/host_fs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::recovery {

inline constexpr const char* message_select_path = "Please select a path.";
inline constexpr const char* message_same_drive = "You cannot save the files to the drive where they were located.";
inline constexpr const char* message_invalid_path = "Invalid Path.";
inline constexpr const char* message_cannot_create_directory = "Could not create directory\n";

struct file_identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// What a destination must not lie on.
struct scanned_source {
    std::vector<std::uint64_t> devices;  // block devices through which a write reaches the source
    std::optional<file_identity> image;  // the scanned image file

    // A block device with device number rdev, and its family from sysfs.
    static scanned_source block_device(std::uint64_t rdev, const platform::host_roots& roots = {});
    // An image file, and the loop devices backed by it.
    static scanned_source image_file(file_identity file, const platform::host_roots& roots = {});
};

scanned_source identify_scanned_source(const platform::file_source& source, const platform::host_roots& roots = {});

enum class destination_refusal { none, not_absolute, on_scanned_source, invalid_path, cannot_create };

struct destination_check {
    bool ok = false;
    destination_refusal refusal = destination_refusal::none;
    std::string message;  // the warning (UTF-8); empty when ok
    std::string path;     // the destination as typed; the recovery's target when ok
    // The folders the check created to make the path, outermost first.
    std::vector<std::string> created;
};

// Removes the folders a check created, innermost first, as long as they are empty:
// for a run that is refused after the check.
void remove_created_folders(const destination_check& check);

// Whether the nearest existing entry of `path` lies on the source.
bool lies_on_source(std::string_view path, const scanned_source& source, const platform::host_roots& roots = {});

destination_check check_destination(std::string_view path, const scanned_source& source,
                                    const platform::host_roots& roots = {});

}  // namespace kestrova::recovery
