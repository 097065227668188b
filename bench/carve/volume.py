#!/usr/bin/env python3
"""The steps of build_volume.sh that want more than a shell: the plan of
which file goes on the volume when, hard-linked trees of each group for
mcopy or cp, where each file lies on the volume (from The Sleuth Kit), the
FSInfo hint of FAT32, and the final manifest.

  volume.py plan FILES_JSON CLUSTER_BYTES PLAN_JSON [--seed S]
  volume.py stage PLAN_JSON TREE GROUP DIR
  volume.py extents IMAGE PLAN_JSON GROUP[,GROUP] OUT_JSON
  volume.py hint IMAGE
  volume.py finish IMAGE PLAN_JSON EXTENTS_JSON... --variant V --source-fs F --target-fs F --out MANIFEST

Groups: "early" files (a fifth) are written first, at the start of the data
region; every other one is then deleted ("gone", deleted before the
reformat), leaving holes between the others. "late" files (no larger than
twice the middle hole, a third more bytes than all holes) are written last,
when the free space begins with those holes, so most are split over two or
more of them (on FAT32 the FSInfo hint is set back to cluster 2 first, as
after a deletion, so that mtools allocates from the lowest free cluster).
"main" is every other file, written between the two.
"""
import argparse
import hashlib
import json
import os
import random
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def save(path, doc):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=0)


