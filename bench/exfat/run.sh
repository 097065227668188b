#!/bin/bash
# The exFAT benchmark: a large exFAT volume with a known history (see
# make_image.py), listed and recovered by fennowick-cli and by The Sleuth Kit
# in one run. Prints the times, their ratios, peak memory, how many of the
# deleted files each lists and recovers byte-exact, and the goal checks.
#
# Environment: FENNOWICK_CLI (default build/fennowick-cli), EXFAT_BENCH_DIR
# (work folder, default /tmp/fennowick-bench-exfat), EXFAT_BENCH_FILES
# (100000), EXFAT_BENCH_MIB (1024), EXFAT_BENCH_SEED (7), EXFAT_BENCH_REBUILD=1
# to build the volume anew (it is rebuilt by itself when a parameter
# changes), EXFAT_BENCH_RUNS (3: each timing is the best of that many runs).
# Building the volume needs root (a FUSE mount on a loop device).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=${FENNOWICK_CLI:-$repo/build/fennowick-cli}
work=${EXFAT_BENCH_DIR:-${TMPDIR:-/tmp}/fennowick-bench-exfat}
files=${EXFAT_BENCH_FILES:-100000}
mib=${EXFAT_BENCH_MIB:-1024}
seed=${EXFAT_BENCH_SEED:-7}
runs=${EXFAT_BENCH_RUNS:-3}

for tool in fls tsk_recover python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "exfat bench: $tool is missing" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "exfat bench: $cli not built (set FENNOWICK_CLI)" >&2; exit 2; }

mkdir -p "$work"
img=$work/exfat.img
params="$mib $files $seed"
if [ "${EXFAT_BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$img" ] || [ ! -f "$work/manifest.json" ] ||
    [ "$(cat "$work/params" 2>/dev/null)" != "$params" ]; then
    for tool in mkfs.exfat mount.exfat-fuse fusermount losetup; do
        command -v "$tool" >/dev/null || { echo "exfat bench: $tool is missing" >&2; exit 2; }
    done
    [ "$(id -u)" = 0 ] || { echo "exfat bench: building the volume mounts it through FUSE: run as root" >&2; exit 2; }
    rm -f "$work/params" "$work/manifest.json"
    python3 "$here/make_image.py" --out "$work" --files "$files" --size-mib "$mib" --seed "$seed"
    echo "$params" >"$work/params"
fi

# Every tool reads the volume from the page cache, not from the disk.
cat "$img" >/dev/null

. "$here/../timing.sh"

prepare=""
timed ours_list "$runs" "$work/ours.json" "$cli" list --json -q "$img"
timed fls "$runs" "$work/fls.txt" fls -r -d -p "$img"
# Each recovery starts from an empty folder; the last run's output stays for
# the comparison. tsk_recover's default is what is compared: the unallocated
# files, that is the deleted ones (-e would add every live file).
prepare="rm -rf '$work/ours-out'; sync"
timed ours_recover "$runs" /dev/null "$cli" recover -q --keep-folders --all --out "$work/ours-out" "$img"
prepare="rm -rf '$work/tsk-out'; sync"
timed tsk_recover "$runs" /dev/null tsk_recover "$img" "$work/tsk-out"
prepare=""

echo "exFAT benchmark: $(du -h --apparent-size "$img" | cut -f1) exFAT volume, best of $runs runs"
printf '  %-44s %8s s  %8d KiB peak\n' "fennowick-cli list --json" "$ours_list_secs" "$ours_list_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "fls -r -d -p" "$fls_secs" "$fls_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "fennowick-cli recover --keep-folders --all" "$ours_recover_secs" "$ours_recover_kib"
printf '  %-44s %8s s  %8d KiB peak\n' "tsk_recover" "$tsk_recover_secs" "$tsk_recover_kib"
echo "  listing: fennowick is $(ratio "$fls_secs" "$ours_list_secs") times as fast as fls (goal 10)"
echo "  recovery: fennowick is $(ratio "$tsk_recover_secs" "$ours_recover_secs") times as fast as tsk_recover (goal 3)"
python3 "$here/compare.py" --manifest "$work/manifest.json" --ours-list "$work/ours.json" --fls "$work/fls.txt" \
    --ours-out "$work/ours-out" --tsk-out "$work/tsk-out" \
    --time "list=$ours_list_secs" --time "fls=$fls_secs" \
    --time "recover=$ours_recover_secs" --time "tsk_recover=$tsk_recover_secs"
