#!/usr/bin/env python3
"""Matches what fennowick-cli (with and without --deep) and The Sleuth Kit
list and recover with the manifest of a volume's lost files, and prints them
side by side with the times and the goal checks.

Matching:
  - on FAT a deleted 8.3 name has lost its first character (each tool shows
    "_"), and The Sleuth Kit reads the lower-case flags of 8.3 names where
    the engine does not: every path piece is compared without its first
    character and without regard to letter case. NTFS names are compared as
    they are.
  - The Sleuth Kit puts files it cannot place under "$OrphanFiles" (keeping
    the folders it found below that), fennowick-cli under "Deleted " and a
    number. Neither is the real folder; a file there still counts as listed
    (by name) and, when the folder it sits in has the right name, as "under
    its parent's name". A file listed only in a folder that exists on the
    volume (no such made-up folder on its path) but is not its own counts as
    in a "wrong folder".
  - a recovered file counts as byte-exact when its SHA-256 is that of a lost
    file, wherever it was written and whatever it was called (every file's
    content is unique); "in place" also wants its real path.
"""
import argparse
import hashlib
import json
import os


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Matcher:
    def __init__(self, fs):
        self.fat = fs == "fat"

    def piece(self, p):
        if self.fat:
            return "?" + p[1:].lower() if p else p
        return p

    def key(self, pieces):
        return tuple(self.piece(p) for p in pieces if p)


def placeholder(piece):
    """A folder a tool makes up for files it cannot place."""
    return piece == "$OrphanFiles" or piece.startswith("Deleted ")


def listing(m, pieces_list):
    """Names, (parent, name) pairs and full paths of a tool's listed files,
    and the full paths that lie in a real-looking folder (no made-up one)."""
    names, parents, paths, placed = set(), set(), set(), set()
    for pieces in pieces_list:
        k = m.key(pieces)
        if not k:
            continue
        names.add(k[-1])
        parents.add(k[-2:] if len(k) >= 2 else ("", k[-1]))
        paths.add(k)
        if not any(placeholder(p) for p in pieces[:-1]):
            placed.add(k)
    return names, parents, paths, placed


