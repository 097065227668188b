#!/bin/bash
# Builds a volume that was full of files and was then formatted again with a
# quick format, possibly to another file system, and the manifest of where
# each lost file lay (see README.md).
#
# Usage: build_volume.sh [--small] VARIANT DIR
#   VARIANT: fat32-to-ntfs, fat32-to-exfat, exfat-to-fat32 or fat32-to-fat32
#   DIR: the volume's folder (volume.img, manifest.json); the files are made
#   once in DIR/../files-1024 (files-small) and shared by the variants.
#
# The volume's history:
#   1. mkfs.fat -F 32 (mtools writes, MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8) or
#      mkfs.exfat (exfat-fuse over a loop device writes: root needed);
#   2. the "early" files (a fifth of the files, any size) are written, then
#      every other one of them is deleted: holes between the others;
#   3. the "main" files are written behind them;
#   4. the "late" files (no larger than twice the middle hole, a third more
#      bytes than all holes) are written: on FAT32 with the FSInfo hint set
#      back to cluster 2, so mtools fills the holes first and most late files
#      are split over two or more of them;
#   5. The Sleuth Kit (fls, istat) gives each file's sectors;
#   6. the quick format: mkntfs -Q -F, mkfs.exfat or mkfs.fat -F 32 over the
#      whole image;
#   7. each file's bytes are read back from where they were: "intact" when
#      neither the late files nor the new file system's structures wrote over
#      them.
#
# Environment: CARVE_BENCH_BUDGET_MIB (MiB of files on the 1 GiB volume, 800),
# CARVE_BENCH_SEED (11).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
small=0
if [ "${1:-}" = --small ]; then
    small=1
    shift
fi
[ $# = 2 ] || { echo "usage: build_volume.sh [--small] VARIANT DIR" >&2; exit 2; }
variant=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
case $variant in
  fat32-to-ntfs | fat32-to-exfat | exfat-to-fat32 | fat32-to-fat32) ;;
  *) echo "carve volume: no variant '$variant' (fat32-to-ntfs fat32-to-exfat exfat-to-fat32 fat32-to-fat32)" >&2
     exit 2 ;;
