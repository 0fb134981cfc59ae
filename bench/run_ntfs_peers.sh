#!/bin/bash
# Times the NTFS scan and recovery side by side with other tools on the same images,
# warm page cache, several rounds each (the round with the least CPU time counts):
#
#   bench/run_ntfs_peers.sh [-r ROUNDS] [-c KESTROVA_CLI] [-s SIZES] [-S] [-n] [-F] [IMAGE...]
#
# Without IMAGE arguments the images are those of bench/make_ntfs3g_image.sh, made
# through ntfs-3g (root and /dev/fuse) and cached as build/bench/ntfs3g-N.img for each
# N of SIZES (default "10000 100000 1000000"; the million-file image takes most of an
# hour to write). -n skips the recoveries, -F the fls runs (10 minutes at a million files).
# -S uses images of a mixed, nested shape instead (bench/make_shaped_images.sh, cached as
# build/bench/shaped-ntfs-N.img and shaped-fat32-N.img): NTFS for each N of SIZES
# (default "10000 100000" with -S) and FAT32 for each N of FAT_SIZES (environment,
# default "10000 100000"); SEED (environment, default 1) picks the files.
#
# Per image: kestrova-cli scan --quiet (text, and --json to /dev/null), ntfsundelete -s,
# fls -rd (capped at 10 minutes), reading the $MFT with dd (from its first cluster, the
# allocated size in record 0's $DATA header; exact for an MFT of one run), then
# kestrova-cli recover of the whole drive against ntfsundelete -u -m '*' (which writes
# the files flat) into a tmpfs folder. Prints wall time, CPU time (user + system; on a
# loaded machine compare these), peak RSS and the CPU-time ratios to ntfsundelete -s
# and to the MFT read; after the images, the growth exponent k of each run between
# consecutive sizes (time ratio = size ratio ^ k), and the scan's peak memory per catalogue
# record above the process's baseline. A tool that is missing or fails on
# an image shows "-". A FAT image among the IMAGE arguments is timed against The Sleuth
# Kit (see fat_image below).
set -u
rounds=3
cli=build/rel/kestrova-cli
sizes=""
recover=1
fls_runs=1
shaped=0
while getopts "r:c:s:SnF" opt; do
    case $opt in
    r) rounds=$OPTARG ;;
    c) cli=$OPTARG ;;
    s) sizes=$OPTARG ;;
    S) shaped=1 ;;
    n) recover=0 ;;
    F) fls_runs=0 ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
