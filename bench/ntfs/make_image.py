#!/usr/bin/env python3
"""Builds the NTFS benchmark volume with the real tools: mkntfs, then files
written through an ntfs-3g mount (as root). A third of the files are deleted,
some one by one and some as whole folders; then new files are written, so
some freed clusters are reused. The manifest names every deleted file with
its folder, size and SHA-256.

Content is a function of the file's number, so nothing needs keeping but the
manifest.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import tempfile


def content(n, size):
    return random.Random(n).randbytes(size)


def size_of(rng):
    r = rng.random()
    if r < 0.70:
        return rng.randint(1, 650)           # resident in its MFT record
    if r < 0.99:
        return rng.randint(1024, 16000)
    return rng.randint(65536, 600000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--files", type=int, default=225000)
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--cluster", type=int, default=4096)
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    img = os.path.join(args.out, "ntfs.img")
    if os.path.exists(img):
        os.remove(img)
    with open(img, "wb") as f:
        f.truncate(args.size_mib * 1024 * 1024)
    subprocess.run(["mkntfs", "-F", "-q", "-Q", "-c", str(args.cluster), "-L", "bench", img],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix="fennowick-ntfs-bench-")
    subprocess.run(["ntfs-3g", img, mnt], check=True)
    rng = random.Random(20261213)
    try:
        # 500 folders two levels deep, files spread over them.
        folders = []
        for a in range(25):
            for b in range(20):
                rel = f"dept{a:02}/team{b:02}"
                os.makedirs(os.path.join(mnt, rel), exist_ok=True)
                folders.append(rel)
        files = []
        for n in range(args.files):
            rel = f"{folders[n % len(folders)]}/f{n:06}.dat"
            size = size_of(rng)
            with open(os.path.join(mnt, rel), "wb") as f:
                f.write(content(n, size))
            files.append((n, rel, size))

        deleted = {}
        # Whole folders: every 40th team folder.
        gone_folders = set(folders[::40])
        for rel in gone_folders:
            shutil.rmtree(os.path.join(mnt, rel))
        for n, rel, size in files:
            if rel.rsplit("/", 1)[0] in gone_folders:
                deleted[n] = (rel, size)
        # Single files until a third of all are gone.
        order = [f for f in files if f[0] not in deleted]
        rng.shuffle(order)
        for n, rel, size in order[: max(0, args.files // 3 - len(deleted))]:
            os.remove(os.path.join(mnt, rel))
            deleted[n] = (rel, size)
        # New files over some of the freed space.
        freed = sum(size for _, size in deleted.values())
        os.makedirs(os.path.join(mnt, "new"), exist_ok=True)
        written, k = 0, 0
        while written < freed // 8:
            size = rng.randint(200000, 2000000)
            with open(os.path.join(mnt, "new", f"n{k:05}.bin"), "wb") as f:
                f.write(content(10_000_000 + k, size))
            written += size
            k += 1
    finally:
        subprocess.run(["umount", mnt], check=False)
        os.rmdir(mnt)

    manifest = {
        "files": args.files,
        "deleted": [
            {"path": rel, "size": size, "sha256": hashlib.sha256(content(n, size)).hexdigest()}
            for n, (rel, size) in sorted(deleted.items())
        ],
        "deleted_folders": sorted(gone_folders),
    }
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    print(f"ntfs bench: {args.files} files, {len(deleted)} deleted "
          f"({len(gone_folders)} whole folders), {k} new files over the freed space")


if __name__ == "__main__":
    main()
