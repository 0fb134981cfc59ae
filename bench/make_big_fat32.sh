#!/usr/bin/env bash
# Makes a FAT32 image full of deleted files for the scan benchmark, with
# mkfs.fat and mtools (no mount, no root).
#
#   bench/make_big_fat32.sh OUT.img [FILES] [FOLDERS]   (defaults: 100000 400)
#
# FOLDERS folders (twenty top-level ones, the rest spread below them) hold FILES
# small files with long names, copied in with one mcopy -s; then every file is
# deleted with one mdel over per-folder wildcards. The folders stay. 512-byte
# sectors, 1024-byte clusters; the image is sized for the files and is sparse
# where nothing was written.
set -euo pipefail

out=${1:?usage: make_big_fat32.sh OUT.img [FILES] [FOLDERS]}
files=${2:-100000}
folders=${3:-400}
if [ "$files" -lt 1 ] || [ "$folders" -lt 20 ]; then
    echo "error: need FILES >= 1 and FOLDERS >= 20" >&2
    exit 1
fi

for t in mkfs.fat mcopy mdel mdir python3; do
    command -v "$t" >/dev/null 2>&1 || { echo "error: $t not found (run scripts/setup)" >&2; exit 1; }
done

export SOURCE_DATE_EPOCH=1700000000
export MTOOLS_SKIP_CHECK=1
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"

# The files: 64 to 1000 deterministic bytes each, so every file takes one
# cluster. The folders are "Group 00" to "Group 19" and, below them, "Group
# NN/Folder NNN"; files go to all of them in turn, about FILES/FOLDERS each.
# Prints the folder paths, one a line, for the deletion below.
python3 - "$work/tree" "$files" "$folders" >"$work/folders" <<'PY'
import os, random, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20231114)
top = [f"Group {g:02d}" for g in range(20)]
leaves = [f"{top[i % 20]}/Folder {i:03d}" for i in range(folders - 20)]
dirs = top + leaves
for d in dirs:
    os.makedirs(os.path.join(root, d), exist_ok=True)
    print(d)
blob = rng.randbytes(1 << 16)
for n in range(files):
    d = dirs[n % len(dirs)]
    size = 64 + (n * 7919) % 937
    off = (n * 104729) % (len(blob) - size)
    with open(os.path.join(root, d, f"Document {n:06d} draft.txt"), "wb") as f:
        f.write(blob[off:off + size])
PY

# Data: one cluster per file; directories: three 32-byte entries per file
# (two long-name entries and the short one). Double it for room, and keep at
# least the 65525 clusters FAT32 needs.
clusters=$(( (files * (1024 + 96) / 1024) * 2 + folders * 4 ))
[ "$clusters" -ge 70000 ] || clusters=70000
kib=$(( clusters + clusters * 4 * 2 / 1024 + 1024 ))

rm -f "$out"
mkfs.fat -C --invariant -F 32 -S 512 -s 2 -n BIGFAT32 "$out" "$kib" >/dev/null
mcopy -s -i "$out" "$work/tree/"* ::/

# One mdel over every folder's wildcard.
args=()
while IFS= read -r d; do
    args+=("::/$d/*")
done <"$work/folders"
mdel -i "$out" "${args[@]}"

echo "$out: FAT32, $files deleted files in $folders folders, $(du -k --apparent-size "$out" | cut -f1) KiB"
