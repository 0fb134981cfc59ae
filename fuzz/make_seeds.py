#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the test fixtures.

Each seed is a small input in its target's format: boot sectors, FAT and folder
clusters, MFT records and their runlists, parent references, LZNT1 units, index
blocks, and patches for the whole-image target. Run from anywhere; it overwrites the
seeds it makes and leaves other files (added by hand or from fuzzing runs) alone.
"""
import gzip
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "tests", "fixtures", "images")
CORPUS = os.path.join(HERE, "corpus")


def image(name):
    with gzip.open(os.path.join(IMAGES, name + ".img.gz"), "rb") as f:
        return f.read()


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def trim(data):
    """Drops trailing zero bytes (the targets pad with zeros)."""
    return data.rstrip(b"\0")


# --- FAT -----------------------------------------------------------------------------

def fat_layout(img):
    bps, spc, reserved, fats, root_entries = struct.unpack_from("<HBHBH", img, 11)
    fat16 = struct.unpack_from("<H", img, 22)[0]
    fat_size = fat16 or struct.unpack_from("<I", img, 36)[0]
    fat_start = reserved * bps
    root_start = fat_start + fats * fat_size * bps
    data_start = root_start + root_entries * 32
    return bps, spc, fat_start, root_start, data_start


def fat_walk_seed(img, control, fat32=False, data_clusters=8):
    """The target's volume: one FAT of 4 sectors, 32 root entries (none on FAT32), then data."""
    bps, spc, fat_start, root_start, data_start = fat_layout(img)
    out = bytearray([control])
    out += img[fat_start:fat_start + 4 * 512]
    if not fat32:
        out += img[root_start:root_start + 32 * 32]
    out += img[data_start:data_start + data_clusters * spc * bps]
    return trim(out)


def fat_seeds():
    quirks = image("fat16-quirks")
    lost = image("fat16-lost-folders")
    floppy = image("fat12-floppy")
    fat32 = image("fat32-512")
    # control: bits 0-1 type (0 FAT12, 1 FAT16, 2 FAT32), bit 4 sweep, bit 5 two sectors a cluster
    write("fat_walk_fuzz", "fat16-quirks", fat_walk_seed(quirks, 0x01 | 0x20))
    write("fat_walk_fuzz", "fat16-quirks-sweep", fat_walk_seed(quirks, 0x11 | 0x20, data_clusters=24))
    write("fat_walk_fuzz", "fat12-floppy", fat_walk_seed(floppy, 0x00))
    # The fuzzed-BPB variant, starting from the target's own FAT16 BPB with a total
    # sector count that claims about 2^32 clusters.
    own_bpb = bytearray(struct.pack("<HBHBHHBH", 512, 2, 1, 1, 32, 0, 0xF8, 4) + bytes(53 - 13))
    struct.pack_into("<I", own_bpb, 32 - 11, 0xFFFFFFF0)
    own_bpb[38 - 11] = 0x29
    own_bpb[43 - 11:62 - 11] = b"FUZZ       FAT16   "
    seed = fat_walk_seed(quirks, 0x71, data_clusters=24)
    write("fat_walk_fuzz", "fat16-bpb-claims-2p32-clusters", seed[:1] + bytes(own_bpb) + seed[1:])
    write("fat_walk_fuzz", "fat32-512", fat_walk_seed(fat32, 0x02, fat32=True))
    # lost-folders has 4-sector clusters: its folders do not fit the target's geometry,
    # but its root and FAT still make a useful start.
    write("fat_walk_fuzz", "fat16-lost-folders", fat_walk_seed(lost, 0x11 | 0x20, data_clusters=4))

    for name, img in (("fat12", floppy), ("fat16", quirks), ("fat32", fat32)):
        write("boot_sector_fuzz", name, bytes([0]) + img[:512])
    write("boot_sector_fuzz", "fat12-floppy-drive", bytes([0x02]) + floppy[:512])


# --- NTFS ----------------------------------------------------------------------------

C1K_MFT = 16 * 1024
RECORD = 1024


def fixed_up(rec):
    """The record after its update sequence array is applied."""
    rec = bytearray(rec)
    usa_offset, usa_count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, usa_count):
        end = i * 512 - 2
        if end + 2 <= len(rec) and usa_offset + 2 * i + 2 <= len(rec):
            rec[end:end + 2] = rec[usa_offset + 2 * i:usa_offset + 2 * i + 2]
    return bytes(rec)


def attributes(rec):
    """(type, offset, length, non_resident) of each attribute of a fixed-up record."""
    pos = struct.unpack_from("<H", rec, 20)[0]
    while pos + 16 <= len(rec):
        atype, length = struct.unpack_from("<II", rec, pos)
        if atype == 0xFFFFFFFF or length < 16 or pos + length > len(rec):
            return
        yield atype, pos, length, rec[pos + 8]
        pos += length


