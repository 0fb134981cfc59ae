#!/bin/bash
# Makes a benchmark image of a mixed, nested shape (bench/shaped_tree.py describes
# it): NTFS through mkntfs and ntfs-3g (root and /dev/fuse), FAT32 through mkfs.fat
# and mtools. The same FILES and SEED give the same files and deletions.
#
#   bench/make_shaped_images.sh ntfs|fat32 IMAGE FILES [SEED]
#
# The image is written under IMAGE.tmp and renamed when complete.
set -euo pipefail
kind=${1:?usage: make_shaped_images.sh ntfs|fat32 IMAGE FILES [SEED]}
image=${2:?}
files=${3:?}
seed=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$image.tmp
export LC_ALL=C.UTF-8
# About 5.5 KiB per file on average (MFT record, data, directory entries); twice that for room.
size_mib=$(((files * 11 + 1023) / 1024 + 320))
rm -f "$tmp"

case $kind in
ntfs)
    mnt=$(mktemp -d)
    cleanup() {
        mountpoint -q "$mnt" && { fusermount -u "$mnt" 2>/dev/null || umount -l "$mnt"; }
        rmdir "$mnt"
    }
    trap cleanup EXIT
    truncate -s "${size_mib}M" "$tmp"
    mkntfs -F -f -q -L shaped "$tmp"
    ntfs-3g -o big_writes "$tmp" "$mnt"
    python3 "$here/shaped_tree.py" write "$mnt" "$files" "$seed"
    sync
    python3 "$here/shaped_tree.py" delete "$mnt" "$files" "$seed"
    sync
    fusermount -u "$mnt"
    ;;
fat32)
    export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1700000000
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/tree"
    python3 "$here/shaped_tree.py" write "$work/tree" "$files" "$seed"
    mkfs.fat -C --invariant -F 32 -S 512 -s 8 -n SHAPED "$tmp" $((size_mib * 1024)) >/dev/null
    mcopy -s -i "$tmp" "$work/tree/"* ::/
    # Whole trees with mdeltree, then the single files with mdel, a few hundred a call.
    python3 "$here/shaped_tree.py" list "$files" "$seed" >"$work/gone"
    sed -n 's|^tree |::/|p' "$work/gone" | tr '\n' '\0' | xargs -0 -r -n 200 mdeltree -i "$tmp"
    sed -n 's|^file |::/|p' "$work/gone" | tr '\n' '\0' | xargs -0 -r -n 500 mdel -i "$tmp"
    ;;
*)
    echo "unknown kind $kind (ntfs or fat32)" >&2
    exit 2
    ;;
esac
mv "$tmp" "$image"
