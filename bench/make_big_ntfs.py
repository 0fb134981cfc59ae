#!/usr/bin/env python3
"""Writes a synthetic NTFS volume with many MFT records for the scan benchmark.

    bench/make_big_ntfs.py IMAGE RECORDS

The volume has 512-byte sectors, 4 KiB clusters and 1 KiB MFT records; the MFT
starts at cluster 4 and is one run. Record 0 is $MFT, record 5 the root folder;
from record 16 on, every tenth record is a folder (a third of them deleted, a
sixth met before their parent, a few whose parent is gone) and the others are
files with small resident data (a third of them deleted). Only what the scan
reads is filled in: header, update sequence array, $STANDARD_INFORMATION,
$FILE_NAME and $DATA.
"""
import random
import struct
import sys

SECTOR = 512
CLUSTER = 4096
RECORD = 1024
MFT_CLUSTER = 4
USN = 0x0101
TIME = 132_000_000_000_000_000


def attribute(kind, value):
    length = (24 + len(value) + 7) & ~7
    head = struct.pack("<IIBBHHHIHBB", kind, length, 0, 0, 0, 0, 0, len(value), 24, 0, 0)
    return (head + value).ljust(length, b"\0")


def file_name(parent, name, folder):
    units = name.encode("utf-16-le")
    value = struct.pack("<QQQQQQQIIBB", parent | (1 << 48), TIME, TIME, TIME, TIME + 20_000_000_000, 0, 0,
                        0x10000000 if folder else 0, 0, len(units) // 2, 3)
    return attribute(0x30, value + units)


def record(flags, attributes):
    body = bytearray(RECORD)
    at = 56
    for a in attributes:
        body[at:at + len(a)] = a
        at += len(a)
    body[at:at + 8] = struct.pack("<II", 0xFFFFFFFF, 0)
    at += 8
    struct.pack_into("<4sHHQHHHHII", body, 0, b"FILE", 48, 3, 0, 1, 1, 56, flags, at, RECORD)
    # Update sequence array: the number, then the true last words of both strides.
    struct.pack_into("<HHH", body, 48, USN, struct.unpack_from("<H", body, 510)[0],
                     struct.unpack_from("<H", body, 1022)[0])
    struct.pack_into("<H", body, 510, USN)
    struct.pack_into("<H", body, 1022, USN)
    return bytes(body)


def mft_data(records):
    clusters = records * RECORD // CLUSTER
    runlist = bytes([0x14]) + struct.pack("<I", clusters) + bytes([MFT_CLUSTER, 0])
    size = clusters * CLUSTER
    head = struct.pack("<IIBBHHHQQHHIQQQQ", 0x80, (72 + len(runlist) + 7) & ~7, 1, 0, 0, 0, 0, 0, clusters - 1, 72,
                       0, 0, size, size, size, 0)
    return (head + runlist).ljust((72 + len(runlist) + 7) & ~7, b"\0")


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    count = (count + 3) // 4 * 4
    rng = random.Random(count)
    info = attribute(0x10, struct.pack("<QQQQI", TIME, TIME, TIME, TIME, 0).ljust(72, b"\0"))
    first, folders = 16, [5]
    mft_clusters = count * RECORD // CLUSTER
    total_clusters = MFT_CLUSTER + mft_clusters + 16
    with open(path, "wb") as out:
        boot = bytearray(SECTOR)
        struct.pack_into("<3s8sHB", boot, 0, b"\xebR\x90", b"NTFS    ", SECTOR, CLUSTER // SECTOR)
        boot[21] = 0xF8
        struct.pack_into("<QQQb", boot, 40, total_clusters * CLUSTER // SECTOR, MFT_CLUSTER, 2, -10)
        boot[68] = 1
        struct.pack_into("<Q", boot, 72, 0x1122334455667788)
        boot[510:512] = b"\x55\xaa"
        out.write(bytes(boot).ljust(MFT_CLUSTER * CLUSTER, b"\0"))
        for n in range(count):
            if n == 0:
                r = record(1, [info, file_name(5, "$MFT", False), mft_data(count)])
            elif n == 5:
                r = record(3, [info, file_name(5, ".", True)])
            elif n < first:
                r = bytes(RECORD)
            elif n % 10 == 0:
                pick = rng.randrange(100)
                if pick < 15 and n + 10 < count:
                    parent = n + 10 * rng.randrange(1, 20)
                elif pick < 17:
                    parent = 100_000_000 + rng.randrange(100)
                else:
                    parent = rng.choice(folders)
                folders.append(n)
                r = record(2 if rng.randrange(3) == 0 else 3, [info, file_name(parent, "folder %d" % n, True)])
            else:
                data = attribute(0x80, b"x" * rng.randrange(1, 200))
                r = record(0 if rng.randrange(3) == 0 else 1,
                           [info, file_name(rng.choice(folders), "file %d.txt" % n, False), data])
            out.write(r)
        out.truncate(total_clusters * CLUSTER)


if __name__ == "__main__":
    main()
