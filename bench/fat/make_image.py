#!/usr/bin/env python3
"""Builds the FAT32 volume of the FAT benchmark with mkfs.fat and mtools, and
a manifest of every file ever written to it.

The history of the volume, in order:
  1. a tree of about --files files in some 3000 folders (long, 8.3 and
     lower-case 8.3 names, names in Cyrillic, Greek and Chinese; sizes from
     0 bytes to 1 MiB) is copied in;
  2. a third of the files are deleted: whole folders (mdeltree), one whole
     top-level folder, every other file of some folders (the holes that make
     later files fragmented), and single files all over;
  3. the FSInfo next-free hint is set back to cluster 2, so that new files
     take freed clusters from the start of the volume, as a volume in use
     does: new files (3% of the volume, --rewrite-share) are written (many of them fragmented over the holes) and
     some of them deleted again; then a few hundred small files are written
     into folders that lost files, taking the slots of deleted entries;
  4. a share of the deleted files (--clear-high, a quarter by default) get
     the high word of their first cluster cleared, as some systems do when
     they delete a file on FAT32.

The manifest (manifest.json) holds, for every file: its path, size, SHA-256,
whether and when it was deleted, its clusters, whether they were written
over afterwards, whether its directory entry survived (and where), and whether its first
cluster lost its high word; and where the deleted entries of folders lie.
"""
import argparse
import hashlib
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fatimg import FatImage, entry_cluster, entry_size  # noqa: E402

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8")
ENV.pop("LC_ALL", None)


T0 = time.time()


def say(msg):
    print("fat bench: %5.0f s  %s" % (time.time() - T0, msg), file=sys.stderr)


