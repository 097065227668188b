#!/usr/bin/env python3
"""Compares what fennowick-cli and The Sleuth Kit list and recover with the
manifest of the benchmark volume.

A deleted 8.3 name has lost its first character, which each tool shows as
"_"; names and folders are therefore matched with the first character of
every path piece left out, and without regard to letter case (The Sleuth Kit
reads the lower-case flags of 8.3 names, the engine does not).
"""
import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fatimg import FatImage  # noqa: E402


def mask(piece):
    return "?" + piece[1:].lower() if piece else piece


def key(pieces):
    return "/".join(mask(p) for p in pieces if p)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def recovered(root):
    """masked path -> sha256 of every file under root."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            rel = os.path.relpath(full, root).split(os.sep)
            out[key(rel)] = sha(full)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--ours-list", required=True)
    ap.add_argument("--fls", required=True)
    ap.add_argument("--ours-out", required=True)
    ap.add_argument("--tsk-out", required=True)
    a = ap.parse_args()

    with open(a.manifest) as f:
        m = json.load(f)
    deleted = [x for x in m["files"] if x["deleted"] and x["size"] > 0]
    by_key = {key(x["path"].split("/")): x for x in deleted}
    by_name = {}
    for x in deleted:
        by_name.setdefault(mask(x["path"].rsplit("/", 1)[-1]), []).append(x)
    live_keys = {key(x["path"].split("/")) for x in m["files"] if not x["deleted"]}

    # What each tool lists.
    with open(a.ours_list) as f:
        ours = json.load(f)["files"]
    ours_keys = set()
    ours_places = set()
    for x in ours:
        pieces = x["path"][3:].split("\\") + [x["name"]]
        ours_keys.add(key(pieces))
        ours_places.add((key(pieces[:-1]), x["first_cluster"], x["size"]))
    fls_keys = set()
    with open(a.fls, encoding="utf-8", errors="replace") as f:
        for line in f:
            head, _, path = line.rstrip("\n").partition("\t")
            if len(head) < 3 or head[2] != "r" or "*" not in head:
                continue
            fls_keys.add(key(path.split("/")))

    def listed(keys):
        right = sum(1 for k in by_key if k in keys)
        anywhere = set()
        for k in keys:
            for x in by_name.get(k.rsplit("/", 1)[-1], []):
                anywhere.add(x["path"])
        extra = sum(1 for k in keys if k not in by_key and k in live_keys)
        return right, len(anywhere), extra

    ours_rec = recovered(a.ours_out)
    tsk_rec = recovered(a.tsk_out)

    def exact(rec):
        right = sum(1 for k, x in by_key.items() if rec.get(k) == x["sha256"])
        hashes = {x["sha256"] for x in deleted}
        anywhere = sum(1 for h in set(rec.values()) if h in hashes)
        return right, anywhere

    survived = [x for x in deleted if x["entry_survived"] and x.get("reachable", True)]
    intact = [x for x in survived if not x["overwritten"]]
    unreachable = sum(1 for x in deleted if x["entry_survived"] and not x.get("reachable", True))
    print("manifest: %d files, %d deleted with data (%d inside deleted folders), %d entries survived in folders "
          "that can be reached (%d more survived in deleted folders the walk cannot reach), "
          "%d of those with clusters not written over (%d of them fragmented, %d with the high word cleared)"
          % (len(m["files"]), len(deleted), sum(1 for x in deleted if x["deleted"] == "folder"), len(survived),
             unreachable,
             len(intact), sum(1 for x in intact if x["fragmented"]), sum(1 for x in intact if x["high_cleared"])))
    for name, keys, rec in (("fennowick", ours_keys, ours_rec), ("sleuthkit", fls_keys, tsk_rec)):
        right, anywhere, extra = listed(keys)
        ex_right, ex_any = exact(rec)
        ex_intact = sum(1 for x in intact if rec.get(key(x["path"].split("/"))) == x["sha256"])
        print("%-10s lists %d deleted files in the right folder (%.1f%% of those whose entry survived), "
              "%d by name anywhere, %d live files as deleted; recovers %d byte-exact in the right place "
              "(%d anywhere), %d of the %d intact"
              % (name, right, 100.0 * right / max(1, len(survived)), anywhere, extra, ex_right, ex_any,
                 ex_intact, len(intact)))
        # Why intact files were missed.
        missed = [x for x in intact if rec.get(key(x["path"].split("/"))) != x["sha256"]]
        why = {"high word cleared": 0, "fragmented": 0, "other": 0}
        for x in missed:
            if x["high_cleared"]:
                why["high word cleared"] += 1
            elif x["fragmented"]:
                why["fragmented"] += 1
            else:
                why["other"] += 1
        print("%-10s intact files not recovered byte-exact: %s" % (name, ", ".join("%s %d" % kv for kv in why.items())))
    # Files whose long-name entries a later file took: listed under the 8.3 name.
    short_only = 0
    for x in survived:
        k = key(x["path"].split("/"))
        folder = key(x["path"].split("/")[:-1])
        if k not in ours_keys and x["clusters"]:
            first = x["clusters"][0] & (0xFFFF if x["high_cleared"] else 0xFFFFFFFF)
            if (folder, first, x["size"]) in ours_places:
                short_only += 1
    print("fennowick  lists %d more in the right folder under their 8.3 name (a later file took the slots of "
          "their long name)" % short_only)

    # How many files a search for the lost high word would bring back: the
    # candidates low word + k x 65536 whose clusters are all free now.
    fi = FatImage(m["image"])
    fat = fi.fat()
    cb = fi.cluster_bytes
    found = ambiguous = none = nearest = 0
    for x in intact:
        if not x["high_cleared"] or x["fragmented"]:
            continue
        first = x["clusters"][0]
        n = max(1, -(-x["size"] // cb))
        cands = []
        c = first & 0xFFFF
        while c + n - 1 <= fi.max_cluster:
            if c >= 2 and all(fat[c + i] == 0 for i in range(n)):
                cands.append(c)
            c += 0x10000
        if cands == [first]:
            found += 1
        elif first in cands:
            ambiguous += 1
        else:
            none += 1
        # Files are mostly written near their folder: the candidate closest to
        # the folder's own first cluster (its "." entry names it).
        if cands and x.get("folder_cluster") and min(cands, key=lambda c: abs(c - x["folder_cluster"])) == first:
            nearest += 1
    print("high word search: of the %d intact contiguous files whose high word was cleared, %d have exactly one "
          "free candidate (the right one), %d several, %d none; the free candidate nearest to the folder's first "
          "cluster is the right one for %d" % (found + ambiguous + none, found, ambiguous, none, nearest))


if __name__ == "__main__":
    main()
