#!/usr/bin/env python3
"""Builds the exFAT volume of the exFAT benchmark and the manifest of every
file ever written to it. Needs root: mkfs.exfat makes the volume, and every
file is written and deleted through a mount of the FUSE exFAT driver
(mount.exfat-fuse) on a loop device.

The history of the volume, in order:
  1. a tree of about --files files in 40 top-level folders of 60 folders
     each (long names, names in Cyrillic, Greek and Chinese, names of more
     than 15 characters that take several name entries; sizes from 0 bytes
     to a few MiB, most of them a few KiB) is written. The driver gives a new
     file the lowest free cluster and each cluster it grows by the next free
     one after its last, so files written one after the other lie in runs.
     Some pairs of files (--interleave of them) are written a cluster at a
     time in turn, so that their clusters alternate and each needs its chain
     in the allocation table;
  2. the volume is unmounted and read: every file's clusters go into the
     manifest. Mounted again, a third of the files are deleted: whole
     folders (rm -r), one whole top-level folder, every other file of some
     folders (holes), and single files all over;
  3. new files (--rewrite-share of the volume, 8 KiB to 256 KiB) are written
     into new folders; the driver gives them the lowest free clusters, which
     are now the holes the deletions left, so they are fragmented over them
     and write over deleted files, some only in part. Then small files are
     written into folders that lost files, where they take the entry slots
     of deleted files. Unmounted and read again, then 40% of the new files
     are deleted in turn.

The manifest (manifest.json) holds every file: its path, size, SHA-256, its
clusters, whether and how it was deleted, and for the deleted ones what the
final image shows: whether its clusters still hold its bytes ("whole"),
whether its deleted entry set is still in its folder's clusters, whether
its clusters were one run, and whether its chain is still in the table.
"""
import argparse
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exfatimg import ExfatImage, entry_sets  # noqa: E402

T0 = time.time()


def say(msg):
    print("exfat bench: %5.0f s  %s" % (time.time() - T0, msg), file=sys.stderr)


