#!/bin/bash
# Volumes built the way users' volumes come to be (see README.md), listed and
# recovered by fennowick-cli without and with --deep and by The Sleuth Kit.
# Prints, for each, how many lost files each lists, places in their real
# folder and recovers byte-exact, the times, and the goal checks.
#
# Usage: run.sh [SCENARIO...]   (fat-quickformat fat-trees fat-highword
# ntfs-trees; all of them when none is named)
#
# Environment: FENNOWICK_CLI (default build/fennowick-cli),
# FENNOWICK_CLI_BASELINE (an older fennowick-cli: its listing time is the
# baseline; it and list take DEEP_BENCH_BASELINE_RUNS turns, 10), DEEP_BENCH_DIR (default /tmp/fennowick-bench-deep), DEEP_BENCH_OUT
# (where the recoveries write, default the work folder), DEEP_BENCH_REBUILD=1,
# DEEP_BENCH_RUNS (3, listings), DEEP_BENCH_RECOVER_RUNS (1), DEEP_BENCH_FAT_MIB
# (1024), DEEP_BENCH_FAT_FILES (110000, the tree volumes), DEEP_BENCH_FAT_SPC
# (sectors per cluster, 8), DEEP_BENCH_FAT_REWRITE (0.10: share of the tree
# volumes written anew after the deletions), DEEP_BENCH_QF_AFTER_MIB (new
# photos on the formatted card, default 1% of it), DEEP_BENCH_NTFS_MIB (2048),
# DEEP_BENCH_NTFS_FILES (225000).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=${FENNOWICK_CLI:-$repo/build/fennowick-cli}
baseline=${FENNOWICK_CLI_BASELINE:-}
top=${DEEP_BENCH_DIR:-${TMPDIR:-/tmp}/fennowick-bench-deep}
outtop=${DEEP_BENCH_OUT:-$top}
runs=${DEEP_BENCH_RUNS:-3}
baseline_runs=${DEEP_BENCH_BASELINE_RUNS:-10}
recover_runs=${DEEP_BENCH_RECOVER_RUNS:-1}
fat_mib=${DEEP_BENCH_FAT_MIB:-1024}
fat_files=${DEEP_BENCH_FAT_FILES:-110000}
fat_spc=${DEEP_BENCH_FAT_SPC:-8}
fat_rewrite=${DEEP_BENCH_FAT_REWRITE:-0.10}
qf_after=${DEEP_BENCH_QF_AFTER_MIB:-}
ntfs_mib=${DEEP_BENCH_NTFS_MIB:-2048}
ntfs_files=${DEEP_BENCH_NTFS_FILES:-225000}

all="fat-quickformat fat-trees fat-highword ntfs-trees"
scenarios=${*:-$all}
for s in $scenarios; do
    case " $all " in *" $s "*) ;; *) echo "deep bench: no scenario '$s' (one of: $all)" >&2; exit 2 ;; esac
done
for tool in mkfs.fat mcopy mshowfat mdeltree fls tsk_recover python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "deep bench: $tool is missing" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "deep bench: $cli not built (set FENNOWICK_CLI)" >&2; exit 2; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "deep bench: $baseline is not a program" >&2; exit 2; }

. "$here/../timing.sh"

# build NAME PARAMS COMMAND...: runs the builder unless the volume in
# $top/NAME was built with the same parameters.
build() {
    local name=$1 params=$2
    shift 2
    local dir=$top/$name
    if [ "${DEEP_BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$dir/manifest.json" ] ||
        [ "$(cat "$dir/params" 2>/dev/null)" != "$params" ]; then
        rm -f "$dir/params" "$dir/manifest.json"
        "$@"
        echo "$params" >"$dir/params"
    fi
}

