/*
 * Keeps a table of host drives, each a letter bound to a block device, an image file, one
 * partition of either, or a memory source. Drives enter from a sysfs scan, from a path (split into
 * one drive per partition when a partition table is found) or from memory. insert_sorted keeps
 * drives_ in letter order, and next_free_letter hands out the lowest free letter. Queries by
 * letter or root path go through find and open. open reopens the path or reuses a held container
 * source, and wraps partition drives in a window_source.
 */
#include "platform/drive_table.hpp"

#include "platform/image_formats.hpp"
#include "platform/le_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kestrova::platform {

namespace fs = std::filesystem;

// Only the exact byte count of a standard floppy format matches; e.g. 1474560 = 80 tracks × 2
// heads × 18 sectors × 512 bytes. An image even one byte longer is media_unknown.
media_type floppy_media_for_size(std::uint64_t bytes) {
    switch (bytes) {
    case 1474560: return media_f3_1pt44_512;
    case 2949120: return media_f3_2pt88_512;
    case 737280: return media_f3_720_512;
    case 1228800: return media_f5_1pt2_512;
    case 368640: return media_f5_360_512;
    case 327680: return media_f5_320_512;
    case 184320: return media_f5_180_512;
    case 163840: return media_f5_160_512;
    default: return media_unknown;
    }
}

// v & (v - 1) clears the lowest set bit, so the result is zero only for powers of two.
static bool power_of_two_in(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
    return v >= lo && v <= hi && (v & (v - 1)) == 0;
}

// Reads BIOS parameter block fields by byte offset (11 bytes per sector, 13 sectors per cluster)
// and needs the whole first 512 bytes. Returns nullopt for anything that is neither NTFS nor a
// consistent FAT layout.
std::optional<volume_information> recognise_volume(std::span<const std::byte> sector0) {
    le_reader r(sector0);
    if (!r.fits(0, 512)) return std::nullopt;
    const std::uint32_t bps = r.u16_or(11);
    const std::uint32_t spc = r.u8_or(13);
    if (!power_of_two_in(bps, 512, 4096)) return std::nullopt;

    // The NTFS path checks only that sectors per cluster is nonzero, since an encoded negative
    // value is not a power of two. The 64-bit field at 40 is the sector count and must be nonzero.
    if (r.matches(3, "NTFS    ")) {
        // Cluster sizes above 64 KiB are written as a negative power of two.
        if (spc == 0 || r.u64_or(40) == 0) return std::nullopt;
        volume_information vi;
        vi.fs_name = "NTFS";
        vi.serial = r.u32_or(72);
        vi.fs_flags = 0x000700FF;
        return vi;
    }

    // From here on it is FAT: the cluster factor must be a power of two from 1 to 128.
    if (!power_of_two_in(spc, 1, 128)) return std::nullopt;
    const std::uint32_t reserved = r.u16_or(14);
    const std::uint32_t fats = r.u8_or(16);
    const std::uint32_t root_entries = r.u16_or(17);
    const std::uint32_t total16 = r.u16_or(19);
    const std::uint32_t media = r.u8_or(21);
    const std::uint32_t fat16_size = r.u16_or(22);
    const std::uint32_t total32 = r.u32_or(32);
    const std::uint32_t fat32_size = r.u32_or(36);
    // The media byte must be 0xF0 or 0xF8 to 0xFF.
    if (reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) return std::nullopt;
    if (total16 == 0 && total32 == 0) return std::nullopt;

    volume_information vi;
    vi.fs_flags = 0x00000006;  // case-preserved names, Unicode on disk
    // FAT32 has no 16-bit FAT size and no fixed root directory but a 32-bit FAT size. FAT12 and
    // FAT16 both report "FAT". A mix of the two layouts is refused.
    if (fat16_size == 0 && root_entries == 0 && fat32_size != 0) {
        vi.fs_name = "FAT32";
        vi.serial = r.u32_or(67);
    } else if (fat16_size != 0 && root_entries != 0) {
        vi.fs_name = "FAT";
        vi.serial = r.u32_or(39);
    } else {
        return std::nullopt;
    }
    return vi;
}

// ---- sysfs discovery -------------------------------------------------------

static std::string read_first_line(const fs::path& p) {
    // A missing or unreadable attribute yields an empty string. Surrounding whitespace is trimmed
    // so sysfs values compare as plain text.
    std::ifstream in(p);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t lead = 0;
    while (lead < line.size() && std::isspace(static_cast<unsigned char>(line[lead]))) ++lead;
    return line.substr(lead);
}

