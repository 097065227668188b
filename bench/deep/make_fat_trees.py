#!/usr/bin/env python3
"""Builds the FAT32 volumes with deleted folder trees, and the manifest of
their lost files.

Both start from the FAT benchmark's volume (bench/fat/make_image.py, built
once into --base with no high word cleared): whole folders and a whole
top-level tree deleted with mdeltree, single files deleted, then new folders
and files (--rewrite-share of the volume, 10% by default) written from
cluster 2 on, so they take the lowest freed clusters, the first clusters of
deleted folders among them.

--high-word keep copies that volume as it is. --high-word clear then gives
every deleted 8.3 entry it knows of (files and folders, in the root and in
every folder) a first cluster without its high word (bytes 20-21 set to 0),
as Windows leaves a FAT32 volume after deleting. On a volume of more than
65,536 clusters many of those entries then name a cluster the file never had.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--base", required=True, help="folder of the volume before any high word is cleared")
    ap.add_argument("--files", type=int, default=110000)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--sectors-per-cluster", type=int, default=8)
    ap.add_argument("--rewrite-share", type=float, default=0.10,
                    help="share of the volume written anew after the deletions")
    ap.add_argument("--high-word", choices=["keep", "clear"], default="keep")
    ap.add_argument("--rebuild", action="store_true")
    a = ap.parse_args()

    base_manifest = os.path.join(a.base, "manifest.json")
    if a.rebuild or not os.path.exists(base_manifest):
        subprocess.run([sys.executable, os.path.join(here, "..", "fat", "make_image.py"), "--out", a.base,
                        "--files", str(a.files), "--size-mib", str(a.size_mib),
                        "--sectors-per-cluster", str(a.sectors_per_cluster), "--rewrite-share",
                        str(a.rewrite_share), "--clear-high", "0"], check=True)
    with open(base_manifest, encoding="utf-8") as f:
        base = json.load(f)
    os.makedirs(a.out, exist_ok=True)
    img = os.path.join(a.out, "fat32.img")
    shutil.copyfile(os.path.join(a.base, "fat32.img"), img)

    cleared_files = cleared_dirs = 0
    if a.high_word == "clear":
        with open(img, "r+b") as f:
            for x in base["files"]:
                if x["deleted"] and x.get("entry_pos") is not None and x["clusters"] and x["clusters"][0] >> 16:
                    f.seek(x["entry_pos"] + 20)
                    f.write(b"\0\0")
                    x["high_cleared"] = True
                    cleared_files += 1
            for pos, cluster in base.get("deleted_dir_entries", []):
                if cluster >> 16:
                    f.seek(pos + 20)
                    f.write(b"\0\0")
                    cleared_dirs += 1

    lost = []
    for x in base["files"]:
        if not x["deleted"]:
            continue
        if x["deleted"] == "folder" and not x.get("reachable", True):
            # The first cluster of its folder (or of the deleted folder
            # above) was taken by a new file or folder, or its entry lies
            # past that first cluster.
            kind = "in a deleted folder the walk cannot reach"
        elif x["deleted"] == "folder":
            kind = "in a deleted folder"
        elif x.get("deleted_late"):
            kind = "written after the deletions, deleted"
        else:
            kind = "deleted one by one"
        if x.get("high_cleared"):
            kind += ", high word cleared"
        lost.append({"path": x["path"], "size": x["size"], "sha256": x["sha256"], "kind": kind,
                     "overwritten": x["overwritten"], "entry_survived": x.get("entry_survived", False)})
    if a.high_word == "clear":
        scenario = "FAT32, deleted trees, every deleted entry's high word cleared"
        note = "%d file and %d folder entries lost their high word" % (cleared_files, cleared_dirs)
    else:
        scenario = "FAT32, deleted trees, freed clusters reused"
        note = "%d of them in deleted folders, %d of those where a walk from the root cannot reach them" % (
            sum(1 for x in lost if x["kind"].startswith("in a deleted")),
            sum(1 for x in lost if x["kind"].startswith("in a deleted folder the walk")))
    with open(os.path.join(a.out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"fs": "fat", "scenario": scenario, "note": note, "image": img,
                   "cluster_bytes": base["cluster_bytes"], "files": lost}, f)
    print("%s: %d lost files; %s" % (scenario, len(lost), note), file=sys.stderr)


if __name__ == "__main__":
    main()