def mt(*args):
    r = subprocess.run(list(args), env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("mtools failed: %s\n%s" % (" ".join(args[:4]), r.stderr.decode(errors="replace")[:2000]))
    return r.stdout.decode("utf-8", errors="replace")


def batched(items, n=400):
    for i in range(0, len(items), n):
        yield items[i : i + n]


RANGE = re.compile(r"<(\d+)(?:-(\d+))?>")


def clusters_of(img, paths):
    """path -> list of clusters, from mshowfat."""
    out = {}
    for part in batched(paths, 300):
        text = mt("mshowfat", "-i", img, *["::/" + p for p in part])
        for line in text.splitlines():
            if not line.startswith("::/"):
                continue
            # An empty file has no clusters: "::/path Root directory or empty file".
            if line.endswith(" Root directory or empty file"):
                out[line[3 : -len(" Root directory or empty file")]] = []
                continue
            at = line.find(" <")
            path = line[3:at] if at >= 0 else line[3:].rstrip()
            cl = []
            for m in RANGE.finditer(line[at:] if at >= 0 else ""):
                a = int(m.group(1))
                b = int(m.group(2) or a)
                cl.extend(range(a, b + 1))
            out[path] = cl
    return out


WORDS = ["Report", "Budget", "Invoice", "Holiday", "Minutes", "Draft", "Letter", "Scan", "Photo", "Notes",
         "Summary", "Plan", "Backup", "Archive", "Contract", "Offer"]
EXTS = ["docx", "xlsx", "pdf", "txt", "jpg", "png", "zip", "csv", "odt", "mp3"]


def file_name(r, n):
    k = r.random()
    if k < 0.55:
        return "%s %s %06d.%s" % (r.choice(WORDS), r.choice(WORDS).lower(), n, r.choice(EXTS))
    if k < 0.75:
        return "F%06d.%s" % (n, r.choice(["DAT", "TXT", "BIN", "DOC"]))
    if k < 0.90:
        return "f%06d.%s" % (n, r.choice(["dat", "txt", "bin"]))
    return r.choice(["Отчёт %06d.txt", "文件 %06d.doc", "Αρχείο %06d.pdf", "Grüße %06d.txt"]) % n


def file_size(r):
    k = r.random()
    if k < 0.02:
        return 0
    if k < 0.021:
        return r.randint(256 * 1024, 1024 * 1024)
    return int(math.exp(r.uniform(math.log(64), math.log(16384))))


def content(seed, n, size):
    # Distinct bytes in every cluster of every file: reading a wrong cluster
    # never gives the right bytes by chance.
    return random.Random(seed * 1000003 + n).randbytes(size)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--files", type=int, default=110000)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--seed", type=int, default=4)
    ap.add_argument("--sectors-per-cluster", type=int, default=8)
    ap.add_argument("--rewrite-share", type=float, default=0.03,
                    help="share of the volume written anew after the deletions")
    ap.add_argument("--clear-high", type=float, default=0.25,
                    help="share of the deleted files whose first cluster loses its high word")
    a = ap.parse_args()
    r = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    img = os.path.join(a.out, "fat32.img")
    src = tempfile.mkdtemp(prefix="fat-bench-src-", dir=a.out)
    files = {}      # path -> record
    folders = []    # leaf folder paths

    def add_file(path, size, n, phase):
        data = content(a.seed, n, size)
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        files[path] = {"path": path, "size": size, "sha256": hashlib.sha256(data).hexdigest(),
                       "written": phase, "deleted": None, "clusters": []}

    # 1. The tree.
    say("writing %d files to copy in" % a.files)
    tops = 40
    per_leaf = max(1, a.files // 3000)
    n = 0
    leaves_per_top = 75
    for t in range(tops):
        for s in range(leaves_per_top):
            if r.random() < 0.1:
                leaf = "Top %02d/DIR%05d" % (t, t * 100 + s)
            else:
                leaf = "Top %02d/Sub %02d-%03d" % (t, t, s)
            folders.append(leaf)
            count = r.randint(per_leaf // 2, per_leaf * 3 // 2)
            for _ in range(count):
                if n >= a.files:
                    break
                add_file(leaf + "/" + file_name(r, n), file_size(r), n, 1)
                n += 1
    subprocess.run(["rm", "-f", img], check=True)
    subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", str(a.sectors_per_cluster), img, str(a.size_mib * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    say("copying in")
    mt("mmd", "-i", img, "::/Rewritten")
    mt("mcopy", "-s", "-i", img, *[os.path.join(src, "Top %02d" % t) for t in range(tops)], "::/")
    shutil.rmtree(src)
    os.makedirs(src)
    say("reading the clusters of every file")
    for path, cl in clusters_of(img, list(files)).items():
        files[path]["clusters"] = cl
    dir_clusters = clusters_of(img, ["Top %02d" % t for t in range(tops)] + folders)
    before = set()
    for cl in dir_clusters.values():
        before.update(cl)

    # 2. Deletions.
    say("deleting")
    by_folder = {}
    for p in files:
        by_folder.setdefault(p.rsplit("/", 1)[0], []).append(p)
    leaves = list(folders)
    r.shuffle(leaves)
    gone_top = "Top %02d" % (tops - 1)
    whole = [f for f in leaves[: len(leaves) * 6 // 100] if not f.startswith(gone_top + "/")]
    holes = [f for f in leaves[len(leaves) * 6 // 100 : len(leaves) * 7 // 100] if not f.startswith(gone_top + "/")]
    for part in batched(whole, 100):
        mt("mdeltree", "-i", img, *["::/" + f for f in part])
    mt("mdeltree", "-i", img, "::/" + gone_top)
    for f in whole:
        for p in by_folder.get(f, []):
            files[p]["deleted"] = "folder"
    for p in files:
        if p.startswith(gone_top + "/"):
            files[p]["deleted"] = "folder"
    singles = []
    for f in holes:
        ordered = sorted(by_folder.get(f, []), key=lambda p: (files[p]["clusters"] or [0])[0])
        singles += ordered[1::2]
    chosen = set(singles)
    rest = [p for p in files if files[p]["deleted"] is None and p not in chosen]
    singles += r.sample(rest, len(rest) * 27 // 100)
    for part in batched(singles):
        mt("mdel", "-i", img, *["::/" + p for p in part])
    for p in singles:
        files[p]["deleted"] = "file"

    # 3. New files over freed space, from the start of the volume.
    say("rewriting freed space")
    fi = FatImage(img, writable=True)
    fi.set_next_free_hint(2)
    fi.close()
    new = []
    budget = int(a.size_mib * 1024 * 1024 * a.rewrite_share)
    b = 0
    while budget > 0:
        size = r.randint(8 * 1024, 256 * 1024)
        path = "Rewritten/Batch %02d/new file %06d.bin" % (b // 200, n)
        add_file(path, size, n, 3)
        new.append(path)
        n += 1
        b += 1
        budget -= size
    top = os.path.join(src, "Rewritten")
    mt("mcopy", "-s", "-i", img, *[os.path.join(top, d) for d in sorted(os.listdir(top))], "::/Rewritten/")
    shutil.rmtree(src)
    os.makedirs(src)
    for path, cl in clusters_of(img, new).items():
        files[path]["clusters"] = cl
    dir_clusters.update(clusters_of(img, sorted({p.rsplit("/", 1)[0] for p in new})))
    again = r.sample(new, len(new) * 40 // 100)
    for part in batched(again):
        mt("mdel", "-i", img, *["::/" + p for p in part])
    for p in again:
        files[p]["deleted"] = "file"
        files[p]["deleted_late"] = True
    # Small files into folders that lost files: they take deleted entries' slots.
    lost = sorted({p.rsplit("/", 1)[0] for p in singles if files[p]["written"] == 1} - set(holes))
    reuse = []
    for f in r.sample(lost, min(300, len(lost))):
        path = f + "/late %06d.txt" % n
        add_file(path, r.randint(100, 6000), n, 5)
        reuse.append(path)
        n += 1
    for part in batched(reuse, 200):
        for p in part:
            mt("mcopy", "-i", img, os.path.join(src, p), "::/" + p)
    for path, cl in clusters_of(img, reuse).items():
        files[path]["clusters"] = cl
    shutil.rmtree(src)

    # 4. Cleared high words, and the ground truth.
    say("clearing high words and checking entries")
    later = set()
    for p in new + reuse:
        later.update(files[p]["clusters"])
    late_reuse = set()
    for p in reuse:
        late_reuse.update(files[p]["clusters"])
    # Folders made or grown after the deletions took freed clusters too.
    live_dirs = sorted({p.rsplit("/", 1)[0] for p in files if not files[p]["deleted"]} |
                       {"Rewritten"} | {"Top %02d" % t for t in range(tops - 1)})
    for folder, cl in clusters_of(img, live_dirs).items():
        grown = [c for c in cl if c not in before]
        later.update(grown)
        if folder in lost:
            late_reuse.update(grown)
    deleted_dirs = set(whole) | {gone_top} | {f for f in folders if f.startswith(gone_top + "/")}
    fi = FatImage(img, writable=True)
    top_first = fi.short_entries(dir_clusters[gone_top][:1])
    deleted = [p for p in files if files[p]["deleted"]]
    clear = set(r.sample(deleted, int(len(deleted) * a.clear_high)))
    entries = {}
    for folder, cl in dir_clusters.items():
        entries[folder] = fi.short_entries(cl)
    for p in deleted:
        rec = files[p]
        cl = rec["clusters"]
        first = cl[0] if cl else 0
        folder = p.rsplit("/", 1)[0]
        rec["entry_survived"] = False
        rec["high_cleared"] = False
        rec["folder_cluster"] = (dir_clusters.get(folder) or [0])[0]
        for pos, e in entries.get(folder, []):
            if e[0] == 0xE5 and entry_cluster(e) == first and entry_size(e) == rec["size"]:
                rec["entry_survived"] = True
                rec["entry_pos"] = pos
                if p in clear and first >> 16:
                    fi.write_at(pos + 20, b"\0\0")
                    rec["high_cleared"] = True
                break
        written_over = later if not rec.get("deleted_late") else late_reuse
        rec["overwritten"] = any(c in written_over for c in cl)
        # A file in a deleted folder can be reached only while the first
        # cluster of that folder (and of a deleted folder above it) still
        # begins with its "." entry.
        rec["reachable"] = True
        if rec["deleted"] == "folder":
            # Its own entry must lie in the first cluster of its folder.
            first_of = fi.short_entries(dir_clusters.get(folder, [])[:1])
            want = first & 0xFFFF if rec["high_cleared"] else first
            if not any(e[0] == 0xE5 and entry_cluster(e) == want and entry_size(e) == rec["size"]
                       for _, e in first_of):
                rec["reachable"] = False
            for d in (folder, folder.split("/")[0]):
                dc = dir_clusters.get(d)
                # Its own "." entry, and ".." naming its own parent: a folder
                # made later in the same cluster has a "." entry as well.
                if d in deleted_dirs and dc:
                    head = fi.read_cluster(dc[0])[:64]
                    parent = dir_clusters[d.split("/")[0]][0] if "/" in d else 0
                    if head[:11] != b".          " or entry_cluster(head[32:]) != parent:
                        rec["reachable"] = False
            # A deleted folder is read no further than its first cluster (the
            # table no longer says where it goes on): a folder listed in a
            # later cluster of the deleted top folder is not reached.
            if folder.startswith(gone_top + "/"):
                here = dir_clusters.get(folder, [0])[0]
                if not any(entry_cluster(e) == here for _, e in top_first):
                    rec["reachable"] = False
        rec["fragmented"] = any(cl[i + 1] != cl[i] + 1 for i in range(len(cl) - 1))
    # The deleted entries of folders (in the root and in every folder known),
    # with the first cluster each names: a volume whose every deleted entry is
    # to lose its high word needs them too.
    dir_entries = set()
    for pos, e in [x for v in entries.values() for x in v] + fi.short_entries(fi.chain(fi.root_cluster)):
        if e[0] == 0xE5 and e[11] & 0x10:
            dir_entries.add((pos, entry_cluster(e)))
    cluster_bytes = fi.cluster_bytes
    fi.close()
    with open(os.path.join(a.out, "manifest.json"), "w") as f:
        json.dump({"image": img, "cluster_bytes": cluster_bytes, "files": list(files.values()),
                   "deleted_dir_entries": sorted(dir_entries)}, f)
    d = sum(1 for p in files if files[p]["deleted"])
    print("fat bench: %d files, %d deleted, %d in deleted folders" %
          (len(files), d, sum(1 for p in files if files[p]["deleted"] == "folder")), file=sys.stderr)


if __name__ == "__main__":
    main()
