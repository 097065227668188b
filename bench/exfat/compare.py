#!/usr/bin/env python3
"""Compares what fennowick-cli and The Sleuth Kit list and recover on the
exFAT benchmark volume with its manifest, and prints the goal checks.

exFAT keeps whole names in UTF-16, and a deleted entry set keeps them too:
paths are compared as they are, piece by piece.
"""
import argparse
import hashlib
import json
import os


def key(pieces):
    return "/".join(p for p in pieces if p)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def recovered(root):
    """path under root -> SHA-256 of every file written there."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            out[key(os.path.relpath(full, root).split(os.sep))] = sha(full)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--ours-list", required=True)
    ap.add_argument("--fls", required=True)
    ap.add_argument("--ours-out", required=True)
    ap.add_argument("--tsk-out", required=True)
    ap.add_argument("--time", action="append", default=[], help="NAME=SECONDS")
    ap.add_argument("--examples", type=int, default=5, help="files to name for each difference")
    a = ap.parse_args()
    t = {k: float(v) for k, v in (x.split("=", 1) for x in a.time)}

    with open(a.manifest, encoding="utf-8") as f:
        m = json.load(f)
    deleted = [x for x in m["files"] if x["deleted"] and x["size"] > 0]
    by_path = {x["path"]: x for x in deleted}
    by_name = {}
    for x in deleted:
        by_name.setdefault(x["path"].rsplit("/", 1)[-1], []).append(x)
    live = {x["path"] for x in m["files"] if not x["deleted"]}
    # Files a tool can bring back whole: their bytes are still in their
    # clusters, their entry set is still in their folder, and each deleted
    # folder above them is still named in the folder above that.
    findable = [x for x in deleted if x["entry_survived"] and x["folders_named"]]
    whole = [x for x in findable if x["whole"]]

    # What each tool lists: "X:\\folder\\...\\" and a name; fls: its
    # deleted regular files ("r/r * inode:\tpath").
    with open(a.ours_list, encoding="utf-8") as f:
        ours = json.load(f)["files"]
    ours_keys = {key(x["path"].split(":", 1)[-1].split("\\") + [x["name"]]) for x in ours}
    fls_keys = set()
    with open(a.fls, encoding="utf-8", errors="replace") as f:
        for line in f:
            head, _, path = line.rstrip("\n").partition("\t")
            if head[:3] in ("r/r", "-/r") and "*" in head:
                fls_keys.add(key(path.split("/")))
    rec = {"fennowick": recovered(a.ours_out), "sleuthkit": recovered(a.tsk_out)}
    keys = {"fennowick": ours_keys, "sleuthkit": fls_keys}

    def count(tool):
        k, r = keys[tool], rec[tool]
        hashes = set(r.values())
        return {
            "listed": sum(1 for p in by_path if p in k),
            "by_name": len({x["path"] for q in k for x in by_name.get(q.rsplit("/", 1)[-1], [])}),
            "live_as_deleted": sum(1 for q in k if q in live),
            "exact": sum(1 for p, x in by_path.items() if r.get(p) == x["sha256"]),
            "exact_anywhere": sum(1 for x in deleted if x["sha256"] in hashes),
            "whole_exact": sum(1 for x in whole if r.get(x["path"]) == x["sha256"]),
            "wrong_bytes": sum(1 for p, x in by_path.items() if p in r and r[p] != x["sha256"] and x["whole"]),
        }

    c = {tool: count(tool) for tool in ("fennowick", "sleuthkit")}
    nfrag = [x for x in whole if not x["contiguous"]]
    print("manifest: %d files, %d deleted with data (%d in deleted folders), %d of them still named by their "
          "entry set (and their deleted folders'), %d of those whole (%d in one run, %d fragmented: %d with the "
          "chain still in the table)"
          % (len(m["files"]), len(deleted), sum(1 for x in deleted if x["deleted"] == "folder"), len(findable),
             len(whole), len(whole) - len(nfrag), len(nfrag), sum(1 for x in nfrag if x["chain_kept"])))
    for tool in ("fennowick", "sleuthkit"):
        x = c[tool]
        print("%-10s lists %d deleted files in the right folder, %d by name anywhere, %d live files as deleted; "
              "recovers %d byte-exact in the right place (%d anywhere), %d of the %d whole; %d whole files "
              "recovered with wrong bytes"
              % (tool, x["listed"], x["by_name"], x["live_as_deleted"], x["exact"], x["exact_anywhere"],
                 x["whole_exact"], len(whole), x["wrong_bytes"]))
        missed = [y for y in whole if rec[tool].get(y["path"]) != y["sha256"]]
        why = {"in one run": 0, "fragmented, chain kept": 0, "fragmented, chain freed": 0}
        for y in missed:
            why["in one run" if y["contiguous"] else
                "fragmented, chain kept" if y["chain_kept"] else "fragmented, chain freed"] += 1
        print("%-10s whole files not recovered byte-exact: %s"
              % (tool, ", ".join("%s %d" % kv for kv in why.items())))

    # The files one tool gets right and the other does not.
    for a_, b_ in (("sleuthkit", "fennowick"), ("fennowick", "sleuthkit")):
        only_list = sorted(p for p in by_path if p in keys[a_] and p not in keys[b_])
        only_exact = sorted(p for p, x in by_path.items()
                            if rec[a_].get(p) == x["sha256"] and rec[b_].get(p) != x["sha256"])
        print("listed by %s only: %d%s" % (a_, len(only_list), "".join(
            "\n    %s (%d bytes)" % (p, by_path[p]["size"]) for p in only_list[: a.examples])))
        print("byte-exact by %s only: %d%s" % (a_, len(only_exact), "".join(
            "\n    %s (%d bytes, first cluster %d, %s)" % (
                p, by_path[p]["size"], by_path[p]["first"],
                "one run" if by_path[p]["contiguous"] else "fragmented") for p in only_exact[: a.examples])))

    checks = []
    if t.get("list") and t.get("fls"):
        checks.append(("list at least 10 times as fast as fls", t["fls"] / t["list"] >= 10,
                       "%.2f times" % (t["fls"] / t["list"])))
    if t.get("recover") and t.get("tsk_recover"):
        checks.append(("recover at least 3 times as fast as tsk_recover", t["tsk_recover"] / t["recover"] >= 3,
                       "%.2f times" % (t["tsk_recover"] / t["recover"])))
    checks.append(("at least as many listed in the right folder as fls",
                   c["fennowick"]["listed"] >= c["sleuthkit"]["listed"],
                   "%d against %d" % (c["fennowick"]["listed"], c["sleuthkit"]["listed"])))
    checks.append(("at least as many recovered byte-exact in the right place as tsk_recover",
                   c["fennowick"]["exact"] >= c["sleuthkit"]["exact"],
                   "%d against %d" % (c["fennowick"]["exact"], c["sleuthkit"]["exact"])))
    print("goals:")
    for what, ok, figure in checks:
        print("  %-4s %s: %s" % ("met" if ok else "MISS", what, figure))


if __name__ == "__main__":
    main()
