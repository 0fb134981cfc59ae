#!/bin/bash
# Writes an NTFS image of FILES files through mkntfs and ntfs-3g (needs root and
# /dev/fuse), then deletes about half of them: whole folder trees and single files.
#
#   bench/make_ntfs3g_image.sh IMAGE FILES
#
# Folders of 100 files, two levels deep; names of every kind (short, long, spaces,
# 8.3-like, Cyrillic, Greek, Japanese, emoji); data resident (under 600 bytes) and
# non-resident (one in seven, 1 to 24 KiB), fragmented where the volume's free space is. Every
# byte comes from a seeded generator, so an image is the same on every run.
# The image is written under IMAGE.tmp and renamed when complete.
set -euo pipefail
image=$1
files=$2
tmp=$image.tmp
mnt=$(mktemp -d)
cleanup() {
    mountpoint -q "$mnt" && { fusermount -u "$mnt" 2>/dev/null || umount -l "$mnt"; }
    rmdir "$mnt"
}
trap cleanup EXIT

# About 1.2 KiB of MFT and 2 KiB of data per file, plus room for the log and slack.
size_mib=$(( (files * 6 + 1023) / 1024 + 64 ))
rm -f "$tmp"
truncate -s "${size_mib}M" "$tmp"
mkntfs -F -f -q -L bench "$tmp"
ntfs-3g -o big_writes "$tmp" "$mnt"

python3 - "$mnt" "$files" <<'EOF'
import os
import random
import sys

root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(files)
stems = ["report", "IMG_", "Budget 2024 final (copy)", "a", "NOTES~1", "Отчёт", "Σημειώσεις",
         "写真", "データ", "🎉party", "a very long file name that goes on and on for quite a while"]
exts = [".txt", ".jpg", ".docx", ".pdf", ".bin", "", ".TXT"]
blob = rng.randbytes(64 * 1024)

per_folder = 100
folders = max(1, files // per_folder)
top = max(1, int(folders ** 0.5))
written = 0
exts_of = {}
for f in range(folders):
    path = os.path.join(root, f"top{f % top:04d}", f"dir{f:06d} {stems[f % len(stems)][:8]}")
    os.makedirs(path, exist_ok=True)
    for i in range(per_folder if f < folders - 1 else files - written):
        ext = exts[rng.randrange(len(exts))]
        name = f"{stems[rng.randrange(len(stems))]}{i:03d}{ext}"
        exts_of[name] = ext
        size = rng.randrange(600) if rng.random() < 0.85 else rng.randrange(1024, 24 * 1024)
        start = rng.randrange(len(blob) - size) if size < len(blob) else 0
        data = blob[start:start + size]
        # Typed files begin as such files do (a recovered one is judged by its start).
        head = {".jpg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", ".pdf": b"%PDF-1.4\n", ".docx": b"PK\x03\x04"}.get(exts_of[name])
        if head and size >= len(head):
            data = head + data[len(head):]
        with open(os.path.join(path, name), "wb") as out:
            out.write(data)
        written += 1
print(f"wrote {written} files in {folders} folders", file=sys.stderr)
EOF
sync

# Delete: every fifth folder whole, and three files in eight of the rest (half in all).
python3 - "$mnt" "$files" <<'EOF'
import os
import shutil
import sys

root = sys.argv[1]
deleted = 0
for t in sorted(os.listdir(root)):
    tp = os.path.join(root, t)
    if not t.startswith("top"):
        continue
    for n, d in enumerate(sorted(os.listdir(tp))):
        dp = os.path.join(tp, d)
        if n % 5 == 0:
            deleted += len(os.listdir(dp))
            shutil.rmtree(dp)
            continue
        for m, name in enumerate(sorted(os.listdir(dp))):
            if m % 8 < 3:
                os.unlink(os.path.join(dp, name))
                deleted += 1
print(f"deleted {deleted} files", file=sys.stderr)
EOF
sync
fusermount -u "$mnt"
mv "$tmp" "$image"