class Mount:
    """The image on a loop device, mounted with the FUSE driver."""

    def __init__(self, img, where):
        self.img, self.where, self.loop = img, where, None

    def __enter__(self):
        self.loop = subprocess.run(["losetup", "-f", "--show", self.img], check=True, stdout=subprocess.PIPE,
                                   text=True).stdout.strip()
        r = subprocess.run(["mount.exfat-fuse", self.loop, self.where], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            subprocess.run(["losetup", "-d", self.loop])
            raise SystemExit("mount.exfat-fuse failed: " + r.stdout)
        return self

    def __exit__(self, *exc):
        subprocess.run(["sync"])
        subprocess.run(["fusermount", "-u", self.where], check=False)
        # The driver writes its last sectors as it exits; the loop device
        # goes once it has.
        for _ in range(100):
            if subprocess.run(["losetup", "-d", self.loop], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        return False


WORDS = ["Report", "Budget", "Invoice", "Holiday", "Minutes", "Draft", "Letter", "Scan", "Photo", "Notes",
         "Summary", "Plan", "Backup", "Archive", "Contract", "Offer"]
EXTS = ["docx", "xlsx", "pdf", "txt", "jpg", "png", "zip", "csv", "odt", "mp3"]


def file_name(r, n):
    k = r.random()
    if k < 0.50:
        return "%s %s %06d.%s" % (r.choice(WORDS), r.choice(WORDS).lower(), n, r.choice(EXTS))
    if k < 0.75:
        return "f%06d.%s" % (n, r.choice(["dat", "txt", "bin"]))
    if k < 0.90:
        return r.choice(["Отчёт %06d.txt", "文件 %06d.doc", "Αρχείο %06d.pdf", "Grüße %06d.txt"]) % n
    # Long names: three to seven name entries.
    return "%s of the %s meeting with the %s team, final version %06d.%s" % (
        r.choice(WORDS), r.choice(WORDS).lower(), r.choice(WORDS).lower(), n, r.choice(EXTS))


def file_size(r):
    k = r.random()
    if k < 0.02:
        return 0
    if k < 0.0206:
        return r.randint(1 << 20, 3 << 20)
    if k < 0.0356:
        return r.randint(16 << 10, 128 << 10)
    return int(math.exp(r.uniform(math.log(64), math.log(8192))))


def content(seed, n, size):
    # Distinct bytes in every cluster of every file: reading a wrong cluster
    # never gives the right bytes by chance.
    return random.Random(seed * 1000003 + n).randbytes(size)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--cluster", type=int, default=4096)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--interleave", type=float, default=0.06,
                    help="share of the files of more than a cluster written in pairs, a cluster at a time")
    ap.add_argument("--rewrite-share", type=float, default=0.06,
                    help="share of the volume written anew after the deletions")
    a = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("exfat bench: the volume is written through a FUSE mount on a loop device: run as root")
    r = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    img = os.path.join(a.out, "exfat.img")
    mnt = tempfile.mkdtemp(prefix="fennowick-exfat-bench-")
    files = {}      # path -> record
    n = 0
    cb = a.cluster

    def write_one(path, size, num, phase):
        data = content(a.seed, num, size)
        with open(os.path.join(mnt, path), "wb") as f:
            f.write(data)
        files[path] = {"path": path, "size": size, "sha256": hashlib.sha256(data).hexdigest(), "written": phase,
                       "deleted": None}

    def write_pair(p1, s1, n1, p2, s2, n2):
        d1, d2 = content(a.seed, n1, s1), content(a.seed, n2, s2)
        f1 = os.open(os.path.join(mnt, p1), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        f2 = os.open(os.path.join(mnt, p2), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        for at in range(0, max(s1, s2), cb):
            if at < s1:
                os.write(f1, d1[at : at + cb])
            if at < s2:
                os.write(f2, d2[at : at + cb])
        os.close(f1)
        os.close(f2)
        for p, s, d in ((p1, s1, d1), (p2, s2, d2)):
            files[p] = {"path": p, "size": s, "sha256": hashlib.sha256(d).hexdigest(), "written": 1,
                        "deleted": None, "interleaved": True}

    def read_clusters(paths):
        fi = ExfatImage(img)
        live, folders = fi.walk()
        fi.close()
        for p in paths:
            files[p]["first"] = live[p]["first"]
            files[p]["clusters"] = live[p]["clusters"]
            files[p]["no_fat_chain"] = live[p]["no_fat_chain"]
        return folders

    if os.path.exists(img):
        os.remove(img)
    with open(img, "wb") as f:
        f.truncate(a.size_mib << 20)
    subprocess.run(["mkfs.exfat", "-c", str(cb), "-L", "BENCH", img], check=True, stdout=subprocess.DEVNULL)

    # 1. The tree.
    tops, per_top = 40, 60
    per_leaf = a.files / (tops * per_top)
    leaves = []
    t1 = time.time()
    try:
        with Mount(img, mnt):
            say("writing %d files through the FUSE driver" % a.files)
            for t in range(tops):
                for s in range(per_top):
                    leaf = "Top %02d/%s %02d-%03d" % (t, r.choice(["Sub", "Проект", "Folder with a longer name"]),
                                                     t, s)
                    leaves.append(leaf)
                    os.makedirs(os.path.join(mnt, leaf))
                    want = [(leaf + "/" + file_name(r, n + i), file_size(r), n + i)
                            for i in range(round(per_leaf * r.uniform(0.5, 1.5)))
                            if n + i < a.files]
                    n += len(want)
                    i = 0
                    while i < len(want):
                        p, s_, k = want[i]
                        if (i + 1 < len(want) and s_ > cb and want[i + 1][1] > cb and
                                r.random() < a.interleave):
                            write_pair(p, s_, k, *want[i + 1])
                            i += 2
                        else:
                            write_one(p, s_, k, 1)
                            i += 1
            os.makedirs(os.path.join(mnt, "Rewritten"))
        secs = time.time() - t1
        size_total = sum(x["size"] for x in files.values())
        say("%d files, %.0f MiB, written in %.1f s (with the unmount)" % (len(files), size_total / 2**20, secs))
        folders_before = read_clusters(list(files))

        # 2. Deletions.
        by_folder = {}
        for p in files:
            by_folder.setdefault(p.rsplit("/", 1)[0], []).append(p)
        order = list(leaves)
        r.shuffle(order)
        gone_top = "Top %02d" % (tops - 1)
        whole = [f for f in order[: len(order) * 6 // 100] if not f.startswith(gone_top + "/")]
        holes = [f for f in order[len(order) * 6 // 100 : len(order) * 10 // 100] if not f.startswith(gone_top + "/")]
        singles = []
        for f in holes:
            ordered = sorted(by_folder.get(f, []), key=lambda p: files[p]["first"] or 0)
            singles += ordered[1::2]
        chosen = set(singles)
        in_whole = set(whole)
        rest = [p for p in files if p.rsplit("/", 1)[0] not in in_whole and not p.startswith(gone_top + "/")
                and p not in chosen]
        singles += r.sample(rest, len(rest) * 27 // 100)
        with Mount(img, mnt):
            say("deleting")
            for f in whole + [gone_top]:
                shutil.rmtree(os.path.join(mnt, f))
            for p in files:
                if p.rsplit("/", 1)[0] in in_whole or p.startswith(gone_top + "/"):
                    files[p]["deleted"] = "folder"
            for p in singles:
                os.remove(os.path.join(mnt, p))
                files[p]["deleted"] = "file"

            # 3. New files over the freed clusters.
            say("writing anew over freed clusters")
            new = []
            budget = int((a.size_mib << 20) * a.rewrite_share)
            b = 0
            while budget > 0:
                size = r.randint(8 << 10, 256 << 10)
                folder = "Rewritten/Batch %02d" % (b // 200)
                os.makedirs(os.path.join(mnt, folder), exist_ok=True)
                path = folder + "/new file %06d.bin" % n
                write_one(path, size, n, 3)
                new.append(path)
                n += 1
                b += 1
                budget -= size
            lost = sorted({p.rsplit("/", 1)[0] for p in singles})
            reuse = []
            for f in r.sample(lost, min(len(lost), max(10, len(lost) // 4))):
                path = f + "/late %06d.txt" % n
                write_one(path, r.randint(100, 6000), n, 3)
                reuse.append(path)
                n += 1
        read_clusters(new + reuse)
        again = r.sample(new, len(new) * 40 // 100)
        with Mount(img, mnt):
            for p in again:
                os.remove(os.path.join(mnt, p))
                files[p]["deleted"] = "file"
    finally:
        os.rmdir(mnt)
    say("reading the final image")

    # What the final image shows of every deleted file.
    fi = ExfatImage(img)
    _, folders_after = fi.walk()
    bitmap = fi.bitmap()

    def free(c):
        return not (bitmap[(c - 2) >> 3] >> ((c - 2) & 7)) & 1

    sets = {}

    def sets_of(folder):
        """name -> {(directory, first cluster, size or None)} of the deleted
        sets in a folder's clusters: those it has now, then those it had."""
        if folder not in sets:
            now = folders_after.get(folder, [])
            where = folders_before.get(folder, []) + [c for c in now if c not in folders_before.get(folder, [])]
            found = sets[folder] = {}
            for s in entry_sets(fi.read_clusters(where)):
                if s["deleted"]:
                    found.setdefault(s["name"], set()).add(
                        (s["directory"], s["first"], None if s["directory"] else s["size"]))
        return sets[folder]
    for p, rec in files.items():
        if not rec["deleted"]:
            continue
        folder = p.rsplit("/", 1)[0]
        cl = rec["clusters"]
        rec["whole"] = hashlib.sha256(fi.read_clusters(cl, rec["size"])).hexdigest() == rec["sha256"]
        rec["contiguous"] = all(cl[i + 1] == cl[i] + 1 for i in range(len(cl) - 1))
        rec["chain_kept"] = rec["no_fat_chain"] or all(fi.fat_entry(cl[i]) == cl[i + 1] for i in range(len(cl) - 1))
        rec["clusters_free"] = all(free(c) for c in cl)
        # The folder's clusters as they were when the file was written (a
        # folder made later has its own).
        rec["entry_survived"] = (False, rec["first"], rec["size"]) in sets_of(folder).get(p.rsplit("/", 1)[1], ())
        # Each deleted folder above it must still be named, with its first
        # cluster, by a deleted entry set in the folder above that.
        rec["folders_named"] = True
        up = folder
        while "/" in up and up not in folders_after:
            parent, name = up.rsplit("/", 1)
            if (True, folders_before[up][0], None) not in sets_of(parent).get(name, ()):
                rec["folders_named"] = False
            up = parent
        if up not in folders_after and (True, folders_before[up][0], None) not in sets_of("").get(up, ()):
            rec["folders_named"] = False
    fi.close()
    with open(os.path.join(a.out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"fs": "exfat", "image": img, "cluster_bytes": cb, "write_seconds": round(secs, 1),
                   "files": list(files.values())}, f, ensure_ascii=False)
    d = [x for x in files.values() if x["deleted"]]
    say("%d files, %d deleted (%d in deleted folders), %d of them whole, %d whole and in one run" % (
        len(files), len(d), sum(1 for x in d if x["deleted"] == "folder"), sum(1 for x in d if x["whole"]),
        sum(1 for x in d if x["whole"] and x["contiguous"])))


if __name__ == "__main__":
    main()