images=("$@")
if [ ${#images[@]} -eq 0 ] && [ "$shaped" = 1 ]; then
    mkdir -p build/bench
    make_shaped() {  # KIND N
        local img=build/bench/shaped-$1-$2.img
        if [ ! -e "$img" ]; then
            echo "making $img ($1, $2 files, half deleted)..." >&2
            bench/make_shaped_images.sh "$1" "$img" "$2" "${SEED:-1}" >/dev/null 2>&1 || { echo "cannot make $img" >&2; exit 1; }
        fi
        images+=("$img")
    }
    for n in ${sizes:-10000 100000}; do make_shaped ntfs "$n"; done
    for n in ${FAT_SIZES:-10000 100000}; do make_shaped fat32 "$n"; done
elif [ ${#images[@]} -eq 0 ]; then
    sizes=${sizes:-10000 100000 1000000}
    mkdir -p build/bench
    for n in $sizes; do
        img=build/bench/ntfs3g-$n.img
        if [ ! -e "$img" ]; then
            echo "making $img (ntfs-3g, $n files, about half deleted)..." >&2
            bench/make_ntfs3g_image.sh "$img" "$n" >/dev/null 2>&1 || { echo "cannot make $img" >&2; exit 1; }
        fi
        images+=("$img")
    done
fi

stats=$(mktemp)
out=$(mktemp -d /dev/shm/kestrova-peers.XXXXXX)
trap 'rm -rf "$stats" "$out"' EXIT

# best_of CMD...: "wall cpu rss" of the round with the least CPU time, "- - -" when
# the command fails or is missing. $prepare, when set, runs before each round.
best_of() {
    local best="" wall="" rss="" line
    for ((i = 0; i < rounds; i++)); do
        [ -n "${prepare:-}" ] && eval "$prepare"
        /usr/bin/time -o "$stats" -f "%e %U %S %M" timeout 600 "$@" >/dev/null 2>&1 || { echo "- - -"; return; }
        line=$(tail -1 "$stats")
        read -r w u s m <<<"$line"
        local c
        c=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u + s}')
        if [ -z "$best" ] || awk "BEGIN{exit !($c < $best)}"; then best=$c; wall=$w; rss=$m; fi
    done
    echo "$wall $best $rss"
}

# The lines of the summary printed at the end: image, run, ours and the peer's wall and
# CPU times, and the ratios.
summary=()
sum_line() {  # IMAGE WHAT OURS_WALL OURS_CPU PEER PEER_WALL PEER_CPU
    summary+=("$(printf '%-32s %-16s %7s %7s  %-24s %7s %7s %7s %7s' "$(basename "$1")" "$2" "$3" "$4" "$5" "$6" "$7" \
        "$(ratio "$3" "$6")" "$(ratio "$4" "$7")")")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

# A FAT image (the FAT32 ones of bench/make_big_fat32.sh) is timed against The Sleuth
# Kit instead: scan (text, --json) against fls -rd, recover of the whole drive against
# tsk_recover (deleted files only, by default).
fat_image() {
    local image=$1 w c m name
    cat "$image" >/dev/null
    local records
    records=$("$cli" scan "$image" --json --quiet 2>/dev/null | sed -n 's/.*"record_count": \([0-9]*\).*/\1/p' | head -1)
    declare -A w=() c=() m=()
    prepare=""
    read -r w[text] c[text] m[text] <<<"$(best_of "$cli" scan "$image" --quiet)"
    read -r w[json] c[json] m[json] <<<"$(best_of "$cli" scan "$image" --json --quiet)"
    if [ "$fls_runs" = 1 ] && command -v fls >/dev/null; then
        read -r w[fls] c[fls] m[fls] <<<"$(rounds=1 best_of fls -rd "$image")"
    else
        w[fls]=-; c[fls]=-; m[fls]=-
    fi
    w[rec]=-; c[rec]=-; m[rec]=-; w[tsk]=-; c[tsk]=-; m[tsk]=-
    local files_k=0 files_t=0
    if [ "$recover" = 1 ]; then
        prepare='rm -rf "$out/k" "$out/t"; mkdir -p "$out/t"'
        read -r w[rec] c[rec] m[rec] <<<"$(best_of "$cli" recover "$image" --quiet --to "$out/k")"
        files_k=$(find "$out/k" -type f 2>/dev/null | wc -l)
        if command -v tsk_recover >/dev/null; then
            read -r w[tsk] c[tsk] m[tsk] <<<"$(best_of tsk_recover "$image" "$out/t")"
        fi
        files_t=$(find "$out/t" -type f 2>/dev/null | wc -l)
        prepare='rm -rf "$out/k" "$out/t"'
        eval "$prepare"
    fi
    echo "== $image (FAT): $records catalogue records"
    printf '%-34s %8s %8s %10s %11s\n' run "wall s" "CPU s" "RSS KB" "/peer"
    for k in text json fls rec tsk; do
        case $k in
        text) name="kestrova-cli scan"; peer=fls ;;
        json) name="kestrova-cli scan --json"; peer=text ;;
        fls) name="fls -rd"; peer=fls ;;
        rec) name="kestrova-cli recover ($files_k files)"; peer=tsk ;;
        tsk) name="tsk_recover ($files_t files)"; peer=tsk ;;
        esac
        printf '%-34s %8s %8s %10s %11s\n' "$name" "${w[$k]}" "${c[$k]}" "${m[$k]}" "$(ratio "${c[$k]}" "${c[$peer]}")"
    done
    echo "(/peer: scan to fls -rd, --json to the text scan, recover to tsk_recover)"
    sum_line "$image" "recover" "${w[rec]}" "${c[rec]}" "tsk_recover" "${w[tsk]}" "${c[tsk]}"
    sum_line "$image" "scan --quiet" "${w[text]}" "${c[text]}" "fls -rd" "${w[fls]}" "${c[fls]}"
}

