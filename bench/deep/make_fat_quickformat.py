#!/usr/bin/env python3
"""Builds a FAT32 card that was full of photos and documents and was then
formatted again with a quick format, and the manifest of the files it lost.

The history of the card, in order:
  1. mkfs.fat makes the volume; mtools copies in camera folders
     (DCIM/1NNCANON/IMG_NNNN.JPG, 8.3 names) and document folders two and
     three levels deep (long names: reports, letters, sheets, scans), until
     the card is about --fill full;
  2. mkfs.fat runs again over the same image with the same geometry, as a
     quick format does: a new boot sector, new tables and a new empty root
     folder, nothing else. The data region past the root folder's cluster is
     checked to be byte for byte what it was;
  3. the camera takes a few new photos (--after-mib), which take the clusters
     from the start of the data region again.

Every file of step 1 is lost. The manifest (manifest.json) names each one
with its path, size, SHA-256, whether its clusters were written over in
step 2 or 3, and whether the cluster that held its entry was.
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

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "fat"))
from fatimg import FatImage, entry_cluster, entry_size  # noqa: E402
from make_image import clusters_of, mt  # noqa: E402

WORDS = ["Report", "Budget", "Invoice", "Offer", "Minutes", "Letter", "Plan", "Summary", "Contract", "Notes",
         "Agenda", "Quote", "Receipt", "Timesheet", "Statement", "Proposal"]
TEXT = ("the meeting agreed that the budget for next year stays as planned and that the new office opens "
        "in spring while the team reviews every open invoice before the end of the month").split()


def jpeg(r, size):
    # A JPEG's start (SOI, an APP1 Exif segment) and end (EOI) around bytes
    # that do not repeat, so a cluster read from a wrong place never matches.
    head = b"\xff\xd8\xff\xe1\x00\x16Exif\x00\x00II*\x00\x08\x00\x00\x00\x00\x00\x00\x00"
    return head + r.randbytes(max(0, size - len(head) - 2)) + b"\xff\xd9"


def document(r, ext, size):
    if ext == "txt":
        words = []
        n = 0
        while n < size:
            w = r.choice(TEXT)
            words.append(w)
            n += len(w) + 1
        # Random numbers in the text keep each cluster of it unique.
        body = " ".join(words).encode()[: max(0, size - 12)]
        return body + b" %010d\n" % r.randrange(10 ** 10)
    head = {"pdf": b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "docx": b"PK\x03\x04\x14\x00\x06\x00",
            "xlsx": b"PK\x03\x04\x14\x00\x06\x00", "odt": b"PK\x03\x04\x14\x00\x00\x08"}[ext]
    return head + r.randbytes(max(0, size - len(head)))


def sha_of_region(fi, first):
    """SHA-256 of the data region from cluster `first` to its end."""
    h = hashlib.sha256()
    fi.f.seek(fi.cluster_pos(first))
    left = (fi.max_cluster - first + 1) * fi.cluster_bytes
    while left > 0:
        block = fi.f.read(min(left, 1 << 22))
        if not block:
            break
        h.update(block)
        left -= len(block)
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--sectors-per-cluster", type=int, default=8)
    ap.add_argument("--fill", type=float, default=0.9, help="share of the card filled before the format")
    ap.add_argument("--after-mib", type=float, default=None,
                    help="MiB of new photos after the format (default 1%% of the card)")
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()
    r = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    img = os.path.join(a.out, "fat32.img")
    src = tempfile.mkdtemp(prefix="quickformat-src-", dir=a.out)
    scale = a.size_mib / 1024.0
    files = {}

    def put(path, data):
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        files[path] = {"path": path, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}

    # 1. Photos take 60% of what is written, documents the rest; the card is
    # filled in turns, as it would be over months of use.
    budget = int(a.size_mib * 1024 * 1024 * a.fill)
    photo_no = 1
    camera_dir = 100
    in_camera_dir = 0
    doc_no = 0
    doc_dirs = []
    for top in ("Documents", "Work", "Scans"):
        for y in range(2019, 2026):
            doc_dirs.append("%s/%d" % (top, y))
            for m in ("Q1", "Q2", "Q3", "Q4") if top == "Work" else ():
                doc_dirs.append("%s/%d/%s %d" % (top, y, m, y))
    # Draws of a photo that make photos 60% of the bytes: photos average
    # 3.25 MiB (scaled with the card), documents about 130 KiB.
    photo_mean = 3.25 * 1024 * 1024 * max(scale, 0.1)
    doc_mean = (800000 - 2000) / math.log(400)
    p_photo = 1.5 * doc_mean / (photo_mean + 1.5 * doc_mean)
    used = 0
    while used < budget:
        if r.random() < p_photo:
            # A photo of 1.5 to 5 MiB (a smaller card holds smaller ones).
            size = int(r.uniform(1.5, 5.0) * 1024 * 1024 * max(scale, 0.1))
            path = "DCIM/%dCANON/IMG_%04d.JPG" % (camera_dir, photo_no)
            put(path, jpeg(r, size))
            photo_no += 1
            in_camera_dir += 1
            if in_camera_dir == 200:
                camera_dir += 1
                in_camera_dir = 0
        else:
            ext = r.choice(["pdf", "docx", "docx", "xlsx", "txt", "odt"])
            size = int(math.exp(r.uniform(math.log(2000), math.log(800000))))
            folder = r.choice(doc_dirs)
            if folder.startswith("Scans"):
                path = "%s/SCAN%04d.PDF" % (folder, doc_no)
                data = document(r, "pdf", size)
            else:
                path = "%s/%s %s %05d.%s" % (folder, r.choice(WORDS), r.choice(WORDS).lower(), doc_no, ext)
                data = document(r, ext, size)
            put(path, data)
            doc_no += 1
        used += files[path]["size"]

    subprocess.run(["rm", "-f", img], check=True)
    geometry = ["-F", "32", "-s", str(a.sectors_per_cluster)]
    subprocess.run(["mkfs.fat", "-C", *geometry, "-n", "CARD", img, str(a.size_mib * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    tops = sorted(os.listdir(src))
    mt("mcopy", "-s", "-i", img, *[os.path.join(src, t) for t in tops], "::/")
    shutil.rmtree(src)
    for path, cl in clusters_of(img, list(files)).items():
        files[path]["clusters"] = cl
    folders = sorted({p.rsplit("/", 1)[0] for p in files} | set(tops) |
                     {"DCIM"} | {"/".join(p.split("/")[:2]) for p in files if p.count("/") >= 2})
    folder_clusters = clusters_of(img, folders)

    # The cluster that holds each file's 8.3 entry.
    fi = FatImage(img)
    entry_at = {}
    for cl in folder_clusters.values():
        for pos, e in fi.short_entries(cl):
            entry_at[(entry_cluster(e), entry_size(e))] = (pos - fi.cluster_pos(2)) // fi.cluster_bytes + 2

    # 2. The quick format: the same geometry over the same image.
    before = (fi.data_sector, fi.max_cluster, fi.cluster_bytes, fi.root_cluster)
    region_before = sha_of_region(fi, fi.root_cluster + 1)
    fi.close()
    subprocess.run(["mkfs.fat", *geometry, "-n", "CARD", img], check=True, stdout=subprocess.DEVNULL)
    fi = FatImage(img)
    after = (fi.data_sector, fi.max_cluster, fi.cluster_bytes, fi.root_cluster)
    if after != before or sha_of_region(fi, fi.root_cluster + 1) != region_before:
        raise SystemExit("quickformat: mkfs.fat changed the data region or the geometry; the card is not "
                         "what a quick format leaves")
    cluster_bytes = fi.cluster_bytes
    fi.close()

    # 3. New photos, numbered on from the last one, as a camera does.
    after_mib = a.after_mib if a.after_mib is not None else a.size_mib / 100.0
    src = tempfile.mkdtemp(prefix="quickformat-new-", dir=a.out)
    new = []
    written = 0
    while written < after_mib * 1024 * 1024:
        size = int(r.uniform(1.5, 5.0) * 1024 * 1024 * max(scale, 0.1))
        rel = "DCIM/100CANON/IMG_%04d.JPG" % photo_no
        photo_no += 1
        os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(src, rel), "wb") as f:
            f.write(jpeg(r, size))
        new.append(rel)
        written += size
    if new:
        mt("mcopy", "-s", "-i", img, os.path.join(src, "DCIM"), "::/")
    shutil.rmtree(src)
    taken = {before[3]}
    for cl in clusters_of(img, new + ["DCIM", "DCIM/100CANON"] if new else []).values():
        taken.update(cl)

    lost = []
    for path, rec in files.items():
        folder = path.rsplit("/", 1)[0]
        rec["overwritten"] = any(c in taken for c in rec["clusters"])
        first = rec["clusters"][0] if rec["clusters"] else 0
        rec["entry_overwritten"] = entry_at.get((first, rec["size"])) in taken
        rec["kind"] = ("photo" if path.startswith("DCIM/") else "document") + (
            ", its entry written over" if rec["entry_overwritten"] else "")
        lost.append(rec)
    intact = sum(1 for x in lost if not x["overwritten"] and not x["entry_overwritten"])
    note = "%d keep their data and their entry; the old root folder is gone" % intact
    with open(os.path.join(a.out, "manifest.json"), "w") as f:
        # The old root folder's cluster is the new root's: the names of the
        # top-level folders are gone for every tool.
        json.dump({"fs": "fat", "scenario": "FAT32 card, quick-formatted", "note": note, "root_lost": True,
                   "image": img, "cluster_bytes": cluster_bytes, "files": lost}, f)
    print("quickformat: %d files lost to the format (%d photos), %d new photos after it; %d lost files keep "
          "their data and their entry" % (len(lost), sum(1 for p in files if p.startswith("DCIM/")),
                                                      len(new), intact), file=sys.stderr)


if __name__ == "__main__":
    main()
