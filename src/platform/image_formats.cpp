/*
 * Opens container disk images through their libraries and makes each one a byte_source of the disk
 * it holds. open_source first opens the path as a file_source and returns it unchanged unless its
 * kind is image_file and a signature names a container. Otherwise it hands the path to the
 * matching open_ function, which builds an image_reader subclass that owns the library handle and
 * records the media size. image_source then pairs that reader with the file and turns each read_at
 * into a locked loop of reader reads. Each open_ function sets err to image_unreadable first and
 * overrides it only for refused features, and open_source clears it on success.
 */
#include "platform/image_formats.hpp"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrova::platform {

namespace {

// The libraries' error objects are only freed: their texts name library internals.
template <class E, void (*Free)(E**)>
struct error_slot {
    E* e = nullptr;
    ~error_slot() {
        if (e) Free(&e);
    }
    // Taking the address frees any error left by an earlier call, so one slot can serve several
    // library calls in a row without leaking, and the destructor frees whatever the last call
    // left.
    E** operator&() {
        if (e) Free(&e);
        return &e;
    }
};
using ewf_error = error_slot<libewf_error_t, libewf_error_free>;
using vhdi_error = error_slot<libvhdi_error_t, libvhdi_error_free>;
using vmdk_error = error_slot<libvmdk_error_t, libvmdk_error_free>;
using qcow_error = error_slot<libqcow_error_t, libqcow_error_free>;

// One opened image: its media size and a positioned read that the library serves.
struct image_reader {
    virtual ~image_reader() = default;
    // Set by the open_ function from the library's report; image_source bounds every read by it.
    std::uint64_t media_size = 0;
    // Bytes read at offset (fewer at the end), or -1.
    virtual long long read(std::uint64_t offset, std::byte* out, std::size_t n) = 0;
};

// EWF keeps a checksum per chunk. The library hands out a chunk that fails it (as read,
// or zeroed) and only notes the chunk's sectors in its list of checksum errors: a read
// that touches a listed range is a failed read, not data.
struct ewf_reader final : image_reader {
    libewf_handle_t* h = nullptr;
    // Replaced at open by the image's own sector size unless that is reported as 0, so the
    // divisions in fails_checksum never divide by zero.
    std::uint64_t bytes_per_sector = 512;
    ~ewf_reader() override {
        ewf_error e;
        if (h) {
            libewf_handle_close(h, &e);
            libewf_handle_free(&h, &e);
        }
    }
    long long read(std::uint64_t offset, std::byte* out, std::size_t n) override {
        ewf_error e;
        const long long got = libewf_handle_read_random(h, out, n, static_cast<off64_t>(offset), &e);
        // Only the bytes actually returned are checked, so a short read near the end tests just
        // the sectors it covers.
        if (got > 0 && fails_checksum(offset, static_cast<std::uint64_t>(got))) return -1;
        return got;
    }
    // Any failure to query the error list counts as a checksum failure. The read covers sectors
    // from first up to end (exclusive, rounded up) and fails when a listed run [start, start +
    // sectors) meets it. For example, offset 1000 and n 100 at 512-byte sectors give first 1 and
    // end (1100 + 511) / 512 = 3; a listed run at sector 2 of 1 sector meets 2 < 3 and 1 < 3, so
    // the read fails.
    bool fails_checksum(std::uint64_t offset, std::uint64_t n) {
        ewf_error e;
        std::uint32_t count = 0;
        if (libewf_handle_get_number_of_checksum_errors(h, &count, &e) != 1) return true;
        const std::uint64_t first = offset / bytes_per_sector;
        const std::uint64_t end = (offset + n + bytes_per_sector - 1) / bytes_per_sector;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t start = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(h, i, &start, &sectors, &e) != 1) return true;
            if (start < end && first < start + sectors) return true;
        }
        return false;
    }
};

struct vhdi_reader final : image_reader {
    libvhdi_file_t* f = nullptr;
    ~vhdi_reader() override {
        vhdi_error e;
        if (f) {
            libvhdi_file_close(f, &e);
            libvhdi_file_free(&f, &e);
        }
    }
    long long read(std::uint64_t offset, std::byte* out, std::size_t n) override {
        vhdi_error e;
        return libvhdi_file_read_buffer_at_offset(f, out, n, static_cast<off64_t>(offset), &e);
    }
};

struct vmdk_reader final : image_reader {
    libvmdk_handle_t* h = nullptr;
    ~vmdk_reader() override {
        vmdk_error e;
        if (h) {
            libvmdk_handle_close(h, &e);
            libvmdk_handle_free(&h, &e);
        }
    }
    long long read(std::uint64_t offset, std::byte* out, std::size_t n) override {
        vmdk_error e;
        return libvmdk_handle_read_buffer_at_offset(h, out, n, static_cast<off64_t>(offset), &e);
    }
};