// Device-name order with numbers compared by value: sda2 before sda10.
static bool natural_less(const std::string& a, const std::string& b) {
    // Digit runs are compared by value after stripping leading zeros: a longer stripped run is
    // larger, so "2" < "10" gives sda2 before sda10. Runs such as "02" and "2" count as equal and
    // the scan goes on.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i2 = i, j2 = j;
            while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
            while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
            std::string na = a.substr(i, i2 - i), nb = b.substr(j, j2 - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one side runs out, the one with fewer characters left is smaller; equal names give
    // false.
    return a.size() - i < b.size() - j;
}

namespace {
// One device found in the scan, kept until all are sorted so that letters follow name order.
struct found_device {
    std::string name;
    std::string model;
    bool removable = false;
    bool floppy = false;
};
}  // namespace

void drive_table::discover_block_devices(const std::string& sysfs_root, const std::string& dev_root) {
    std::error_code ec;
    std::vector<found_device> found;
    // The error_code overload means a missing sysfs_root simply yields no drives.
    for (const auto& entry : fs::directory_iterator(sysfs_root, ec)) {
        const std::string name = entry.path().filename().string();
        // Name prefixes are tested with rfind(..., 0), which matches only at position 0.
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("sr", 0) == 0) continue;
        const fs::path& dir = entry.path();
        const std::string size = read_first_line(dir / "size");
        // Devices with an unreadable, empty or zero size (no medium) are skipped.
        if (size.empty() || size == "0") continue;
        const bool is_partition = fs::exists(dir / "partition", ec);
        fs::path disk_dir = dir;
        if (is_partition) {
            // The real location of a partition's directory lies under its disk's directory; if it
            // cannot be resolved, dir/.. is used instead.
            disk_dir = fs::canonical(dir, ec).parent_path();
            if (ec) disk_dir = dir / "..";
        } else {
            // A whole disk is listed only when it has no partitions of its own.
            bool has_partitions = false;
            for (const auto& sub : fs::directory_iterator(fs::canonical(dir, ec), ec))
                if (sub.is_directory(ec) && fs::exists(sub.path() / "partition", ec)) has_partitions = true;
            if (has_partitions) continue;
        }
        found_device d;
        d.name = name;
        // Model and removable come from the disk directory, so partitions inherit their disk's
        // attributes.
        d.model = read_first_line(disk_dir / "device" / "model");
        d.removable = read_first_line(disk_dir / "removable") == "1";
        d.floppy = name.rfind("fd", 0) == 0;
        found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return natural_less(a.name, b.name); });
    for (const auto& d : found) {
        const std::string path = (fs::path(dev_root) / d.name).string();
        bool known = false;
        // Paths already in the table are skipped, so a repeated scan adds only new devices.
        for (const auto& have : drives_) known = known || have.path == path;
        if (known) continue;
        char letter = next_free_letter(d.floppy);
        // When the letters run out, every remaining device is dropped.
        if (letter == 0) break;
        host_drive h;
        h.letter = letter;
        h.path = path;
        h.floppy = d.floppy;
        h.drive_type = (d.floppy || d.removable) ? drive_type_removable : drive_type_fixed;
        h.display_name = (d.model.empty() ? d.name : d.model + " " + d.name) + " (" + letter + ":)";
        insert_sorted(std::move(h));
    }
}

// Floppies may take any letter from A, other drives start at C. Returns 0 when every eligible
// letter is taken.
char drive_table::next_free_letter(bool floppy) const {
    for (char c = floppy ? 'A' : 'C'; c <= 'Z'; ++c)
        if (!find(c)) return c;
    return 0;
}

void drive_table::insert_sorted(host_drive d) {
    // Inserts before the first greater letter, which keeps drives_ ordered; a duplicate letter
    // would land after its twin.
    auto at = std::find_if(drives_.begin(), drives_.end(), [&](const host_drive& h) { return h.letter > d.letter; });
    drives_.insert(at, std::move(d));
}

