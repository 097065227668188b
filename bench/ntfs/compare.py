#!/usr/bin/env python3
"""Compares what fennowick-cli, The Sleuth Kit and ntfsundelete list and
recover with the manifest of the NTFS benchmark volume. File names on the
volume are unique, so files are matched by name; folders by their path."""
import argparse
import hashlib
import json
import os
import re


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def exact(root, wanted):
    """How many deleted files lie under root byte-exact (matched by name)."""
    n = 0
    for d, _, names in os.walk(root):
        for name in names:
            w = wanted.get(name)
            if w and os.path.getsize(os.path.join(d, name)) == w["size"] and sha(os.path.join(d, name)) == w["sha256"]:
                n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--ours-list", required=True)
    ap.add_argument("--fls", required=True)
    ap.add_argument("--ntfsundelete", required=True)
    ap.add_argument("--ours-out", required=True)
    ap.add_argument("--tsk-out", required=True)
    ap.add_argument("--undelete-out", required=True)
    args = ap.parse_args()

    man = json.load(open(args.manifest))
    wanted = {os.path.basename(d["path"]): d for d in man["deleted"]}
    total = len(wanted)

    ours = json.load(open(args.ours_list))["files"]
    ours_names = {f["name"] for f in ours} & wanted.keys()
    ours_folder = 0
    for f in ours:
        w = wanted.get(f["name"])
        if w and f["path"][3:].replace("\\", "/") == os.path.dirname(w["path"]) + "/":
            ours_folder += 1

    fls_names, fls_folder = set(), 0
    for line in open(args.fls, errors="replace"):
        m = re.match(r"^[-r]/r \* \d+[^:]*:\t(.*)$", line.rstrip("\n"))
        if not m or "(realloc)" in line:
            continue
        path = m.group(1)
        name = os.path.basename(path)
        if name in wanted and name not in fls_names:
            fls_names.add(name)
            if path == wanted[name]["path"]:
                fls_folder += 1

    und_names = set()
    for line in open(args.ntfsundelete, errors="replace"):
        parts = line.split()
        if parts and parts[-1] in wanted:
            und_names.add(parts[-1])

    def pct(n):
        return f"{100.0 * n / total:.1f}%" if total else "-"

    print(f"  deleted files in the manifest: {total}")
    print(f"  listed:    fennowick {len(ours_names)} ({pct(len(ours_names))}), fls {len(fls_names)} "
          f"({pct(len(fls_names))}), ntfsundelete {len(und_names)} ({pct(len(und_names))})")
    print(f"  real folder: fennowick {ours_folder} ({pct(ours_folder)} of all deleted, "
          f"{100.0 * ours_folder / max(len(ours_names), 1):.1f}% of those listed), fls {fls_folder} ({pct(fls_folder)}), "
          f"ntfsundelete none (it gives no folder)")
    e_ours, e_tsk, e_und = exact(args.ours_out, wanted), exact(args.tsk_out, wanted), exact(args.undelete_out, wanted)
    print(f"  recovered byte-exact: fennowick {e_ours} ({pct(e_ours)}), tsk_recover {e_tsk} ({pct(e_tsk)}), "
          f"ntfsundelete {e_und} ({pct(e_und)})")


if __name__ == "__main__":
    main()
