#!/usr/bin/env python3
"""Matches what PhotoRec and fennowick-cli (list --carve, recover --carve)
found on a reformatted volume with its manifest, and prints per format how
many files each recovered byte-exact, how many fennowick-cli gave their real
name, and the times.

Matching:
  - a recovered file is byte-exact when its SHA-256 is that of a file of the
    manifest, wherever it was written and whatever it was called (every
    file's content is unique);
  - "intact" files are those whose bytes were still where they lay after the
    reformat (the manifest read them back): no tool can do better than
    these; "fragmented" ones were written in two or more pieces;
  - a real name: the byte-exact file's own name is the manifest's (letter
    case aside; on FAT a file deleted before the reformat has lost its first
    character, which is not compared); "in place" also wants its folders, at
    the end of the written path. From the listing, a name counts when a
    listed file has it;
  - a carved entry of the listing names the byte of its volume where it
    begins ("entry_cluster", plus its drive's "offset" in the source): one
    that begins at a manifest file's first byte counts as "started", and as
    "dated" when its "created" is the date the file holds;
  - PhotoRec names its files f<sector>[_<name from inside>].<ext> in
    recup_dir.1, recup_dir.2, ...: the sector tells where a file began, so a
    file that began at a manifest file's first byte but is not byte-exact
    counts as "started right", and when it holds the whole file and more
    bytes after it (PhotoRec ends some formats at a block's end), as
    "+tail".
"""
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


def outputs(root, sizes):
    """(relative path, size, SHA-256 or None) of every file under root; the
    hash only for files whose size is that of a manifest file."""
    out = []
    if not root or not os.path.isdir(root):
        return out
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            try:
                size = os.path.getsize(full)
                h = sha(full) if size in sizes else None
            except OSError:
                continue
            out.append((os.path.relpath(full, root), size, h))
    return out


def sha_head(path, n):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while n > 0:
            block = f.read(min(n, 1 << 20))
            if not block:
                break
            h.update(block)
            n -= len(block)
    return h.hexdigest()


def time_file(path):
    """Wall seconds, CPU seconds, peak KiB and exit status from /usr/bin/time -v."""
    if not path or not os.path.exists(path):
        return None
    t = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            k, _, v = line.strip().rpartition(": ")
            t[k] = v
    wall = t.get("Elapsed (wall clock) time (h:mm:ss or m:ss)", "0")
    secs = 0.0
    for part in wall.split(":"):
        secs = secs * 60 + float(part)
    cmd = t.get("Command exited with non-zero status")
    status = int(cmd) if cmd else int(t.get("Exit status", "0"))
    return {"wall": secs, "cpu": float(t.get("User time (seconds)", 0)) + float(t.get("System time (seconds)", 0)),
            "kib": int(t.get("Maximum resident set size (kbytes)", 0)), "status": status}


def name_key(name, masked):
    name = name.lower()
    return name[1:] if masked else name