// Two block device nodes match when they name the same device number. Otherwise both paths must
// share the device and inode. If either stat fails, they do not match.
static bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Returns the letter of the new (or first partition) drive, or of an existing drive of the same
// file. A bad or taken requested letter returns 0 while err stays none, so 0 with none means a
// letter conflict.
char drive_table::add_source(const std::string& path, char letter, open_error& err, int letter_partition) {
    source_kind kind{};
    err = check_source_path(path, &kind);
    if (err != open_error::none) return 0;
    for (const auto& h : drives_)
        if (!h.path.empty() && same_file(h.path, path)) return h.letter;

    std::uint64_t size = 0;
    // Block devices keep 0 here; a container image replaces the size with that of the disk it
    // holds.
    if (kind == source_kind::image_file) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    }
    if (letter != 0) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (letter < 'A' || letter > 'Z' || find(letter)) return 0;
    }

    // A whole disk: one drive per partition. A source we may not open stays one drive,
    // whose refusal the scan reports; a disk image we cannot read is refused here.
    std::shared_ptr<const partition_table> table;
    std::shared_ptr<byte_source> image;
    {
        open_error why{};
        // Only the two image errors abort. Any other failure leaves src null, so the path becomes
        // one plain drive whose open fails later.
        auto src = open_source(path, why);
        if (why == open_error::image_unreadable || why == open_error::image_unsupported) {
            err = why;
            return 0;
        }
        if (src) {
            // A source other than file_source is a container. It is held in h.image so that open
            // reuses it instead of reading the path as raw bytes.
            if (!dynamic_cast<const file_source*>(src.get())) {
                image = src;
                size = src->size();  // the disk the container holds
            }
            if (auto t = probe_partition_table(src)) table = std::make_shared<const partition_table>(std::move(*t));
        }
    }
    if (table) {
        std::vector<const partition_entry*> parts;
        for (const auto& e : table->entries)
            if (e.is_drive()) parts.push_back(&e);
        if (!parts.empty()) {
            // The partition that takes the requested letter is the one numbered letter_partition,
            // otherwise the first drive partition.
            const partition_entry* lettered = parts.front();
            for (const auto* e : parts)
                if (e->number == letter_partition) lettered = e;
            char first = 0;
            auto add = [&](const partition_entry& e, char l) {
                host_drive h;
                h.letter = l;
                h.path = path;
                h.drive_type = drive_type_fixed;
                h.partition = e.number;
                h.window_offset = e.start;
                h.window_length = e.length;
                h.table = table;
                h.image = image;
                h.display_name = partition_display_name(path, kind == source_kind::block_device, e.number) + " (" +
                                 l + ":)";
                insert_sorted(std::move(h));
            };
            if (letter != 0) add(*lettered, letter);
            // The remaining partitions take free letters from C in table order; when none are
            // left, the rest get no drive.
            for (const auto* e : parts) {
                if (letter != 0 && e == lettered) continue;
                const char l = next_free_letter(false);
                if (l == 0) break;
                add(*e, l);
            }
            // The result is the letter of the first partition in table order that got a drive,
            // which need not be the requested letter; it is 0 when no letter was free.
            for (const auto* e : parts)
                if (const auto* h = find_partition(path, e->number); h && first == 0) first = h->letter;
            return first;
        }
    }

    // Only image files of an exact floppy size become floppies. A container image is sized by the
    // disk inside it.
    const bool floppy = kind == source_kind::image_file && floppy_media_for_size(size) != media_unknown;
    if (letter == 0) {
        letter = next_free_letter(floppy);
        if (letter == 0) return 0;
    }
    host_drive h;
    h.letter = letter;
    h.path = path;
    h.floppy = floppy;
    h.drive_type = floppy ? drive_type_removable : drive_type_fixed;
    h.display_name = fs::path(path).filename().string() + " (" + letter + ":)";
    h.image = image;
    insert_sorted(std::move(h));
    return letter;
}

// Partition 0 denotes a drive for the whole source, which open leaves unwindowed.
const host_drive* drive_table::find_partition(const std::string& path, int number) const {
    for (const auto& h : drives_)
        if (h.path == path && h.partition == number) return &h;
    return nullptr;
}

// The last drive whose path matches, by text or by same_file, decides. With a partition table, it
// returns the drives of each table entry that has one, in table order; otherwise that single
// drive.
std::vector<const host_drive*> drive_table::drives_of(const std::string& path) const {
    std::vector<const host_drive*> out;
    const host_drive* any = nullptr;
    for (const auto& h : drives_)
        if (!h.path.empty() && (h.path == path || same_file(h.path, path))) any = &h;
    if (!any) return out;
    if (any->table) {
        for (const auto& e : any->table->entries)
            if (const auto* h = find_partition(any->path, e.number)) out.push_back(h);
    } else {
        out.push_back(any);
    }
    return out;
}