esac
src_fs=${variant%%-to-*}
dst_fs=${variant##*-to-}
seed=${CARVE_BENCH_SEED:-11}
if [ $small = 1 ]; then
    # FAT32 needs 65,525 clusters: on 64 MiB only 512-byte clusters give them.
    mib=64 budget=24 scale=0.5 fat_spc=1 files=$dir/../files-small
else
    mib=1024 budget=${CARVE_BENCH_BUDGET_MIB:-800} scale=1 fat_spc=8 files=$dir/../files-1024
fi
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8
unset LC_ALL
for tool in mkfs.fat mcopy mdel mkfs.exfat mkntfs fls istat convert python3; do
    command -v "$tool" >/dev/null || { echo "carve volume: $tool is missing" >&2; exit 2; }
done
if [ "$src_fs" = exfat ]; then
    command -v mount.exfat-fuse >/dev/null || { echo "carve volume: exfat-fuse is missing" >&2; exit 2; }
    [ "$(id -u)" = 0 ] || { echo "carve volume: the exFAT source is written through exfat-fuse: run as root" >&2
                            exit 2; }
fi

say() { echo "carve volume: $(date +%T) $*" >&2; }

# The files, made once for every variant of this size.
mkdir -p "$files"
files=$(cd "$files" && pwd)
# The files are made again when their parameters or their maker change.
fparams="$seed $budget $scale $(sha256sum <"$here/make_files.py" | cut -c1-16)"
if [ ! -f "$files/files.json" ] || [ "$(cat "$files/params" 2>/dev/null)" != "$fparams" ]; then
    rm -f "$files/params"
    say "making the files ($budget MiB)"
    python3 "$here/make_files.py" --out "$files" --budget-mib "$budget" --max-scale "$scale" --seed "$seed"
    echo "$fparams" >"$files/params"
fi

img=$dir/volume.img
stage=$dir/stage
mnt=$dir/mnt
loop=""
cleanup() {
    if [ -n "$loop" ]; then
        mountpoint -q "$mnt" && umount "$mnt"
        losetup -d "$loop" || true
    fi
    rm -rf "$stage"
}
trap cleanup EXIT

rm -f "$img" "$dir/manifest.json"
if [ "$src_fs" = fat32 ]; then
    mkfs.fat -C -F 32 -s $fat_spc -n OLDVOLUME "$img" $((mib * 1024)) >/dev/null
    cluster=$((512 * fat_spc))
else
    truncate -s ${mib}M "$img"
    mkfs.exfat -L OLDVOLUME "$img" >/dev/null
    # Bytes per sector and sectors per cluster, as powers of two.
    read -r bps_shift spc_shift < <(od -An -tu1 -j108 -N2 "$img")
    cluster=$(((1 << bps_shift) << spc_shift))
fi
say "$src_fs source, $mib MiB, $cluster-byte clusters"
python3 "$here/volume.py" plan "$files/files.json" "$cluster" "$dir/plan.json" --seed "$seed"

# put GROUPS: the files of these groups, in their folders, onto the volume.
put() {
    rm -rf "$stage"
    mkdir -p "$stage"
    python3 "$here/volume.py" stage "$dir/plan.json" "$files/tree" "$1" "$stage"
    [ -n "$(ls -A "$stage")" ] || return 0
    if [ "$src_fs" = fat32 ]; then
        local tops=()
        for t in "$stage"/*; do tops+=("$t"); done
        mcopy -s -i "$img" "${tops[@]}" ::/
    else
        cp -r "$stage"/. "$mnt"/
        sync
    fi
}
# delete GROUP: deletes the files of a group.
delete() {
    python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))
sys.stdout.write("".join(k + "\0" for k, g in sorted(p["groups"].items()) if g == sys.argv[2]))' "$dir/plan.json" "$1" |
    if [ "$src_fs" = fat32 ]; then
        sed -z 's|^|::/|' | xargs -0 -n 200 mdel -i "$img"
    else
        (cd "$mnt" && xargs -0 rm -f)
    fi
}
mount_src() {
    [ "$src_fs" = exfat ] || return 0
    loop=$(losetup -f --show "$img")
    mkdir -p "$mnt"
    mount.exfat-fuse "$loop" "$mnt"
}
umount_src() {
    [ "$src_fs" = exfat ] || return 0
    umount "$mnt"
    losetup -d "$loop"
    loop=""
}

mount_src
say "writing the early files"
put early,gone
umount_src
python3 "$here/volume.py" extents "$img" "$dir/plan.json" gone "$dir/extents-gone.json"
mount_src
delete gone
say "writing the main files"
put main
umount_src
[ "$src_fs" = fat32 ] && python3 "$here/volume.py" hint "$img"
mount_src
say "writing the late files"
put late
umount_src
say "reading where each file lies"
python3 "$here/volume.py" extents "$img" "$dir/plan.json" early,main,late "$dir/extents.json"

say "quick format to $dst_fs"
case $dst_fs in
  ntfs)
    # mkntfs tells at length that an image file has no disk geometry.
    mkntfs -Q -F -q -L NEWVOLUME "$img" >"$dir/mkntfs.log" 2>&1 || { cat "$dir/mkntfs.log" >&2; exit 1; } ;;
  exfat) mkfs.exfat -L NEWVOLUME "$img" >/dev/null ;;
  fat32) mkfs.fat -F 32 -s $fat_spc -n NEWVOLUME "$img" >/dev/null ;;
esac
python3 "$here/volume.py" finish "$img" "$dir/plan.json" "$dir/extents-gone.json" "$dir/extents.json" \
    --variant "$variant" --source-fs "$src_fs" --target-fs "$dst_fs" --out "$dir/manifest.json"