struct qcow_reader final : image_reader {
    libqcow_file_t* f = nullptr;
    ~qcow_reader() override {
        qcow_error e;
        if (f) {
            libqcow_file_close(f, &e);
            libqcow_file_free(&f, &e);
        }
    }
    long long read(std::uint64_t offset, std::byte* out, std::size_t n) override {
        qcow_error e;
        return libqcow_file_read_buffer_at_offset(f, out, n, static_cast<off64_t>(offset), &e);
    }
};

// The image through its library. Reads are serialised: the handles keep a position
// and caches of their own.
class image_source final : public byte_source {
public:
    image_source(std::shared_ptr<file_source> file, std::unique_ptr<image_reader> reader)
        : file_(std::move(file)), reader_(std::move(reader)) {}
    source_kind kind() const override { return source_kind::image_file; }
    std::uint64_t size() const override { return reader_->media_size; }
    std::uint32_t device_sector_size() const override { return 0; }
    const file_source* backing_file() const override { return file_.get(); }
    bool read_at(std::uint64_t offset, std::span<std::byte> out) const override {
        // Testing offset > size first and then comparing against size - offset keeps offset +
        // length from wrapping; a request past the media end fails as a whole instead of returning
        // part.
        if (offset > size() || out.size() > size() - offset) return false;
        // One lock covers the whole loop, so concurrent read_at calls cannot interleave their
        // pieces on the shared handle.
        const std::lock_guard lock(mutex_);
        std::size_t done = 0;
        while (done < out.size()) {
            const long long got = reader_->read(offset + done, out.data() + done, out.size() - done);
            // A zero return makes no progress, so it ends the read as a failure instead of looping
            // forever; the -1 from ewf_reader's checksum test ends it the same way.
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    std::shared_ptr<file_source> file_;  // the image's (first) file, for the destination checks
    // Mutable so that the const read_at can lock it.
    mutable std::mutex mutex_;
    std::unique_ptr<image_reader> reader_;
};

std::unique_ptr<image_reader> open_ewf(const std::string& path, open_error& err) {
    // Set before any step so that each early return below reports an unreadable image.
    err = open_error::image_unreadable;
    ewf_error e;
    char** names = nullptr;
    int count = 0;
    // Globbing from the given path collects the set's segment file names for the open below.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1) return nullptr;
    auto r = std::make_unique<ewf_reader>();
    const bool opened =
        libewf_handle_initialize(&r->h, &e) == 1 && libewf_handle_open(r->h, names, count, LIBEWF_OPEN_READ, &e) == 1;
    // The name list is freed right after the open whether or not it succeeded; a failed open is
    // caught by the test below.
    libewf_glob_free(names, count, &e);
    // The segments are found from the first, up to the first one missing; the last one
    // found then lacks the end of the set, which the library reports as corruption.
    size64_t size = 0;
    std::uint32_t sector_bytes = 0;
    // Any nonzero result from the corruption query refuses the image, a query error included, so a
    // set found only in part is never served as a disk.
    if (!opened || libewf_handle_segment_files_corrupted(r->h, &e) != 0 ||
        libewf_handle_get_media_size(r->h, &size, &e) != 1 ||
        libewf_handle_get_bytes_per_sector(r->h, &sector_bytes, &e) != 1)
        return nullptr;
    r->media_size = size;
    if (sector_bytes != 0) r->bytes_per_sector = sector_bytes;
    return r;
}

std::unique_ptr<image_reader> open_vhdi(const std::string& path, open_error& err) {
    err = open_error::image_unreadable;
    vhdi_error e;
    auto r = std::make_unique<vhdi_reader>();
    if (libvhdi_file_initialize(&r->f, &e) != 1 || libvhdi_file_open(r->f, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1)
        return nullptr;
    std::uint32_t type = 0;
    if (libvhdi_file_get_disk_type(r->f, &type, &e) != 1) return nullptr;
    // A differential image needs a parent image besides this file, so it is refused as unsupported
    // rather than unreadable.
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
        err = open_error::image_unsupported;
        return nullptr;
    }
    size64_t size = 0;
    if (libvhdi_file_get_media_size(r->f, &size, &e) != 1) return nullptr;
    r->media_size = size;
    return r;
}

// Extent files must lie beside the descriptor: a descriptor names them by path, and
// a crafted one could otherwise make us read any file or device.
bool extents_beside_descriptor(libvmdk_handle_t* h) {
    vmdk_error e;
    int n = 0;
    if (libvmdk_handle_get_number_of_extents(h, &n, &e) != 1) return false;
    for (int i = 0; i < n; ++i) {
        libvmdk_extent_descriptor_t* d = nullptr;
        if (libvmdk_handle_get_extent_descriptor(h, i, &d, &e) != 1) return false;
        std::size_t size = 0;
        std::string name;
        if (libvmdk_extent_descriptor_get_utf8_filename_size(d, &size, &e) == 1 && size > 0) {
            // The buffer takes the reported filename size as given; name keeps the text up to its
            // first null byte.
            std::vector<std::uint8_t> text(size);
            if (libvmdk_extent_descriptor_get_utf8_filename(d, text.data(), size, &e) == 1)
                name.assign(reinterpret_cast<const char*>(text.data()));
        }
        libvmdk_extent_descriptor_free(&d, &e);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    }
    return true;
}

std::unique_ptr<image_reader> open_vmdk(const std::string& path, open_error& err) {
    err = open_error::image_unreadable;
    vmdk_error e;
    auto r = std::make_unique<vmdk_reader>();
    if (libvmdk_handle_initialize(&r->h, &e) != 1 ||
        libvmdk_handle_open(r->h, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1)
        return nullptr;
    std::uint32_t parent = 0;
    // Any parent content identifier other than 0xFFFFFFFFu refuses the image as unsupported; if
    // the query itself fails, the image is not refused here.
    if (libvmdk_handle_get_parent_content_identifier(r->h, &parent, &e) == 1 && parent != 0xFFFFFFFFu) {
        err = open_error::image_unsupported;
        return nullptr;
    }
    if (!extents_beside_descriptor(r->h)) {
        err = open_error::image_unsupported;
        return nullptr;
    }
    // Extent data files are opened only after their names passed the check above, so no file named
    // by the descriptor is opened before it is vetted.
    if (libvmdk_handle_open_extent_data_files(r->h, &e) != 1) return nullptr;
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(r->h, &size, &e) != 1) return nullptr;
    r->media_size = size;
    return r;
}

std::unique_ptr<image_reader> open_qcow(const std::string& path, open_error& err) {
    err = open_error::image_unreadable;
    qcow_error e;
    auto r = std::make_unique<qcow_reader>();
    if (libqcow_file_initialize(&r->f, &e) != 1 || libqcow_file_open(r->f, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1)
        return nullptr;
    std::size_t backing = 0;
    std::uint32_t encryption = 0;
    // A backing filename size above 1 or any nonzero encryption method refuses the image; a failed
    // query of either is not taken as a refusal.
    if ((libqcow_file_get_utf8_backing_filename_size(r->f, &backing, &e) == 1 && backing > 1) ||
        (libqcow_file_get_encryption_method(r->f, &encryption, &e) == 1 && encryption != 0)) {
        err = open_error::image_unsupported;
        return nullptr;
    }
    size64_t size = 0;
    if (libqcow_file_get_media_size(r->f, &size, &e) != 1) return nullptr;
    r->media_size = size;
    return r;
}

}  // namespace

const char* image_format_name(image_format f) {
    switch (f) {
        case image_format::raw:
            return "raw";
        case image_format::ewf:
            return "EWF";
        case image_format::vhdi:
            return "VHD/VHDX";
        case image_format::vmdk:
            return "VMDK";
        case image_format::qcow:
            return "QCOW";
    }
    // Reached only for values outside the enumerators, which the switch does not match.
    return "raw";
}

image_format detect_image_format(const std::string& path) {
    struct stat st {};
    // A path that cannot be stat'ed, or that is not a regular file such as a block device, is raw
    // without any signature check.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return image_format::raw;
    const char* p = path.c_str();
    {
        // Signatures are tried in the order EWF, QCOW, VHD/VHDX, VMDK and the first match wins;
        // each check gets its own error slot in its own scope.
        ewf_error e;
        if (libewf_check_file_signature(p, &e) == 1) return image_format::ewf;
    }
    {
        qcow_error e;
        if (libqcow_check_file_signature(p, &e) == 1) return image_format::qcow;
    }
    {
        vhdi_error e;
        if (libvhdi_check_file_signature(p, &e) == 1) return image_format::vhdi;
    }
    {
        vmdk_error e;
        if (libvmdk_check_file_signature(p, &e) == 1) return image_format::vmdk;
    }
    return image_format::raw;
}

std::shared_ptr<byte_source> open_source(const std::string& path, open_error& err) {
    auto file = file_source::open(path, err);
    // A failed open returns nullptr with err already set by file_source::open, and a source of any
    // kind other than image_file is returned as it is.
    if (!file || file->kind() != source_kind::image_file) return file;
    std::unique_ptr<image_reader> reader;
    switch (detect_image_format(path)) {
        case image_format::raw:
            return file;
        case image_format::ewf:
            reader = open_ewf(path, err);
            break;
        case image_format::vhdi:
            reader = open_vhdi(path, err);
            break;
        case image_format::vmdk:
            reader = open_vmdk(path, err);
            break;
        case image_format::qcow:
            reader = open_qcow(path, err);
            break;
    }
    // err still holds what the open_ function set, either image_unreadable or image_unsupported.
    if (!reader) return nullptr;
    err = open_error::none;
    // The file_source stays alive inside image_source so that backing_file can hand it out.
    return std::make_shared<image_source>(std::move(file), std::move(reader));
}

}  // namespace kestrova::platform
