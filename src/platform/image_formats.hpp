#pragma once
// Disk images in container formats, read through Debian's libraries: EWF (E01/Ex01,
// split segments .E01, .E02, ... found from the first) with libewf, VHD and VHDX with
// libvhdi, VMDK with libvmdk, QCOW2 with libqcow. Each opens read-only and becomes a
// byte source of the disk it holds, so partitions and volumes inside read as from a
// raw image. Formats are told by their signatures, never by the file name.
// A chunk of an EWF image that fails its checksum reads as a failed read. VHD, VHDX,
// VMDK and QCOW2 keep no checksums of their data: their libraries fail a read only
// when they cannot find or decompress it.
#include "platform/byte_source.hpp"

#include <memory>
#include <string>

namespace kestrova::platform {

enum class image_format { raw, ewf, vhdi, vmdk, qcow };

// "raw", "EWF", "VHD/VHDX", "VMDK", "QCOW".
const char* image_format_name(image_format f);

// The container format of the regular file at path by its signature; raw for
// anything else (plain images, block devices, files that cannot be read).
image_format detect_image_format(const std::string& path);

// Opens a source the user named: a container image through its library, anything
// else as a file_source. nullptr with err set on failure: image_unreadable when the
// format was recognised but the image cannot be opened (damaged, a segment or extent
// file missing), image_unsupported for what these libraries read only with more
// than the file (a differencing image, a backing file, encryption, extents outside
// the image's folder).
std::shared_ptr<byte_source> open_source(const std::string& path, open_error& err);

}  // namespace kestrova::platform