run_scenario() {
    local name=$1 img
    work=$top/$name
    local out=$outtop/$name
    mkdir -p "$work" "$out"
    case $name in
      fat-quickformat)
        local after=()
        [ -n "$qf_after" ] && after=(--after-mib "$qf_after")
        build "$name" "$fat_mib $fat_spc $qf_after" \
            python3 "$here/make_fat_quickformat.py" --out "$work" --size-mib "$fat_mib" \
            --sectors-per-cluster "$fat_spc" "${after[@]}"
        img=$work/fat32.img ;;
      fat-trees | fat-highword)
        local high=keep rebuild=()
        [ "$name" = fat-highword ] && high=clear
        # Both start from one volume with deleted trees, built once.
        local params="$fat_mib $fat_files $fat_spc $fat_rewrite"
        if { [ "${DEEP_BENCH_REBUILD:-0}" = 1 ] && [ -z "${base_rebuilt:-}" ]; } ||
            [ "$(cat "$top/fat-trees-base/params" 2>/dev/null)" != "$params" ]; then
            rebuild=(--rebuild)
            rm -f "$top/fat-trees-base/params" "$work/params"
            base_rebuilt=1
        fi
        build "$name" "$params $high" \
            python3 "$here/make_fat_trees.py" --out "$work" --base "$top/fat-trees-base" --files "$fat_files" \
            --size-mib "$fat_mib" --sectors-per-cluster "$fat_spc" --rewrite-share "$fat_rewrite" \
            --high-word "$high" "${rebuild[@]}"
        echo "$params" >"$top/fat-trees-base/params"
        img=$work/fat32.img ;;
      ntfs-trees)
        for tool in mkntfs ntfs-3g; do
            command -v "$tool" >/dev/null || { echo "deep bench: $tool is missing" >&2; exit 2; }
        done
        if [ "$(id -u)" != 0 ] && [ "$(cat "$work/params" 2>/dev/null)" != "$ntfs_mib $ntfs_files" ]; then
            echo "deep bench: building the NTFS volume mounts it with ntfs-3g: run as root" >&2
            exit 2
        fi
        build "$name" "$ntfs_mib $ntfs_files" \
            python3 "$here/make_ntfs_trees.py" --out "$work" --files "$ntfs_files" --size-mib "$ntfs_mib"
        img=$work/ntfs.img ;;
    esac

    # Every tool reads the volume from the page cache, not from the disk.
    cat "$img" >/dev/null
    prepare=""
    timed list "$runs" "$work/ours.json" "$cli" list --json -q "$img"
    timed list_deep "$runs" "$work/ours-deep.json" "$cli" list --json -q --deep "$img"
    local times=()
    if [ -n "$baseline" ]; then
        # A listing takes a fraction of a second, where other work on the
        # machine weighs most: the two programs take turns, and each keeps
        # its best time.
        local best_ours=$list_secs best_base=1e9
        for ((k = 0; k < baseline_runs; k++)); do
            timed one "1" "$work/ours.json" "$cli" list --json -q "$img"
            best_ours=$(awk "BEGIN{print ($one_secs < $best_ours) ? $one_secs : $best_ours}")
            timed one "1" "$work/baseline.json" "$baseline" list --json -q "$img"
            best_base=$(awk "BEGIN{print ($one_secs < $best_base) ? $one_secs : $best_base}")
        done
        list_secs=$best_ours
        times+=(--time "baseline_list=$best_base")
    fi
    timed fls "$runs" "$work/fls.txt" fls -r -d -p "$img"
    # Each recovery starts from an empty folder whose files from the run
    # before are on the disk; the last run's files stay for the comparison.
    prepare="rm -rf '$out/ours-out'; sync"
    timed recover "$recover_runs" /dev/null "$cli" recover -q --keep-folders --all --out "$out/ours-out" "$img"
    prepare="rm -rf '$out/ours-deep-out'; sync"
    timed recover_deep "$recover_runs" /dev/null "$cli" recover -q --deep --keep-folders --all \
        --out "$out/ours-deep-out" "$img"
    # tsk_recover's default: the unallocated files, that is the deleted ones
    # and the orphans (-e would add every live file).
    prepare="rm -rf '$out/tsk-out'; sync"
    timed tsk_recover "$recover_runs" /dev/null tsk_recover "$img" "$out/tsk-out"
    prepare=""

    echo
    echo "== $name: $(du -h --apparent-size "$img" | cut -f1) volume; listings best of $runs runs," \
         "recoveries of $recover_runs; peak memory: list $list_kib KiB, list --deep $list_deep_kib KiB," \
         "fls $fls_kib KiB"
    python3 "$here/compare.py" --manifest "$work/manifest.json" \
        --ours-list "$work/ours.json" --ours-deep-list "$work/ours-deep.json" --fls "$work/fls.txt" \
        --ours-out "$out/ours-out" --ours-deep-out "$out/ours-deep-out" --tsk-out "$out/tsk-out" \
        --time "list=$list_secs" --time "list_deep=$list_deep_secs" --time "fls=$fls_secs" \
        --time "recover=$recover_secs" --time "recover_deep=$recover_deep_secs" \
        --time "tsk_recover=$tsk_recover_secs" "${times[@]}"
}

mkdir -p "$top"
for s in $scenarios; do
    run_scenario "$s"
done
