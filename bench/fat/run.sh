#!/bin/bash
# The FAT benchmark: a large FAT32 volume with a known history (see
# make_image.py), listed and recovered by fennowick-cli and by The Sleuth Kit
# in one run. Prints the times, their ratios, peak memory, and how many of
# the deleted files each lists and recovers byte-exact.
#
# Environment: FENNOWICK_CLI (default build/fennowick-cli), FAT_BENCH_DIR
# (work folder, default /tmp/fennowick-bench-fat), FAT_BENCH_FILES (110000),
# FAT_BENCH_MIB (1024), FAT_BENCH_REBUILD=1 to build the volume anew,
# FAT_BENCH_RUNS (3: each timing is the best of that many runs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=${FENNOWICK_CLI:-$repo/build/fennowick-cli}
work=${FAT_BENCH_DIR:-${TMPDIR:-/tmp}/fennowick-bench-fat}
files=${FAT_BENCH_FILES:-110000}
mib=${FAT_BENCH_MIB:-1024}
runs=${FAT_BENCH_RUNS:-3}

for tool in mkfs.fat mcopy mshowfat fls tsk_recover python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "fat bench: $tool is missing" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "fat bench: $cli not built (set FENNOWICK_CLI)" >&2; exit 2; }

mkdir -p "$work"
img=$work/fat32.img
if [ "${FAT_BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$img" ] || [ ! -f "$work/manifest.json" ]; then
    python3 "$here/make_image.py" --out "$work" --files "$files" --size-mib "$mib"
fi

# Every tool reads the volume from the page cache, not from the disk.
cat "$img" >/dev/null

. "$here/../timing.sh"

prepare=""
timed ours_list "$runs" "$work/ours.json" "$cli" list --json -q "$img"
timed fls "$runs" "$work/fls.txt" fls -r -d -p "$img"
# Each recovery starts from an empty folder; the last run's output stays for
# the comparison.
prepare="rm -rf '$work/ours-out'"
timed ours_recover "$runs" /dev/null "$cli" recover -q --keep-folders --all --out "$work/ours-out" "$img"
prepare="rm -rf '$work/tsk-out'"
timed tsk_recover "$runs" /dev/null tsk_recover "$img" "$work/tsk-out"

echo "FAT benchmark: $(du -h --apparent-size "$img" | cut -f1) FAT32 volume, best of $runs runs"
printf '  %-44s %8s s  %8d KiB peak\n' "fennowick-cli list --json" "$ours_list_secs" "$ours_list_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "fls -r -d -p" "$fls_secs" "$fls_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "fennowick-cli recover --keep-folders --all" "$ours_recover_secs" "$ours_recover_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "tsk_recover" "$tsk_recover_secs" "$tsk_recover_kib"
echo "  listing: fennowick is $(ratio "$fls_secs" "$ours_list_secs") times as fast as fls (goal 10)"
echo "  recovery: fennowick is $(ratio "$tsk_recover_secs" "$ours_recover_secs") times as fast as tsk_recover (goal 3)"
python3 "$here/compare.py" --manifest "$work/manifest.json" --ours-list "$work/ours.json" --fls "$work/fls.txt" \
    --ours-out "$work/ours-out" --tsk-out "$work/tsk-out"