/usr/bin/time -o "$stats" -f "%M" "$cli" --version >/dev/null 2>&1
baseline_kb=$(tail -1 "$stats")
declare -A growth_prev=() growth=()
prev_records=""
runs="text json nu fls dd rec nurec"
for image in "${images[@]}"; do
    if head -c 512 "$image" | grep -aq 'FAT'; then
        fat_image "$image"
        continue
    fi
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
    declare -A w=() c=() m=()
    prepare=""
    read -r w[text] c[text] m[text] <<<"$(best_of "$cli" scan "$image" --quiet)"
    read -r w[json] c[json] m[json] <<<"$(best_of "$cli" scan "$image" --json --quiet)"
    if command -v ntfsundelete >/dev/null; then read -r w[nu] c[nu] m[nu] <<<"$(best_of ntfsundelete -s "$image")"; else w[nu]=-; c[nu]=-; m[nu]=-; fi
    if [ "$fls_runs" = 1 ] && command -v fls >/dev/null; then
        read -r w[fls] c[fls] m[fls] <<<"$(rounds=1 best_of fls -rd "$image")"
    else
        w[fls]=-; c[fls]=-; m[fls]=-
    fi
    if [ "$mft_size" -gt 0 ]; then
        read -r w[dd] c[dd] m[dd] <<<"$(best_of dd if="$image" of=/dev/null bs="$csize" skip="$mft_cluster" count=$(((mft_size + csize - 1) / csize)))"
    else
        w[dd]=-; c[dd]=-; m[dd]=-
    fi
    w[rec]=-; c[rec]=-; m[rec]=-; w[nurec]=-; c[nurec]=-; m[nurec]=-
    if [ "$recover" = 1 ]; then
        prepare='rm -rf "$out/k" "$out/n"; mkdir -p "$out/n"'
        read -r w[rec] c[rec] m[rec] <<<"$(best_of "$cli" recover "$image" --quiet --to "$out/k")"
        files_k=$(find "$out/k" -type f 2>/dev/null | wc -l)
        if command -v ntfsundelete >/dev/null; then
            read -r w[nurec] c[nurec] m[nurec] <<<"$(best_of ntfsundelete -u -m '*' -f -q -d "$out/n" "$image")"
        fi
        files_n=$(find "$out/n" -type f 2>/dev/null | wc -l)
        prepare='rm -rf "$out/k" "$out/n"'
        eval "$prepare"
    fi
    echo "== $image: $records catalogue records, MFT ${mft_size} bytes"
    printf '%-34s %8s %8s %10s %11s %10s\n' run "wall s" "CPU s" "RSS KB" "/ntfsundel" "/MFT read"
    for k in $runs; do
        case $k in
        text) name="kestrova-cli scan" ;;
        json) name="kestrova-cli scan --json" ;;
        nu) name="ntfsundelete -s" ;;
        fls) name="fls -rd" ;;
        dd) name="dd of the \$MFT" ;;
        rec) name="kestrova-cli recover (${files_k:-0} files)" ;;
        nurec) name="ntfsundelete -u -m '*' (${files_n:-0})" ;;
        esac
        if [ "$k" = rec ] || [ "$k" = nurec ]; then
            printf '%-34s %8s %8s %10s %11s %10s\n' "$name" "${w[$k]}" "${c[$k]}" "${m[$k]}" "$(ratio "${c[$k]}" "${c[nurec]}")" "-"
        else
            printf '%-34s %8s %8s %10s %11s %10s\n' "$name" "${w[$k]}" "${c[$k]}" "${m[$k]}" "$(ratio "${c[$k]}" "${c[nu]}")" "$(ratio "${c[$k]}" "${c[dd]}")"
        fi
    done
    if [ "${m[text]}" != - ] && [ "$records" -gt 0 ]; then
        echo "memory: $(awk -v m="${m[text]}" -v b="$baseline_kb" -v n="$records" 'BEGIN{printf "%.0f", (m - b) * 1024 / n}') bytes per catalogue record above the baseline (peak RSS of the text scan less that of kestrova-cli --version, ${baseline_kb} KB)"
    fi
    if [ -n "$prev_records" ]; then
        echo "growth from $prev_records to $records records (k, CPU time):"
        for k in text json nu rec nurec; do
            printf '  %-8s %s\n' "$k" "$(awk -v a="${growth_prev[$k]:--}" -v b="${c[$k]}" -v n0="$prev_records" -v n1="$records" \
                'BEGIN{ if (a == "-" || b == "-" || a <= 0 || b <= 0) print "-"; else printf "%.2f", log(b / a) / log(n1 / n0) }')"
        done
    fi
    sum_line "$image" "recover" "${w[rec]}" "${c[rec]}" "ntfsundelete -u -m '*'" "${w[nurec]}" "${c[nurec]}"
    sum_line "$image" "scan --quiet" "${w[text]}" "${c[text]}" "ntfsundelete -s" "${w[nu]}" "${c[nu]}"
    sum_line "$image" "scan --quiet" "${w[text]}" "${c[text]}" "dd of the \$MFT" "${w[dd]}" "${c[dd]}"
    for k in $runs; do growth_prev[$k]=${c[$k]}; done
    prev_records=$records
    unset w c m
done
echo "== ratios (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-32s %-16s %7s %7s  %-24s %7s %7s %7s %7s\n' image run "wall s" "CPU s" peer "wall s" "CPU s" "wall ×" "CPU ×"
for line in "${summary[@]}"; do echo "$line"; done
