#!/bin/bash
# Times the NTFS scan side by side with other tools on the same images, warm page
# cache, several rounds each (the best round counts):
#
#   bench/run_ntfs_peers.sh [-r ROUNDS] [-c KESTROVA_CLI] IMAGE...
#
# Per image: kestrova-cli scan --quiet (text, and --json to /dev/null), ntfsundelete -s,
# fls -rd (capped at 10 minutes), and reading the $MFT with dd (from the MFT's first
# cluster, the allocated size in record 0's $DATA header; exact for an MFT of one
# run such as bench/make_big_ntfs.py writes). Prints the time, the peak RSS and the
# ratios to ntfsundelete -s and to the MFT read. A tool that is missing or fails on an
# image shows "-". Images made through ntfs-3g are not built here yet: pass any NTFS
# image, e.g. the synthetic ones of bench/make_big_ntfs.py cached under build/bench/.
set -u
rounds=3
cli=build/rel/kestrova-cli
while getopts "r:c:" opt; do
    case $opt in
    r) rounds=$OPTARG ;;
    c) cli=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-r ROUNDS] [-c KESTROVA_CLI] IMAGE..." >&2; exit 2; }

# best_of NAME CMD...: the best elapsed time (s) and its peak RSS (KB) over the rounds,
# "-" when the command fails or is missing.
best_of() {
    local best="" rss="" out
    for ((i = 0; i < rounds; i++)); do
        /usr/bin/time -o "$stats" -f "%e %M" timeout 600 "$@" >/dev/null 2>&1 || { echo "- -"; return; }
        out=$(tail -1 "$stats")
        local t=${out% *} m=${out#* }
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
    done
    echo "$best $rss"
}

stats=$(mktemp)
trap 'rm -f "$stats"' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

for image in "$@"; do
    cat "$image" >/dev/null  # warm the page cache
    records=$("$cli" scan "$image" --json --quiet 2>/dev/null | grep -c '"mft_record_number"')
    mft_bytes=$(python3 -c "import struct,sys
f=open(sys.argv[1],'rb'); b=f.read(512); spc=b[13]; bps=struct.unpack_from('<H',b,11)[0]
c=bps*(spc if spc<=0x80 else 1<<(256-spc)); f.seek(struct.unpack_from('<Q',b,48)[0]*c); r=f.read(1024)
at=struct.unpack_from('<H',r,20)[0]
while at+8<len(r):
    t,l=struct.unpack_from('<II',r,at)
    if t==0x80 and r[at+8]==1: print(struct.unpack_from('<Q',r,at+40)[0], struct.unpack_from('<Q',b,48)[0], c); break
    if t==0xFFFFFFFF or l==0: break
    at+=l" "$image" 2>/dev/null)
    read -r mft_size mft_cluster csize <<<"${mft_bytes:-0 0 1}"
    declare -A t=() m=()
    read -r t[text] m[text] <<<"$(best_of "$cli" scan "$image" --quiet)"
    read -r t[json] m[json] <<<"$(best_of "$cli" scan "$image" --json --quiet)"
    if command -v ntfsundelete >/dev/null; then read -r t[nu] m[nu] <<<"$(best_of ntfsundelete -s "$image")"; else t[nu]=-; m[nu]=-; fi
    if command -v fls >/dev/null; then read -r t[fls] m[fls] <<<"$(best_of fls -rd "$image")"; else t[fls]=-; m[fls]=-; fi
    if [ "$mft_size" -gt 0 ]; then
        read -r t[dd] m[dd] <<<"$(best_of dd if="$image" of=/dev/null bs="$csize" skip="$mft_cluster" count=$(((mft_size + csize - 1) / csize)))"
    else
        t[dd]=-; m[dd]=-
    fi
    echo "== $image: $records catalogue records, MFT ${mft_size} bytes"
    printf '%-28s %10s %10s %12s %10s\n' run seconds "RSS KB" "/ntfsundel" "/MFT read"
    for k in text json nu fls dd; do
        case $k in
        text) name="kestrova-cli scan" ;;
        json) name="kestrova-cli scan --json" ;;
        nu) name="ntfsundelete -s" ;;
        fls) name="fls -rd" ;;
        dd) name="dd of the \$MFT" ;;
        esac
        printf '%-28s %10s %10s %12s %10s\n' "$name" "${t[$k]}" "${m[$k]}" "$(ratio "${t[$k]}" "${t[nu]}")" "$(ratio "${t[$k]}" "${t[dd]}")"
    done
    unset t m
done