def plan(a):
    files = load(a.files)["files"]
    r = random.Random(a.seed)
    cl = a.cluster_bytes
    # A fifth of the files, of every size, go first; every other one of
    # them (by path, the order mcopy and cp write them in) is deleted. Late
    # files no larger than twice the middle hole, together a third more than
    # all the holes, fill them: most of them span two or more holes.
    shuffled = list(files)
    r.shuffle(shuffled)
    early = sorted(shuffled[: max(8, len(files) // 5)], key=lambda x: x["path"])
    gone = early[1::2]
    holes = sorted(x["size"] for x in gone)
    middle = holes[len(holes) // 2]
    early_paths = {x["path"] for x in early}
    late, late_bytes = [], 0
    for x in shuffled:
        if late_bytes > sum(holes) * 4 // 3:
            break
        if x["path"] not in early_paths and 6 * cl <= x["size"] <= 2 * middle:
            late.append(x)
            late_bytes += x["size"]
    late_paths = {x["path"] for x in late}
    gone_paths = {x["path"] for x in gone}
    groups = {}
    for x in early:
        groups[x["path"]] = "gone" if x["path"] in gone_paths else "early"
    for x in files:
        if x["path"] not in groups:
            groups[x["path"]] = "late" if x["path"] in late_paths else "main"
    save(a.out, {"files": os.path.abspath(a.files), "cluster_bytes": cl, "groups": groups})


def stage(a):
    p = load(a.plan)
    want = set(a.group.split(","))
    for path, g in p["groups"].items():
        if g in want:
            dst = os.path.join(a.dir, path)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            os.link(os.path.join(a.tree, path), dst)


def tsk_paths(image):
    """path -> inode of every regular file The Sleuth Kit lists as allocated."""
    out = subprocess.run(["fls", "-r", "-p", "-F", "-u", image], check=True, stdout=subprocess.PIPE).stdout
    paths = {}
    for line in out.decode("utf-8", "replace").splitlines():
        head, _, name = line.partition("\t")
        m = re.match(r"r/r (\d+)", head.strip())
        if m and not name.startswith("$"):
            paths[name] = m.group(1)
    return paths


def sectors(image, inode, size, sector_bytes=512):
    out = subprocess.run(["istat", image, inode], check=True, stdout=subprocess.PIPE).stdout.decode("utf-8",
                                                                                                      "replace")
    at = out.find("Sectors:")
    nums = [int(x) for x in out[at + 8:].split()] if at >= 0 else []
    need = (size + sector_bytes - 1) // sector_bytes
    return nums[:need]


def runs_of(secs, size, sector_bytes=512):
    """[[byte offset, length], ...] of a file's bytes on the volume."""
    runs = []
    for s in secs:
        if runs and runs[-1][0] + runs[-1][1] == s * sector_bytes:
            runs[-1][1] += sector_bytes
        else:
            runs.append([s * sector_bytes, sector_bytes])
    left = size
    for run in runs:
        run[1] = min(run[1], left)
        left -= run[1]
    return [r for r in runs if r[1] > 0]


def extents(a):
    p = load(a.plan)
    want = set(a.groups.split(","))
    paths = tsk_paths(a.image)
    lower = {k.lower(): v for k, v in paths.items()}
    sizes = {}
    for x in load(p["files"])["files"]:
        sizes[x["path"]] = x["size"]
    todo = [path for path, g in p["groups"].items() if g in want]
    missing = [t for t in todo if t.lower() not in lower]
    if missing:
        raise SystemExit("carve volume: The Sleuth Kit does not list %d written files, e.g. %s"
                         % (len(missing), missing[:3]))

    def one(path):
        return path, runs_of(sectors(a.image, lower[path.lower()], sizes[path]), sizes[path])

    with ThreadPoolExecutor(4) as ex:
        out = dict(ex.map(one, todo))
    save(a.out, out)


def hint(a):
    with open(a.image, "r+b") as f:
        b = f.read(512)
        bps = struct.unpack_from("<H", b, 11)[0]
        fsinfo = struct.unpack_from("<H", b, 48)[0]
        f.seek(fsinfo * bps + 492)
        f.write(struct.pack("<I", 2))


def sha_at(f, runs):
    h = hashlib.sha256()
    for off, n in runs:
        f.seek(off)
        while n > 0:
            block = f.read(min(n, 1 << 20))
            if not block:
                break
            h.update(block)
            n -= len(block)
    return h.hexdigest()


def finish(a):
    p = load(a.plan)
    ext = {}
    for e in a.extents:
        ext.update(load(e))
    files = load(p["files"])["files"]
    out = []
    with open(a.image, "rb") as f:
        for x in files:
            runs = ext.get(x["path"], [])
            rec = dict(x)
            rec["group"] = p["groups"][x["path"]]
            rec["deleted_before_format"] = rec["group"] == "gone"
            rec["offset"] = runs[0][0] if runs else None
            rec["runs"] = runs
            rec["fragments"] = len(runs)
            # Whether the file's bytes are still where they were: after the
            # later files and the new file system's own structures.
            rec["intact"] = bool(runs) and sum(n for _, n in runs) == x["size"] and sha_at(f, runs) == x["sha256"]
            out.append(rec)
    doc = {"variant": a.variant, "source_fs": a.source_fs, "target_fs": a.target_fs,
           "cluster_bytes_before": p["cluster_bytes"], "image": os.path.abspath(a.image), "files": out}
    save(a.out, doc)
    n_int = sum(1 for x in out if x["intact"])
    n_frag = sum(1 for x in out if x["fragments"] > 1)
    n_frag_int = sum(1 for x in out if x["fragments"] > 1 and x["intact"])
    n_gone = sum(1 for x in out if x["deleted_before_format"])
    print("carve volume %s: %d files, %d intact after the reformat; %d fragmented (%d of them intact); %d deleted "
          "before it (%d intact)" % (a.variant, len(out), n_int, n_frag, n_frag_int, n_gone,
                                     sum(1 for x in out if x["deleted_before_format"] and x["intact"])),
          file=sys.stderr)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("plan")
    s.add_argument("files")
    s.add_argument("cluster_bytes", type=int)
    s.add_argument("out")
    s.add_argument("--seed", type=int, default=5)
    s = sub.add_parser("stage")
    s.add_argument("plan")
    s.add_argument("tree")
    s.add_argument("group")
    s.add_argument("dir")
    s = sub.add_parser("extents")
    s.add_argument("image")
    s.add_argument("plan")
    s.add_argument("groups")
    s.add_argument("out")
    s = sub.add_parser("hint")
    s.add_argument("image")
    s = sub.add_parser("finish")
    s.add_argument("image")
    s.add_argument("plan")
    s.add_argument("extents", nargs="+")
    s.add_argument("--variant", required=True)
    s.add_argument("--source-fs", required=True)
    s.add_argument("--target-fs", required=True)
    s.add_argument("--out", required=True)
    a = ap.parse_args()
    {"plan": plan, "stage": stage, "extents": extents, "hint": hint, "finish": finish}[a.cmd](a)


if __name__ == "__main__":
    main()
