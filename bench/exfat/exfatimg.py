"""A small reader of exFAT images for the benchmark's builder: the geometry,
the allocation table, the live folder tree with every item's clusters, and
the entry sets (live and deleted) found in a run of folder bytes.

It reads only what mkfs.exfat and the FUSE driver write; it is no check of
a volume.
"""
import mmap
import struct

ENTRY = 32


class ExfatImage:
    def __init__(self, path):
        self.f = open(path, "rb")
        self.m = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ)
        b = self.m[:512]
        if b[3:11] != b"EXFAT   ":
            raise ValueError("%s is not an exFAT volume" % path)
        fat_off, _fat_len, heap_off, self.cluster_count, self.root = struct.unpack_from("<IIIII", b, 80)
        self.sector_bytes = 1 << b[108]
        self.cluster_bytes = self.sector_bytes << b[109]
        self.fat_pos = fat_off * self.sector_bytes
        self.heap_pos = heap_off * self.sector_bytes
        self.max_cluster = self.cluster_count + 1

    def close(self):
        self.m.close()
        self.f.close()

    def fat_entry(self, c):
        return struct.unpack_from("<I", self.m, self.fat_pos + 4 * c)[0]

    def cluster_pos(self, c):
        return self.heap_pos + (c - 2) * self.cluster_bytes

    def read_cluster(self, c):
        p = self.cluster_pos(c)
        return self.m[p : p + self.cluster_bytes]

    def chain(self, first, limit=1 << 22):
        out = []
        c = first
        while 2 <= c <= self.max_cluster and len(out) < limit:
            out.append(c)
            c = self.fat_entry(c)
        return out

    def clusters(self, first, no_fat_chain, length):
        """The clusters of an item, as its stream extension names them."""
        if first == 0 or length == 0:
            return []
        n = -(-length // self.cluster_bytes)
        if no_fat_chain:
            return list(range(first, first + n))
        return self.chain(first, n)

    def read_clusters(self, clusters, length=None):
        data = b"".join(self.read_cluster(c) for c in clusters)
        return data if length is None else data[:length]

    def bitmap(self):
        """The allocation bitmap, as bytes (bit c-2 is cluster c)."""
        root = self.read_clusters(self.chain(self.root))
        for i in range(0, len(root), ENTRY):
            if root[i] == 0x81:
                first, length = struct.unpack_from("<IQ", root, i + 20)
                return self.read_clusters(self.chain(first) or [first], length)
        raise ValueError("no allocation bitmap")

    def walk(self):
        """(files, folders) of the live tree: path -> {first, no_fat_chain,
        size, clusters}; folder path -> its clusters (the root is "")."""
        files, folders = {}, {"": self.chain(self.root)}
        todo = [""]
        while todo:
            folder = todo.pop()
            data = self.read_clusters(folders[folder])
            for s in entry_sets(data):
                if s["deleted"]:
                    continue
                path = s["name"] if not folder else folder + "/" + s["name"]
                cl = self.clusters(s["first"], s["no_fat_chain"], s["size"])
                if s["directory"]:
                    folders[path] = cl
                    todo.append(path)
                else:
                    files[path] = {"first": s["first"], "no_fat_chain": s["no_fat_chain"], "size": s["size"],
                                   "clusters": cl}
        return files, folders


def entry_sets(data):
    """Every file entry set in data whose stream and name entries follow it,
    live or deleted: name, first cluster, size, flags and the byte offset."""
    i = 0
    n = len(data)
    while i + ENTRY <= n:
        t = data[i]
        if t == 0x00:
            break
        if t & 0x7F != 0x05:
            i += ENTRY
            continue
        count = data[i + 1]
        if count < 2 or i + (1 + count) * ENTRY > n or data[i + ENTRY] & 0x7F != 0x40:
            i += ENTRY
            continue
        attrs = struct.unpack_from("<H", data, i + 4)[0]
        s = i + ENTRY
        flags = data[s + 1]
        name_len = data[s + 3]
        first = struct.unpack_from("<I", data, s + 20)[0]
        size = struct.unpack_from("<Q", data, s + 24)[0]
        units = []
        for k in range(2, 1 + count):
            e = i + k * ENTRY
            if data[e] & 0x7F != 0x41:
                break
            units.append(data[e + 2 : e + 32])
        name = b"".join(units)[: 2 * name_len].decode("utf-16-le", errors="replace")
        yield {"offset": i, "deleted": not (t & 0x80), "directory": bool(attrs & 0x10), "name": name,
               "first": first, "size": size, "no_fat_chain": bool(flags & 2)}
        i += (1 + count) * ENTRY
