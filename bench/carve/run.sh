#!/bin/bash
# Volumes that were full of files and were formatted again (see README.md),
# carved by PhotoRec and by fennowick-cli (list --carve --json, recover
# --carve). Prints, per format, how many files each recovers byte-exact, how
# many fennowick-cli gives their real name, and the times and peak memory.
#
# Usage: run.sh [--small] [VARIANT...]   (fat32-to-ntfs fat32-to-exfat
# exfat-to-fat32 fat32-to-fat32; all of them when none is named; --small: the
# 64 MiB volumes of about 100 files)
#
# Environment: FENNOWICK_CLI (default build/fennowick-cli), CARVE_BENCH_DIR
# (default /tmp/fennowick-bench-carve; volumes are kept there and reused
# while their parameters stay the same), CARVE_BENCH_OUT (where the
# recoveries write, default the work folder), CARVE_BENCH_REBUILD=1,
# CARVE_BENCH_BUDGET_MIB (800), CARVE_BENCH_SEED (11), CARVE_BENCH_PHOTOREC_CMD
# (PhotoRec's /cmd script, see below).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=${FENNOWICK_CLI:-$repo/build/fennowick-cli}
top=${CARVE_BENCH_DIR:-${TMPDIR:-/tmp}/fennowick-bench-carve}
outtop=${CARVE_BENCH_OUT:-$top}
# PhotoRec without questions: no partition table (the image is one volume),
# paranoid checks on, broken files not kept, every format it knows, the
# whole volume (its new file system is empty and says nothing of the old
# one's files), then the search.
photorec_cmd=partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,wholespace,search
photorec_cmd=${CARVE_BENCH_PHOTOREC_CMD:-$photorec_cmd}

small=""
if [ "${1:-}" = --small ]; then
    small=--small
    shift
fi
all="fat32-to-ntfs fat32-to-exfat exfat-to-fat32 fat32-to-fat32"
variants=${*:-$all}
for v in $variants; do
    case " $all " in *" $v "*) ;; *) echo "carve bench: no variant '$v' (one of: $all)" >&2; exit 2 ;; esac
done

# PhotoRec comes with Debian's testdisk; the files want ImageMagick's
# convert. The bench installs them when it can.
if ! command -v photorec >/dev/null; then
    [ "$(id -u)" = 0 ] || { echo "carve bench: photorec is missing (apt-get install testdisk, as root)" >&2; exit 2; }
    apt-get install -y testdisk >/dev/null
fi
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
    [ "$(id -u)" = 0 ] || { echo "carve bench: ImageMagick's convert is missing (apt-get install imagemagick)" >&2
                            exit 2; }
    apt-get install -y --no-install-recommends imagemagick >/dev/null
fi
for tool in python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "carve bench: $tool is missing" >&2; exit 2; }
done

# fennowick_calls IMAGE OUT: the two runs of fennowick-cli the bench times,
# into list_cmd (its standard output is the JSON listing) and recover_cmd
# (writes into OUT).
fennowick_calls() {
    list_cmd=("$cli" list --json -q --carve "$1")
    recover_cmd=("$cli" recover -q --carve --keep-folders --all --out "$2" "$1")
}

# timed NAME OUTPUT COMMAND...: runs COMMAND once under /usr/bin/time -v
# (wall and CPU time, peak resident memory, exit status into $work/NAME.time,
# standard error into $work/NAME.err).
timed() {
    local name=$1 out=$2
    shift 2
    /usr/bin/time -v -o "$work/$name.time" "$@" >"$out" 2>"$work/$name.err" || true
}

run_variant() {
    local v=$1 name=$1${small:+-small}
    work=$top/$name
    local out=$outtop/$name img=$top/$name/volume.img
    mkdir -p "$work" "$out"
    # The volume is built again when its parameters or its builders change.
    local params
    params="$small ${CARVE_BENCH_SEED:-11} ${CARVE_BENCH_BUDGET_MIB:-800} $(cat "$here/make_files.py" \
        "$here/volume.py" "$here/build_volume.sh" | sha256sum | cut -c1-16)"
    if [ "${CARVE_BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$work/manifest.json" ] ||
        [ "$(cat "$work/params" 2>/dev/null)" != "$params" ]; then
        rm -f "$work/params"
        "$here/build_volume.sh" $small "$v" "$work"
        echo "$params" >"$work/params"
    fi

    # Both tools read the volume from the page cache, not from the disk.
    cat "$img" >/dev/null
    rm -rf "$out/photorec" "$out/ours-out"
    mkdir -p "$out/photorec"
    # PhotoRec writes its log (/log) into the folder it runs in, and its
    # files into recup_dir.1, recup_dir.2, ... (500 to a folder).
    (cd "$out/photorec" && timed photorec /dev/null photorec /log /d "$out/photorec/recup_dir" /cmd "$img" \
        "$photorec_cmd")
    local ours=()
    if [ -x "$cli" ]; then
        fennowick_calls "$img" "$out/ours-out"
        timed ours_list "$work/ours-list.json" "${list_cmd[@]}"
        sync
        timed ours_recover /dev/null "${recover_cmd[@]}"
        ours=(--ours-list "$work/ours-list.json" --ours-list-time "$work/ours_list.time"
              --ours-list-err "$work/ours_list.err" --ours-out "$out/ours-out"
              --ours-recover-time "$work/ours_recover.time" --ours-recover-err "$work/ours_recover.err")
    else
        echo "carve bench: $cli not built (set FENNOWICK_CLI); PhotoRec only" >&2
    fi

    echo
    echo "== $name: $(du -h --apparent-size "$img" | cut -f1) volume, $(nproc) cores"
    python3 "$here/compare.py" --manifest "$work/manifest.json" --photorec-out "$out/photorec" \
        --photorec-time "$work/photorec.time" "${ours[@]}" --json-out "$work/result.json"
}

mkdir -p "$top"
for v in $variants; do
    run_variant "$v"
done