char drive_table::add_memory(std::shared_ptr<memory_source> src, char letter, int drive_type,
                             std::uint32_t sector_size_override, std::string display_name) {
    // A memory drive is a floppy only when removable and of an exact floppy size. The letter is
    // checked after it is chosen, so a full table returns 0.
    const bool floppy = drive_type == drive_type_removable && floppy_media_for_size(src->size()) != media_unknown;
    if (letter == 0) letter = next_free_letter(floppy);
    if (letter < 'A' || letter > 'Z' || find(letter)) return 0;
    host_drive h;
    h.letter = letter;
    h.drive_type = drive_type;
    h.floppy = floppy;
    h.sector_size_override = sector_size_override;
    h.memory = std::move(src);
    h.display_name = display_name.empty() ? std::string("memory (") + letter + ":)" : std::move(display_name);
    insert_sorted(std::move(h));
    return letter;
}

const host_drive* drive_table::find(char letter) const {
    for (const auto& h : drives_)
        if (h.letter == letter) return &h;
    return nullptr;
}

std::uint32_t drive_table::logical_drives() const {
    std::uint32_t mask = 0;
    // Bit 0 stands for A: drives A and C give 0b101 = 5. Letters stay within A to Z, so the shift
    // is at most 25.
    for (const auto& h : drives_) mask |= 1u << (h.letter - 'A');
    return mask;
}

static char letter_of(const std::string& root_path) {
    // "c:\\" gives 'C'. An empty path gives 0, which no drive carries, so lookups report no drive.
    return root_path.empty() ? char{0} : static_cast<char>(std::toupper(static_cast<unsigned char>(root_path[0])));
}

int drive_table::drive_type(const std::string& root_path) const {
    const host_drive* h = find(letter_of(root_path));
    return h ? h->drive_type : drive_type_no_root;
}

std::string drive_table::display_name(const std::string& root_path) const {
    const host_drive* h = find(letter_of(root_path));
    return h ? h->display_name : std::string();
}

// Apart from memory and held container sources, each call opens a new file_source from the path.
// Partition drives get a window at their start and length, cut at the end of the source.
std::shared_ptr<byte_source> drive_table::open(char letter, open_error& err) const {
    const host_drive* h = find(letter);
    if (!h) {
        err = open_error::missing;
        return nullptr;
    }
    if (h->memory) {
        err = open_error::none;
        return h->memory;
    }
    std::shared_ptr<byte_source> file = h->image;
    err = open_error::none;
    if (!file) file = file_source::open(h->path, err);
    if (!file || h->partition == 0) return file;
    return std::make_shared<window_source>(std::move(file), h->window_offset, h->window_length);
}

std::optional<volume_information> drive_table::volume_info(const std::string& root_path) const {
    open_error err{};
    auto src = open(letter_of(root_path), err);
    if (!src) return std::nullopt;
    std::array<std::byte, 512> sector{};
    // Reads the first sector of the drive, which for a partition drive is the partition's own
    // first sector.
    if (!src->read_at(0, sector)) return std::nullopt;
    return recognise_volume(sector);
}

// Fixed drives answer without opening anything. A floppy is opened, and an open failure or a size
// that is not an exact floppy format counts as no medium.
std::optional<int> drive_table::media_type_of(char letter) const {
    const host_drive* h = find(letter);
    if (!h) return std::nullopt;
    if (h->drive_type == drive_type_fixed) return media_fixed;
    if (!h->floppy) return media_removable;
    open_error err{};
    auto src = open(letter, err);
    if (!src) return std::nullopt;  // no medium in the drive
    const media_type m = floppy_media_for_size(src->size());
    if (m == media_unknown) return std::nullopt;
    return m;
}

// The first answer wins: the override, then the sector size the device reports (which windows pass
// through from the base), then the boot sector's value at offset 11 when it is a power of two from
// 512 to 4096, then 512.
std::optional<std::uint32_t> drive_table::bytes_per_sector(char letter) const {
    const host_drive* h = find(letter);
    if (!h) return std::nullopt;
    if (h->sector_size_override != 0) return h->sector_size_override;
    open_error err{};
    auto src = open(letter, err);
    if (!src) return std::nullopt;
    if (src->device_sector_size() != 0) return src->device_sector_size();
    // Image files: the boot sector's own sector size when it is a sensible one.
    std::array<std::byte, 13> head{};
    if (src->read_at(0, head)) {
        const std::uint32_t bps = le_reader(head).u16_or(11);
        if (power_of_two_in(bps, 512, 4096)) return bps;
    }
    return 512;
}

}  // namespace kestrova::platform