def ntfs_records(img):
    recs = []
    for n in range(133):
        raw = img[C1K_MFT + n * RECORD:C1K_MFT + (n + 1) * RECORD]
        if raw[:4] == b"FILE":
            recs.append((n, raw))
    return recs


def file_name_of(rec):
    for atype, pos, length, nonres in attributes(rec):
        if atype == 0x30 and not nonres:
            value = pos + struct.unpack_from("<H", rec, pos + 20)[0]
            parent = struct.unpack_from("<Q", rec, value)[0] & 0xFFFFFFFFFFFF
            return parent
    return None


# --- MFT records built here (for layouts the fixtures lack) --------------------------

def attribute_resident(atype, value, instance):
    length = (24 + len(value) + 7) // 8 * 8
    a = bytearray(length)
    struct.pack_into("<IIBBHHHIHBB", a, 0, atype, length, 0, 0, 24, 0, instance, len(value), 24, 0, 0)
    a[24:24 + len(value)] = value
    return bytes(a)


def attribute_non_resident(atype, runlist, first_vcn, last_vcn, size, instance):
    length = (64 + len(runlist) + 7) // 8 * 8
    a = bytearray(length)
    struct.pack_into("<IIBBHHHQQHH", a, 0, atype, length, 1, 0, 64, 0, instance, first_vcn, last_vcn, 64, 0)
    struct.pack_into("<QQQ", a, 40, size, size, size)
    a[64:64 + len(runlist)] = runlist
    return bytes(a)


def mft_record(number, attrs, base=0, flags=1):
    """A 1 KiB record with its update sequence array applied (as it lies on disk)."""
    rec = bytearray(RECORD)
    rec[0:4] = b"FILE"
    struct.pack_into("<HHQHHHHIIQHHI", rec, 4, 48, 3, 0, 1, 1, 56, flags, 0, RECORD, base, len(attrs) + 1, 0, number)
    pos = 56
    for a in attrs:
        rec[pos:pos + len(a)] = a
        pos += len(a)
    struct.pack_into("<II", rec, pos, 0xFFFFFFFF, 0)
    struct.pack_into("<I", rec, 24, pos + 8)
    usn = 0x0A0B
    struct.pack_into("<H", rec, 48, usn)
    for i in (1, 2):
        rec[48 + 2 * i:50 + 2 * i] = rec[i * 512 - 2:i * 512]
        struct.pack_into("<H", rec, i * 512 - 2, usn)
    return bytes(rec)


def list_entry(atype, first_vcn, record, instance):
    return struct.pack("<IHBBQQH6x", atype, 32, 0, 26, first_vcn, record | (1 << 48), instance)


def file_name_value(parent, name):
    text = name.encode("utf-16-le")
    v = bytearray(66)
    struct.pack_into("<Q", v, 0, parent | (parent << 48))
    struct.pack_into("<I", v, 56, 6)
    v[64] = len(name)
    v[65] = 3
    return bytes(v) + text


def listed_mft_seeds(img, moved_user_records):
    """Record 0 with an $ATTRIBUTE_LIST: its $DATA in two extents, the second one held by
    extension record 12 (48 records of 1 KiB at LCN 16: VCN 0-15 at LCN 16, 16-47 at LCN 32)."""
    system = [img[C1K_MFT + n * RECORD:C1K_MFT + (n + 1) * RECORD] for n in range(16)]
    entries = (list_entry(0x10, 0, 0, 0) + list_entry(0x30, 0, 0, 2) + list_entry(0x80, 0, 0, 1) +
               list_entry(0x80, 16, 12, 3))
    common = [attribute_resident(0x10, bytes(72), 0), attribute_resident(0x30, file_name_value(5, "$MFT"), 2)]
    data0 = attribute_non_resident(0x80, bytes([0x11, 16, 16, 0]), 0, 15, 48 * RECORD, 1)
    extension = mft_record(12, [attribute_non_resident(0x80, bytes([0x11, 32, 32, 0]), 16, 47, 48 * RECORD, 3)],
                           base=1 << 48)

    resident = list(system)
    resident[0] = mft_record(0, common[:1] + [attribute_resident(0x20, entries, 4)] + common[1:] + [data0])
    resident[12] = extension
    write("mft_layout_fuzz", "resident-attribute-list", bytes([1]) + b"".join(resident) + moved_user_records)

    # The list itself in the cluster of record slot 40 (LCN 56).
    non_resident = list(system)
    listed = attribute_non_resident(0x20, bytes([0x11, 1, 56, 0]), 0, 0, len(entries), 4)
    listed = listed[:48] + struct.pack("<QQ", len(entries), len(entries)) + listed[64:]
    non_resident[0] = mft_record(0, common[:1] + [listed] + common[1:] + [data0])
    non_resident[12] = extension
    body = b"".join(non_resident) + moved_user_records
    body += bytes(40 * RECORD - len(body)) + entries
    write("mft_layout_fuzz", "non-resident-attribute-list", bytes([1]) + body)


