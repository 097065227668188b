// The free space of a volume, as its allocation table or bitmap shows it:
// what a carving reads when it looks for files by their content.
#pragma once
#include <cstdint>
#include <vector>

namespace fw {

// `length` bytes from byte `offset` of the volume.
struct ByteRun {
    int64_t offset = 0;
    int64_t length = 0;
    friend bool operator==(const ByteRun&, const ByteRun&) = default;
};

struct FreeSpace {
    // The unit a file begins on: the cluster, or the sector of a source
    // without a file system.
    int64_t unit_bytes = 512;
    // The unit numbered `first_unit` begins at byte `first_unit_offset`, and
    // numbers go up one per unit: clusters are named as their file system
    // numbers them.
    int64_t first_unit_offset = 0;
    uint64_t first_unit = 0;
    // The free units, joined into runs, in ascending order; each starts on a
    // unit and is a whole number of units long.
    std::vector<ByteRun> runs;

    uint64_t unit_at(int64_t offset) const
    {
        return first_unit + static_cast<uint64_t>((offset - first_unit_offset) / unit_bytes);
    }
    // Appends one free unit, joining it to the run before when they touch.
    void add_unit(int64_t offset)
    {
        if (!runs.empty() && runs.back().offset + runs.back().length == offset)
            runs.back().length += unit_bytes;
        else
            runs.push_back({offset, unit_bytes});
    }
    int64_t total_bytes() const
    {
        int64_t n = 0;
        for (const ByteRun& r : runs)
            n += r.length;
        return n;
    }
};

} // namespace fw
