#!/usr/bin/env python3
"""Builds an NTFS volume with deleted folder trees whose records were taken
by folders and files made afterwards, and the manifest of its deleted files.
Needs root: the files are written through an ntfs-3g mount.

The history of the volume, in order:
  1. mkntfs makes the volume; through an ntfs-3g mount, 25 department
     folders of 20 team folders, each team with two subfolders, get --files
     files (most small enough to live in their MFT record);
  2. two whole department trees, every 40th team folder (with its
     subfolders) and single files until a third of all are gone are deleted;
  3. the volume is mounted again (ntfs-3g then hands out the lowest free MFT
     records first) and new folders, each with a few small files, are made,
     so they take the records of deleted folders and files; then large new
     files take some of the freed clusters.

ntfs-3g gives each file its MFT record number as inode number: the manifest
(manifest.json) names every deleted file with its path, size and SHA-256, and
says whether the record of its folder (or of a folder above it) was taken
afterwards, and by what; and gives each deleted folder's record number.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "ntfs"))
from make_image import content, size_of  # noqa: E402

RECORD = (1 << 48) - 1


def record_of(path):
    return os.lstat(path).st_ino & RECORD


def mount(img, mnt):
    subprocess.run(["ntfs-3g", img, mnt], check=True)


def umount(mnt):
    subprocess.run(["umount", mnt], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--files", type=int, default=225000)
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--cluster", type=int, default=4096)
    ap.add_argument("--seed", type=int, default=20261213)
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    img = os.path.join(args.out, "ntfs.img")
    if os.path.exists(img):
        os.remove(img)
    with open(img, "wb") as f:
        f.truncate(args.size_mib * 1024 * 1024)
    subprocess.run(["mkntfs", "-F", "-q", "-Q", "-c", str(args.cluster), "-L", "trees", img],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix="fennowick-ntfs-trees-")
    rng = random.Random(args.seed)
    mounted = False
    try:
        mount(img, mnt)
        mounted = True
        # 1. The tree.
        depts = ["dept%02d" % d for d in range(25)]
        teams = ["%s/team%02d" % (d, t) for d in depts for t in range(20)]
        leaves = []
        for t in teams:
            for sub in ("", "/docs", "/mail"):
                os.makedirs(os.path.join(mnt, t + sub), exist_ok=True)
                leaves.append(t + sub)
        files = []
        for n in range(args.files):
            rel = "%s/f%06d.dat" % (leaves[n % len(leaves)], n)
            size = size_of(rng)
            with open(os.path.join(mnt, rel), "wb") as f:
                f.write(content(n, size))
            files.append((n, rel, size))
        folder_record = {d: record_of(os.path.join(mnt, d)) for d in depts + leaves}

        # 2. Deletions: whole trees, then single files.
        gone_trees = [depts[3], depts[17]] + [t for t in teams[::40] if not t.startswith((depts[3], depts[17]))]
        for tree in gone_trees:
            shutil.rmtree(os.path.join(mnt, tree))
        deleted = {}
        for n, rel, size in files:
            if rel.startswith(tuple(t + "/" for t in gone_trees)):
                deleted[n] = (rel, size, "in a deleted tree")
        order = [f for f in files if f[0] not in deleted]
        rng.shuffle(order)
        for n, rel, size in order[: max(0, args.files // 3 - len(deleted))]:
            os.remove(os.path.join(mnt, rel))
            deleted[n] = (rel, size, "deleted one by one")
        gone_folders = {d for d in folder_record if d.startswith(tuple(gone_trees))}

        # 3. Mounted again, new folders and small files take the lowest free
        # records; then large files take freed clusters.
        umount(mnt)
        mounted = False
        mount(img, mnt)
        mounted = True
        taken_by = {}
        k = 0
        for box in range(max(10, len(gone_folders) // 8)):
            folder = "archive/box%03d" % box
            os.makedirs(os.path.join(mnt, folder), exist_ok=True)
            taken_by[record_of(os.path.join(mnt, folder))] = "folder"
            for _ in range(3):
                path = os.path.join(mnt, folder, "a%05d.txt" % k)
                with open(path, "wb") as f:
                    f.write(content(20_000_000 + k, rng.randint(100, 600)))
                taken_by[record_of(path)] = "file"
                k += 1
        taken_by[record_of(os.path.join(mnt, "archive"))] = "folder"
        freed = sum(size for _, size, _ in deleted.values())
        os.makedirs(os.path.join(mnt, "new"), exist_ok=True)
        taken_by[record_of(os.path.join(mnt, "new"))] = "folder"
        written, k = 0, 0
        while written < freed // 8:
            size = rng.randint(200000, 2000000)
            path = os.path.join(mnt, "new", "n%05d.bin" % k)
            with open(path, "wb") as f:
                f.write(content(10_000_000 + k, size))
            taken_by[record_of(path)] = "file"
            written += size
            k += 1
    finally:
        if mounted:
            subprocess.run(["umount", mnt], check=False)
        os.rmdir(mnt)

    lost = []
    reused = {"folder": 0, "file": 0}
    for n, (rel, size, kind) in sorted(deleted.items()):
        parent = rel.rsplit("/", 1)[0]
        by = taken_by.get(folder_record[parent]) if parent in gone_folders else None
        # The folders above the parent, nearest first.
        above = [parent.rsplit("/", k)[0] for k in range(1, parent.count("/") + 1)]
        if by:
            kind += ", its folder's record taken by a new " + by
            reused[by] += 1
        elif any(d in gone_folders and folder_record[d] in taken_by for d in above):
            kind += ", the record of a folder above it taken"
        lost.append({"path": rel, "size": size, "sha256": hashlib.sha256(content(n, size)).hexdigest(),
                     "kind": kind, "parent_record": folder_record[parent]})
    folders_taken = sum(1 for d in gone_folders if folder_record[d] in taken_by)
    note = ("%d of %d deleted folders' records taken afterwards; %d deleted files sit in a folder whose record "
            "a new folder took, %d in one a new file took" % (folders_taken, len(gone_folders), reused["folder"],
                                                               reused["file"]))
    with open(os.path.join(args.out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"fs": "ntfs", "scenario": "NTFS, deleted trees, folder records reused", "note": note,
                   "image": img, "files": lost,
                   "deleted_folders": {d: [folder_record[d], taken_by.get(folder_record[d])]
                                       for d in sorted(gone_folders)}}, f)
    print("ntfs trees: %d files, %d deleted; %s" % (args.files, len(deleted), note), file=sys.stderr)


if __name__ == "__main__":
    main()