def ntfs_seeds():
    img = image("ntfs-c1k")
    recs = ntfs_records(img)
    by_number = dict(recs)

    write("boot_sector_fuzz", "ntfs", bytes([0]) + img[:512])
    write("boot_sector_fuzz", "ntfs-4k-sector-drive", bytes([0x08]) + img[:512])

    # mft_record_fuzz: byte 0 picks the size (1 = 1024).
    for n in (0, 5, 6, 64, 70, 80, 100):
        if n in by_number:
            write("mft_record_fuzz", "c1k-record-%d" % n, bytes([1]) + by_number[n])

    # mft_layout_fuzz: records from 0 on; bit 0 of the control byte runs the scan.
    write("mft_layout_fuzz", "c1k-system-records", bytes([0]) + img[C1K_MFT:C1K_MFT + 8 * RECORD])
    # The system records 0-15, then the user records 64-87 moved down to 16-39 (their
    # own numbers and the parent references among them moved along), so the seed stays small.
    moved = bytearray(img[C1K_MFT:C1K_MFT + 16 * RECORD])
    for n in range(64, 88):
        rec = bytearray(by_number[n])
        struct.pack_into("<I", rec, 44, n - 48)
        for atype, pos, length, nonres in attributes(fixed_up(bytes(rec))):
            if atype == 0x30 and not nonres:
                value = pos + struct.unpack_from("<H", rec, pos + 20)[0]
                parent = struct.unpack_from("<Q", rec, value)[0]
                if 64 <= (parent & 0xFFFFFFFFFFFF) < 88:
                    struct.pack_into("<Q", rec, value, parent - 48)
        moved += rec
    write("mft_layout_fuzz", "c1k-scan", bytes([1]) + moved)
    listed_mft_seeds(img, bytes(moved[16 * RECORD:]))

    # runlist_fuzz: the mapping pairs of every non-resident attribute.
    seen = set()
    for n, raw in recs:
        rec = fixed_up(raw)
        for atype, pos, length, nonres in attributes(rec):
            if not nonres:
                continue
            mp = pos + struct.unpack_from("<H", rec, pos + 32)[0]
            runs = rec[mp:pos + length]
            runs = runs.rstrip(b"\0") + b"\0"
            if len(runs) > 1 and runs not in seen and len(seen) < 12:
                seen.add(runs)
                write("runlist_fuzz", "c1k-%d-%x" % (n, atype), runs)
    write("runlist_fuzz", "sparse-and-negative", bytes([0x11, 0x04, 0x10, 0x01, 0x08, 0x21, 0x02, 0xF0, 0xFF, 0]))

    # ntfs_tree_fuzz: the volume's parent graph, 4 bytes a record.
    out = bytearray([0])
    for n, raw in recs:
        parent = file_name_of(fixed_up(raw))
        if parent is None or n < 16:
            continue
        flags = struct.unpack_from("<H", raw, 22)[0]
        folder = flags & 2
        in_use = flags & 1
        if folder:
            kind = 0 if in_use else 1  # kinds 3 and 4
        else:
            kind = 2 if in_use else 0  # kinds 8 and 2
        flag_byte = (0 if folder else 0x80) | kind | (3 << 3 if parent == 5 else 0)
        out += bytes([flag_byte, n & 0xFF, parent & 0xFF, 0x06 | ((n & 0x1F) << 3)])
    write("ntfs_tree_fuzz", "c1k-parents", out)
    write("ntfs_tree_fuzz", "c1k-parents-limited", bytes([0x21]) + out[1:])
    # Folders naming each other and themselves, and a file under a file.
    write("ntfs_tree_fuzz", "cycles", bytes([0,
                                             0x01, 40, 41, 0x02, 0x01, 41, 42, 0x02, 0x01, 42, 40, 0x02,
                                             0x10, 43, 0, 0x04, 0x80, 50, 43, 0x03, 0x80, 51, 50, 0x00,
                                             0x81, 52, 200, 0x06]))

    # restore_fuzz: index blocks of the volume (bit 7 of byte 0: the index reader).
    count = 0
    for off in range(0, len(img), 1024):
        if img[off:off + 4] == b"INDX" and count < 3:
            write("restore_fuzz", "c1k-indx-%d" % count, trim(bytes([0x81]) + img[off:off + 8192]))
            count += 1

    # restore_fuzz: change logs (byte 0 clear of bit 7), with the names its copies look for.
    def sub_record(path):
        text = path.encode("utf-16-le") + b"\0\0"
        return struct.pack("<II", 8 + len(text), 0) + text
    log = bytearray(b"\x11" * 24)
    log += sub_record("\\Documents and Settings\\user\\report.txt") + sub_record("A0000001.TXT")
    log += sub_record("\\old\\a.txt") + sub_record("\\RECYCLER\\S-1-5\\Dc1.txt")
    log += sub_record("\\old\\b.txt") + sub_record("\\RECYCLED\\Dc2.txt")
    log += sub_record("\\old\\c") + sub_record("\\RECYCLED\\Dc3")
    write("restore_fuzz", "change-log", bytes([0x00]) + log)
    write("restore_fuzz", "change-log-split", bytes([0x00]) + bytes(512 - 100) + log)

    # whole_image_fuzz: the images unchanged, and a few patches of known fields.
    write("whole_image_fuzz", "fat16", bytes([0x00]))
    write("whole_image_fuzz", "fat16-sweep", bytes([0x02]))
    write("whole_image_fuzz", "ntfs", bytes([0x01]))
    # FAT16: the first FAT's entry 3 pointing at itself; a root entry's first byte deleted.
    write("whole_image_fuzz", "fat16-loop",
          bytes([0x00, 0x01, 0x06, 0x04, 0x00, 0x03, 0x00, 0x00, 0x84, 0x00, 0xE5]))
    # NTFS: record 0's first attribute offset (inside the MFT range) and a parent reference.
    mft = 512  # the MFT starts 512 bytes into the metadata area
    write("whole_image_fuzz", "ntfs-record0-offset",
          bytes([0x01, 0x01]) + struct.pack("<I", mft + 20)[:3] + bytes([0xFF, 0x01]))
    write("whole_image_fuzz", "ntfs-parent-5",
          bytes([0x01, 0x45]) + struct.pack("<I", mft + 64 * RECORD + 0x98)[:3] + bytes([0x40]))