def ours_pieces(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    out = []
    for x in doc["files"]:
        folder = x["path"].split(":", 1)[-1].replace("/", "\\")
        out.append([p for p in folder.split("\\") if p] + [x["name"]])
    return out


def fls_pieces(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            head, _, name = line.rstrip("\n").partition("\t")
            # Deleted regular files only ("r/r *", "-/r *"); on NTFS a name
            # whose record now holds something else is marked "(realloc)":
            # The Sleuth Kit recovers nothing of it.
            if len(head) < 3 or head[2] != "r" or "*" not in head or "(realloc)" in head:
                continue
            out.append(name.split("/"))
    return out


def recovered(m, root, sizes):
    """SHA-256s of every file under root whose size is that of a lost file,
    and masked path -> SHA-256."""
    hashes, by_path = set(), {}
    if not os.path.isdir(root):
        return hashes, by_path
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            try:
                if os.path.getsize(full) not in sizes:
                    continue
                h = sha(full)
            except OSError:
                continue
            hashes.add(h)
            by_path[m.key(os.path.relpath(full, root).split(os.sep))] = h
    return hashes, by_path


def secs(v):
    return "%.2f s" % v if v is not None else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--ours-list", required=True)
    ap.add_argument("--ours-deep-list", required=True)
    ap.add_argument("--fls", required=True)
    ap.add_argument("--ours-out", required=True)
    ap.add_argument("--ours-deep-out", required=True)
    ap.add_argument("--tsk-out", required=True)
    ap.add_argument("--time", action="append", default=[], help="NAME=SECONDS")
    a = ap.parse_args()
    t = {}
    for kv in a.time:
        k, _, v = kv.partition("=")
        t[k] = float(v) if v not in ("", "-") else None

    with open(a.manifest, encoding="utf-8") as f:
        man = json.load(f)
    fs = man["fs"]
    m = Matcher(fs)
    lost = [x for x in man["files"] if x["size"] > 0]
    intact = [x for x in lost if not x.get("overwritten")]
    sizes = {x["size"] for x in lost}

    tools = [
        ("fennowick-cli", ours_pieces(a.ours_list), a.ours_out, t.get("list"), t.get("recover")),
        ("fennowick-cli --deep", ours_pieces(a.ours_deep_list), a.ours_deep_out, t.get("list_deep"),
         t.get("recover_deep")),
        ("The Sleuth Kit", fls_pieces(a.fls), a.tsk_out, t.get("fls"), t.get("tsk_recover")),
    ]
    if any("overwritten" in x for x in lost):
        state = "%d of them with clusters not written over" % len(intact)
    else:
        state = "which of them were written over is not tracked"
    print("%s: %d lost files with data, %s; %s" % (man.get("scenario", fs), len(lost), state, man.get("note", "")))
    print("  %-21s %8s %8s %8s %8s %10s %9s %10s %10s" % ("", "listed", "real", "parent's", "wrong", "byte-", "in",
                                                          "list", "recover"))
    print("  %-21s %8s %8s %8s %8s %10s %9s %10s %10s" % ("", "by name", "folder", "name", "folder", "exact", "place",
                                                          "time", "time"))
    res = {}
    for name, pieces, out, tl, tr in tools:
        names, parents, paths, placed = listing(m, pieces)
        keys = [m.key(x["path"].split("/")) for x in lost]
        n_listed = sum(1 for k in keys if k[-1] in names)
        n_folder = sum(1 for k in keys if k in paths)
        # Listed only in a folder that exists but is not the file's own.
        placed_names = {k[-1] for k in placed}
        n_wrong = sum(1 for k in keys if k not in paths and k[-1] in placed_names)
        n_parent = sum(1 for k in keys if (k[-2:] if len(k) >= 2 else ("", k[-1])) in parents)
        hashes, by_path = recovered(m, out, sizes)
        n_exact = sum(1 for x in lost if x["sha256"] in hashes)
        n_place = sum(1 for x, k in zip(lost, keys) if by_path.get(k) == x["sha256"])
        res[name] = dict(listed=n_listed, folder=n_folder, parent=n_parent, exact=n_exact, place=n_place,
                         exact_hashes=hashes)
        print("  %-21s %8d %8d %8d %8d %10d %9d %10s %10s" % (name, n_listed, n_folder, n_parent, n_wrong, n_exact,
                                                              n_place, secs(tl), secs(tr)))
        if name == "The Sleuth Kit":
            print("  (The Sleuth Kit: fls -r -d -p and tsk_recover)")
    if t.get("baseline_list") is not None:
        print("  %-21s %8s %8s %8s %8s %10s %9s %10s" % ("baseline list", "", "", "", "", "", "",
                                                          secs(t["baseline_list"])))

    # Where the byte-exact files come from, by kind of loss.
    kinds = sorted({x.get("kind", "lost") for x in lost})
    if len(kinds) > 1:
        for kind in kinds:
            of = [x for x in lost if x.get("kind", "lost") == kind]
            print("  %-40s %6d lost, %6d intact; byte-exact: %s" % (
                kind, len(of), sum(1 for x in of if not x.get("overwritten")),
                ", ".join("%s %d" % (n, sum(1 for x in of if x["sha256"] in res[n]["exact_hashes"]))
                          for n, *_ in tools)))

    ours, deep, tsk = res["fennowick-cli"], res["fennowick-cli --deep"], res["The Sleuth Kit"]

    def check(ok, text):
        print("  goal %-62s %s" % (text, "met" if ok else "NOT met"))

    print("goals:")
    check(deep["listed"] >= tsk["listed"],
          "listed (--deep) %d >= fls %d" % (deep["listed"], tsk["listed"]))
    check(deep["exact"] >= tsk["exact"],
          "byte-exact (--deep) %d >= tsk_recover %d" % (deep["exact"], tsk["exact"]))
    if man.get("root_lost"):
        # The old root folder is gone for every tool: no path can start
        # right, so the folder a file sits in is judged by its name.
        check(deep["parent"] > tsk["parent"],
              "right folder's name (--deep) %d > fls %d" % (deep["parent"], tsk["parent"]))
    else:
        check(deep["folder"] > tsk["folder"],
              "right folder (--deep) %d > fls %d" % (deep["folder"], tsk["folder"]))
    if fs == "fat" and t.get("list_deep") is not None and t.get("fls") is not None:
        check(t["list_deep"] <= t["fls"] / 2,
              "list --deep %.2f s <= half of fls -r -d -p (%.2f s)" % (t["list_deep"], t["fls"] / 2))
    if t.get("baseline_list") is not None and t.get("list") is not None:
        # Runs on a shared machine vary by a few per cent, and the times
        # come in hundredths of a second.
        check(t["list"] <= max(t["baseline_list"] * 1.05, t["baseline_list"] + 0.01),
              "list %.2f s no slower than baseline %.2f s (5%%, at least 0.01 s)" % (t["list"], t["baseline_list"]))
    else:
        print("  goal %-62s %s" % ("list no slower than before", "not checked (set FENNOWICK_CLI_BASELINE)"))


if __name__ == "__main__":
    main()