def listing(path):
    """The entries of a --json listing and each drive's offset in its source,
    or None when it is no listing (the run failed)."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    files = doc.get("files") if isinstance(doc, dict) else doc
    if not isinstance(files, list):
        return None
    drives = {}
    for d in doc.get("drives", []) if isinstance(doc, dict) else []:
        if isinstance(d, dict) and isinstance(d.get("offset"), int):
            drives[d.get("letter")] = d["offset"]
    return [x for x in files if isinstance(x, dict)], drives


def first_line(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.strip():
                    return line.strip()[:160]
    except OSError:
        pass
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--photorec-out")
    ap.add_argument("--photorec-time")
    ap.add_argument("--ours-list")
    ap.add_argument("--ours-list-time")
    ap.add_argument("--ours-list-err")
    ap.add_argument("--ours-out")
    ap.add_argument("--ours-recover-time")
    ap.add_argument("--ours-recover-err")
    ap.add_argument("--json-out", help="also write the figures here")
    a = ap.parse_args()

    with open(a.manifest, encoding="utf-8") as f:
        man = json.load(f)
    files = man["files"]
    fat_source = man["source_fs"] == "fat32"
    by_sha = {x["sha256"]: x for x in files}
    sizes = {x["size"] for x in files}
    by_offset = {x["offset"]: x for x in files if x.get("offset") is not None}
    formats = sorted({x["format"] for x in files})

    def masked(x):
        return fat_source and x.get("deleted_before_format")

    res = {}
    pr_time = time_file(a.photorec_time)
    pr_out = outputs(a.photorec_out, sizes)
    exact = {h for _, _, h in pr_out if h in by_sha}
    started, tail = set(), set()
    for rel, size, h in pr_out:
        m = re.match(r"f(\d+)", os.path.basename(rel))
        x = by_offset.get(int(m.group(1)) * 512) if m else None
        if x:
            started.add(x["sha256"])
            if size > x["size"] and sha_head(os.path.join(a.photorec_out, rel), x["size"]) == x["sha256"]:
                tail.add(x["sha256"])
    res["photorec"] = {"exact": exact, "started": started, "tail": tail, "outputs": len(pr_out),
                       "bytes": sum(s for _, s, _ in pr_out), "time": pr_time}

    ours = None
    lt, rt = time_file(a.ours_list_time), time_file(a.ours_recover_time)
    listed_doc = listing(a.ours_list) if a.ours_list else None
    names = [str(x.get("name", "")) for x in listed_doc[0]] if listed_doc else None
    problems = []
    if a.ours_list and (listed_doc is None or (lt and lt["status"] not in (0, 1))):
        problems.append("list --carve failed (exit %s): %s" % (lt["status"] if lt else "?",
                                                                first_line(a.ours_list_err)))
    if a.ours_out and rt and rt["status"] not in (0, 1):
        problems.append("recover --carve failed (exit %d): %s" % (rt["status"], first_line(a.ours_recover_err)))
    if a.ours_list or a.ours_out:
        ours_out = outputs(a.ours_out, sizes)
        exact_o, named, in_place = set(), set(), set()
        for rel, size, h in ours_out:
            x = by_sha.get(h)
            if not x:
                continue
            exact_o.add(h)
            if name_key(os.path.basename(rel), masked(x)) == name_key(x["name"], masked(x)):
                named.add(h)
                pieces = [p.lower() for p in rel.replace("\\", "/").split("/")]
                want = [p.lower() for p in x["path"].split("/")]
                if masked(x):
                    pieces[-1], want[-1] = pieces[-1][1:], want[-1][1:]
                if pieces[-len(want):] == want:
                    in_place.add(h)
        listed = set()
        if names:
            whole = {name_key(n, False) for n in names}
            cut = {name_key(n, True) for n in names}
            listed = {x["sha256"] for x in files if name_key(x["name"], masked(x)) in (cut if masked(x) else whole)}
        # A carved entry gives the byte of its volume where it begins
        # ("entry_cluster"): the files listed from their first byte, and
        # those of them with the date the file holds.
        started_o, dated = set(), set()
        for e in listed_doc[0] if listed_doc else []:
            at = e.get("entry_cluster")
            if not e.get("carved") or not isinstance(at, int):
                continue
            x = by_offset.get(at + listed_doc[1].get(e.get("drive"), 0))
            if not x:
                continue
            started_o.add(x["sha256"])
            if x.get("date") and str(e.get("created", "")).startswith(x["date"]):
                dated.add(x["sha256"])
        ours = {"exact": exact_o, "named": named, "in_place": in_place, "listed_named": listed,
                "started": started_o, "dated": dated,
                "listed": len(names) if names is not None else None, "outputs": len(ours_out),
                "bytes": sum(s for _, s, _ in ours_out), "time": rt, "list_time": lt, "problems": problems}
        res["fennowick"] = ours

    # The table, per format.
    intact = {x["sha256"] for x in files if x["intact"]}
    frag = {x["sha256"] for x in files if x["fragments"] > 1 and x["intact"]}
    n_gone = sum(1 for x in files if x.get("deleted_before_format"))
    print("%s (%s to %s): %d files, %d still intact after the reformat, %d of them fragmented; %d deleted before "
          "the reformat" % (man["variant"], man["source_fs"], man["target_fs"], len(files), len(intact), len(frag),
                            n_gone))
    cols = ["files", "intact", "frag", "PR exact", "PR +tail", "PR start"]
    if ours:
        cols += ["FW exact", "FW named", "FW place", "FW listed", "FW start", "FW dated"]
    print("  %-6s" % "format" + "".join("%10s" % c for c in cols))
    rows = formats + ["all"]
    table = {}
    for fmt in rows:
        of = [x for x in files if fmt == "all" or x["format"] == fmt]
        s = {x["sha256"] for x in of}
        vals = [len(of), len(s & intact), len(s & frag), len(s & res["photorec"]["exact"]),
                len(s & res["photorec"]["tail"]), len(s & res["photorec"]["started"])]
        if ours:
            vals += [len(s & ours["exact"]), len(s & ours["named"]), len(s & ours["in_place"]),
                     len(s & ours["listed_named"]), len(s & ours["started"]), len(s & ours["dated"])]
        table[fmt] = dict(zip(cols, vals))
        print("  %-6s" % fmt + "".join("%10d" % v for v in vals))
    # Of the fragmented files, which each tool got whole.
    pr_frag = len(frag & res["photorec"]["exact"])
    line = "  fragmented and intact: %d; byte-exact: PhotoRec %d" % (len(frag), pr_frag)
    if ours:
        line += ", fennowick-cli %d" % len(frag & ours["exact"])
    print(line)
    print("  PR: PhotoRec; FW: fennowick-cli --carve. exact: recovered byte-exact; +tail: not byte-exact, but the "
          "whole file\n  and more bytes after it; PR start: a PhotoRec file began at the file's first byte;\n"
          "  named: byte-exact under its real name; place: and in its real folders; listed: its real name is in "
          "list --carve --json;\n  FW start: a carved entry of the listing begins at the file's first byte; dated: "
          "and has the date the file holds")

    def trow(name, t, extra):
        if not t:
            print("  %-34s %10s" % (name, "not run"))
            return
        print("  %-34s %8.2f s %8.2f s %9.1f MiB %6d  %s" % (name, t["wall"], t["cpu"], t["kib"] / 1024.0,
                                                             t["status"], extra))

    print("  %-34s %10s %10s %13s %6s  %s" % ("run", "wall", "cpu", "peak RSS", "exit", "written"))
    pr = res["photorec"]
    trow("photorec (whole volume)", pr_time, "%d files, %.1f MiB" % (pr["outputs"], pr["bytes"] / 1048576.0))
    if ours:
        trow("fennowick-cli list --carve --json", lt,
             "%s files listed" % (ours["listed"] if ours["listed"] is not None else "no"))
        trow("fennowick-cli recover --carve", rt, "%d files, %.1f MiB" % (ours["outputs"], ours["bytes"] / 1048576.0))
        for p in problems:
            print("  fennowick-cli: %s" % p)
    if a.json_out:
        doc = {"variant": man["variant"], "table": table, "photorec_time": pr_time,
               "fennowick_list_time": lt, "fennowick_recover_time": rt, "problems": problems}
        with open(a.json_out, "w") as f:
            json.dump(doc, f, indent=1)


if __name__ == "__main__":
    main()
