#!/usr/bin/env bash
# Builds the two sample volumes the demo recovers from, with the real tools:
# a FAT32 image (mkfs.fat + mtools) and an NTFS image (mkntfs + ntfs-3g,
# which needs root). Writes fat32.img.xz, ntfs.img.xz and manifest.tsv here.
# The bytes of every file come from a fixed seed, so a rebuild gives the
# same files (the volumes' own dates and serial numbers differ).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8

# make_file NAME SIZE SEED: deterministic content; text-like for .txt names.
make_file() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, random
name, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)
if name.endswith('.txt') or name.endswith('.csv'):
    words = ['recover', 'volume', 'cluster', 'sector', 'folder', 'report', 'quarter', 'budget', 'notes', 'draft']
    out = []
    n = 0
    while n < size:
        w = r.choice(words) + (' ' if r.random() < 0.9 else '\n')
        out.append(w); n += len(w)
    data = ''.join(out).encode()[:size]
elif name.endswith('.jpg'):
    data = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(r.getrandbits(8) for _ in range(size - 6)) + bytes([0xFF, 0xD9])
else:
    data = bytes(r.getrandbits(8) for _ in range(size))
open(name, 'wb').write(data)
PY
}

manifest="$here/manifest.tsv"
printf 'volume\tpath\tsize\tsha256\texpect\n' >"$manifest"
note() { # volume path file expect
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$(stat -c %s "$3")" "$(sha256sum "$3" | cut -d' ' -f1)" "$4" >>"$manifest"
}

cd "$work"
# ---- FAT32 ----
img=fat32.img
mkfs.fat -C -F 32 -s 1 -n SAMPLES "$img" 34000 >/dev/null
mmd -i "$img" ::/Photos ::/Reports ::/New
# put FILE DEST: copies a made file onto the volume.
put() { mcopy -i "$img" "$1" "$2"; }
# "Beach day.jpg" is copied first, so it holds the lowest clusters, which a
# later file takes again.
make_file "Beach day.jpg" 30000 2;          put "Beach day.jpg" ::/Photos/
mmd -i "$img" ::/Old
make_file "Holiday photo.jpg" 48000 1;      put "Holiday photo.jpg" ::/Photos/
make_file "Q3 report.txt" 12000 3;          put "Q3 report.txt" ::/Reports/
make_file "Budget 2024.csv" 4000 4;         put "Budget 2024.csv" ::/Reports/
make_file "Отчёт за квартал — итог.txt" 6000 5; put "Отчёт за квартал — итог.txt" ::/
make_file "Draft letter.doc" 20000 6;       put "Draft letter.doc" ::/Old/
make_file "Meeting notes.txt" 3000 7;       put "Meeting notes.txt" ::/Old/
make_file "Keep this.pdf" 9000 8;           put "Keep this.pdf" ::/
note fat32 'C:\Photos\Holiday photo.jpg' "Holiday photo.jpg" intact
note fat32 'C:\Reports\Q3 report.txt' "Q3 report.txt" intact
note fat32 'C:\Reports\Budget 2024.csv' "Budget 2024.csv" intact
note fat32 'C:\Отчёт за квартал — итог.txt' "Отчёт за квартал — итог.txt" intact
note fat32 'C:\Old\Draft letter.doc' "Draft letter.doc" intact
note fat32 'C:\Old\Meeting notes.txt' "Meeting notes.txt" intact
note fat32 'C:\Photos\Beach day.jpg' "Beach day.jpg" overwritten
mdel -i "$img" "::/Photos/Beach day.jpg" "::/Photos/Holiday photo.jpg" "::/Reports/Q3 report.txt" \
  "::/Reports/Budget 2024.csv" "::/Отчёт за квартал — итог.txt"
mdeltree -i "$img" ::/Old
# Forget the FSInfo next-free hint (sector 1, byte 492), so the new file is
# put in the lowest free clusters: those "Beach day.jpg" had.
printf '\xff\xff\xff\xff' | dd of="$img" bs=1 seek=$((512 + 492)) conv=notrunc status=none
make_file "New photo.jpg" 30000 9;          put "New photo.jpg" ::/New/
xz -9 -c "$img" >"$here/fat32.img.xz"

# ---- NTFS ----
if [[ $(id -u) -ne 0 ]]; then
  echo "make_samples: the NTFS sample needs root (ntfs-3g mount)" >&2
  exit 1
fi
img=ntfs.img
truncate -s 16M "$img"
mkntfs -F -Q -q -L SAMPLES "$img"
mkdir mnt
ntfs-3g -o compression "$img" mnt
mkdir -p mnt/Projects/Plans mnt/Archive mnt/Compressed
setfattr -h -v 0x00000800 -n system.ntfs_attrib_be mnt/Compressed
make_file plan.txt 40000 11;   cp plan.txt mnt/Projects/Plans/
make_file sketch.jpg 60000 12; cp sketch.jpg mnt/Projects/
make_file tiny.txt 300 13;     cp tiny.txt mnt/Projects/
make_file ledger.txt 90000 14; cp ledger.txt mnt/Compressed/
make_file old-mail.txt 8000 15; cp old-mail.txt mnt/Archive/
make_file report.doc 25000 16; cp report.doc mnt/Archive/
make_file "Résumé — 履歴書.txt" 5000 17; cp "Résumé — 履歴書.txt" mnt/
sync
note ntfs 'C:\Projects\Plans\plan.txt' plan.txt intact
note ntfs 'C:\Projects\sketch.jpg' sketch.jpg intact
note ntfs 'C:\Projects\tiny.txt' tiny.txt intact
note ntfs 'C:\Compressed\ledger.txt' ledger.txt intact
note ntfs 'C:\Archive\old-mail.txt' old-mail.txt intact
note ntfs 'C:\Archive\report.doc' report.doc intact
note ntfs 'C:\Résumé — 履歴書.txt' "Résumé — 履歴書.txt" intact
rm mnt/Projects/Plans/plan.txt mnt/Projects/sketch.jpg mnt/Projects/tiny.txt mnt/Compressed/ledger.txt "mnt/Résumé — 履歴書.txt"
rm -r mnt/Archive
sync
umount mnt
xz -9 -c "$img" >"$here/ntfs.img.xz"
echo "make_samples: wrote fat32.img.xz, ntfs.img.xz and manifest.tsv"