# --- LZNT1 ---------------------------------------------------------------------------

def lznt1_chunk(data):
    """One compressed chunk of data (at most 4096 bytes), greedy longest matches."""
    out = bytearray()
    pos = 0
    while pos < len(data):
        flags_at = len(out)
        out.append(0)
        flags = 0
        for bit in range(8):
            if pos >= len(data):
                break
            # Split of the 16-bit token between displacement and length at this position.
            d_bits = 4
            while (1 << d_bits) < pos:
                d_bits += 1
            d_bits = min(d_bits, 12)
            l_bits = 16 - d_bits
            max_len = (1 << l_bits) + 2
            best_len, best_disp = 0, 0
            for disp in range(1, min(pos, 1 << d_bits) + 1):
                n = 0
                while n < max_len and pos + n < len(data) and data[pos + n - disp] == data[pos + n]:
                    n += 1
                if n > best_len:
                    best_len, best_disp = n, disp
            if best_len >= 3:
                token = ((best_disp - 1) << l_bits) | (best_len - 3)
                out += struct.pack("<H", token)
                flags |= 1 << bit
                pos += best_len
            else:
                out.append(data[pos])
                pos += 1
        out[flags_at] = flags
    return struct.pack("<H", 0xB000 | (len(out) - 1)) + out


def lznt1_seeds():
    # Bytes 0-1 unit size - 1, bytes 2-3 the limit (0xFFFF none), then the unit.
    text = b"Kestrova fuzz seed. " * 40 + bytes(range(256))
    unit = lznt1_chunk(text[:4096])
    write("lznt1_fuzz", "one-chunk", struct.pack("<HH", 4095, 0xFFFF) + unit)
    write("lznt1_fuzz", "one-chunk-limited", struct.pack("<HH", 4095, 100) + unit)
    two = lznt1_chunk(b"a" * 4096) + lznt1_chunk(text[:1000])
    write("lznt1_fuzz", "two-chunks", struct.pack("<HH", 16383, 0xFFFF) + two)
    raw = struct.pack("<H", 0x3000 | 4095) + bytes(range(256)) * 16
    write("lznt1_fuzz", "stored-chunk", struct.pack("<HH", 4095, 0xFFFF) + raw)


def main():
    fat_seeds()
    ntfs_seeds()
    lznt1_seeds()
    for target in sorted(os.listdir(CORPUS)):
        files = os.listdir(os.path.join(CORPUS, target))
        size = sum(os.path.getsize(os.path.join(CORPUS, target, f)) for f in files)
        print("%-20s %3d seeds %7d bytes" % (target, len(files), size), file=sys.stderr)


if __name__ == "__main__":
    main()
