#!/bin/bash
# The NTFS benchmark: a large NTFS volume with a known history (see
# make_image.py), listed and recovered by fennowick-cli, The Sleuth Kit and
# ntfs-3g's ntfsundelete in one run. Prints the times, their ratios, peak
# memory, and how many of the deleted files each lists and recovers byte-exact.
#
# Environment: FENNOWICK_CLI (default build/fennowick-cli), NTFS_BENCH_DIR
# (work folder, default /tmp/fennowick-bench-ntfs), NTFS_BENCH_FILES (225000),
# NTFS_BENCH_MIB (2048), NTFS_BENCH_REBUILD=1 to build the volume anew,
# NTFS_BENCH_RUNS (3: each listing time is the best of that many runs),
# NTFS_BENCH_RECOVER_RUNS (1, the same for the recoveries), NTFS_BENCH_OUT
# (where the recoveries write, default the work folder; a tmpfs such as
# /dev/shm takes the disk's write-back out of the recovery times).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=${FENNOWICK_CLI:-$repo/build/fennowick-cli}
work=${NTFS_BENCH_DIR:-${TMPDIR:-/tmp}/fennowick-bench-ntfs}
files=${NTFS_BENCH_FILES:-225000}
mib=${NTFS_BENCH_MIB:-2048}
runs=${NTFS_BENCH_RUNS:-3}
recover_runs=${NTFS_BENCH_RECOVER_RUNS:-1}
out=${NTFS_BENCH_OUT:-$work}

for tool in mkntfs ntfs-3g ntfsundelete fls tsk_recover python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "ntfs bench: $tool is missing" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "ntfs bench: building the volume mounts it with ntfs-3g: run as root" >&2; exit 2; }
[ -x "$cli" ] || { echo "ntfs bench: $cli not built (set FENNOWICK_CLI)" >&2; exit 2; }

mkdir -p "$work"
img=$work/ntfs.img
if [ "${NTFS_BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$img" ] || [ ! -f "$work/manifest.json" ]; then
    python3 "$here/make_image.py" --out "$work" --files "$files" --size-mib "$mib"
fi

# Every tool reads the volume from the page cache, not from the disk.
cat "$img" >/dev/null

. "$here/../timing.sh"

engine_bench=${NTFS_ENGINE_BENCH:-$repo/build/bench/ntfs_scan_bench}
prepare=""
timed ours_list "$runs" "$work/ours.json" "$cli" list --json -q "$img"
if [ -x "$engine_bench" ]; then
    # The engine alone: the scan into the found-file list, no output.
    timed engine_scan "$runs" "$work/engine.txt" env NTFS_BENCH_IMAGE="$img" "$engine_bench" \
        --benchmark_filter=BM_ScanImage --benchmark_min_time=0
fi
timed fls "$runs" "$work/fls.txt" fls -r -d -p "$img"
timed und_list "$runs" "$work/ntfsundelete.txt" ntfsundelete -s "$img"
# Each recovery starts after the files of the one before are on the disk.
mkdir -p "$out"
prepare="rm -rf '$out/ours-out'; sync"
timed ours_recover "$recover_runs" /dev/null "$cli" recover -q --keep-folders --all --out "$out/ours-out" "$img"
prepare="rm -rf '$out/tsk-out'; sync"
timed tsk_recover "$recover_runs" /dev/null tsk_recover "$img" "$out/tsk-out"
prepare="rm -rf '$out/und-out'; mkdir -p '$out/und-out'; sync"
timed und_recover "$recover_runs" /dev/null ntfsundelete -u -m '*' -T -d "$out/und-out" "$img"

row() { printf '  %-46s %8s s  %8d KiB peak\n' "$1" "$2" "$3"; }
echo "NTFS benchmark: $(du -h --apparent-size "$img" | cut -f1) volume, $files files;" \
     "listings best of $runs runs, recoveries of $recover_runs"
row "fennowick-cli list --json" "$ours_list_secs" "$ours_list_kib"
[ -n "${engine_scan_secs:-}" ] && row "  of which the NTFS scan alone (ntfs_scan_bench)" "$engine_scan_secs" "$engine_scan_kib"
row "fls -r -d -p" "$fls_secs" "$fls_kib"
row "ntfsundelete -s" "$und_list_secs" "$und_list_kib"
row "fennowick-cli recover --keep-folders --all" "$ours_recover_secs" "$ours_recover_kib"
row "tsk_recover" "$tsk_recover_secs" "$tsk_recover_kib"
row "ntfsundelete -u -m '*' -T" "$und_recover_secs" "$und_recover_kib"
echo "  listing: fennowick is $(ratio "$und_list_secs" "$ours_list_secs") times as fast as ntfsundelete -s" \
     "(goal 1.5) and $(ratio "$fls_secs" "$ours_list_secs") times as fast as fls"
[ -n "${engine_scan_secs:-}" ] &&
    echo "  the scan alone is $(ratio "$und_list_secs" "$engine_scan_secs") times as fast as ntfsundelete -s;" \
         "the rest of 'list --json' is the program's JSON output"
echo "  recovery: fennowick is $(ratio "$und_recover_secs" "$ours_recover_secs") times as fast as ntfsundelete -u" \
     "(goal above 1) and $(ratio "$tsk_recover_secs" "$ours_recover_secs") times as fast as tsk_recover"
python3 "$here/compare.py" --manifest "$work/manifest.json" --ours-list "$work/ours.json" --fls "$work/fls.txt" \
    --ntfsundelete "$work/ntfsundelete.txt" --ours-out "$out/ours-out" --tsk-out "$out/tsk-out" \
    --undelete-out "$out/und-out"
