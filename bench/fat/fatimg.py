"""A small reader of FAT32 images for the benchmark's ground truth.

It reads the boot sector, the first allocation table and the 32-byte entries
of directory clusters whose numbers mtools (mshowfat) reported, and it patches
single entries. It walks no directory tree and assembles no long names: the
benchmark compares the engine with The Sleuth Kit, and neither should be
judged by a third copy of the same walk.
"""
import array
import struct


class FatImage:
    def __init__(self, path, writable=False):
        self.path = path
        self.f = open(path, "r+b" if writable else "rb")
        b = self.f.read(512)
        (self.bps, self.spc, self.reserved, self.nfats) = struct.unpack_from("<HBHB", b, 11)
        tot16 = struct.unpack_from("<H", b, 19)[0]
        tot32, self.fat_sectors = struct.unpack_from("<II", b, 32)
        self.root_cluster = struct.unpack_from("<I", b, 44)[0]
        self.fsinfo_sector = struct.unpack_from("<H", b, 48)[0]
        self.total_sectors = tot16 or tot32
        self.cluster_bytes = self.bps * self.spc
        self.data_sector = self.reserved + self.nfats * self.fat_sectors
        self.max_cluster = (self.total_sectors - self.data_sector) // self.spc + 1
        self._fat = None

    def fat(self):
        """The first allocation table as an array of 28-bit entries."""
        if self._fat is None:
            self.f.seek(self.reserved * self.bps)
            raw = self.f.read(self.fat_sectors * self.bps)
            a = array.array("I")
            a.frombytes(raw[: len(raw) // 4 * 4])
            self._fat = array.array("I", (x & 0x0FFFFFFF for x in a))
        return self._fat

    def chain(self, c):
        """The clusters of the chain that starts at c, as the first table gives it."""
        fat = self.fat()
        out = []
        while 2 <= c <= self.max_cluster and len(out) <= self.max_cluster:
            out.append(c)
            c = fat[c]
        return out

    def cluster_pos(self, c):
        return (self.data_sector + (c - 2) * self.spc) * self.bps

    def read_cluster(self, c):
        self.f.seek(self.cluster_pos(c))
        return self.f.read(self.cluster_bytes)

    def short_entries(self, clusters):
        """(byte position, entry bytes) of every 8.3 entry in these directory
        clusters, up to the end-of-directory mark."""
        out = []
        for c in clusters:
            data = self.read_cluster(c)
            for off in range(0, len(data), 32):
                e = data[off : off + 32]
                if e[0] == 0:
                    return out
                if e[11] & 0x3F == 0x0F:
                    continue
                out.append((self.cluster_pos(c) + off, e))
        return out

    def set_next_free_hint(self, cluster):
        """The FSInfo sector's next-free hint (offset 492)."""
        self.f.seek(self.fsinfo_sector * self.bps + 492)
        self.f.write(struct.pack("<I", cluster))
        self.f.flush()

    def write_at(self, pos, data):
        self.f.seek(pos)
        self.f.write(data)
        self.f.flush()

    def close(self):
        self.f.close()


def entry_cluster(e):
    hi, = struct.unpack_from("<H", e, 20)
    lo, = struct.unpack_from("<H", e, 26)
    return hi << 16 | lo


def entry_size(e):
    return struct.unpack_from("<I", e, 28)[0]
