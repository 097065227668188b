// The free space a carving reads, seen as one stream of bytes, and a
// candidate file's bytes as segments of that stream or of the volume.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/carve/carve_format.h"
#include "engine/free_space.h"

namespace fw {

class VolumeReader;

// The free space read as one stream: a stream offset counts the free bytes
// before it, so a file whose clusters were cut by clusters now in use reads
// on across them, as the allocation that cut it would have.
class FreeStream {
public:
    explicit FreeStream(const FreeSpace& space);

    uint64_t total() const { return total_; }

    // The volume offset of stream offset `at` (< total()) and the free bytes
    // from there to the end of its run.
    std::pair<int64_t, int64_t> locate(uint64_t at) const;
    // The stream offset where the run holding `at` (< total()) begins.
    uint64_t run_start(uint64_t at) const { return starts_[run_index(at)]; }

    // The volume's byte runs of stream bytes [at, at + length).
    std::vector<ByteRun> pieces(uint64_t at, uint64_t length) const;

    // Copies stream bytes from `at` into `out`; how many could be read.
    size_t read(VolumeReader& reader, uint64_t at, std::span<uint8_t> out) const;

private:
    size_t run_index(uint64_t at) const;

    const FreeSpace& space_;
    std::vector<uint64_t> starts_;
    uint64_t total_ = 0;
};

// `length` bytes from `at`, of a stream or of a volume.
struct Segment {
    uint64_t at = 0;
    uint64_t length = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// A candidate file's bytes, the segments one after another: one stretch of
// the free stream from where the file begins, the pieces a fragment search
// put together, or the clusters an allocation table gives the file.
class SegmentBytes : public carve::CarveBytes {
public:
    // Reads bytes of the space the segments are in; returns how many.
    using ReadAt = std::function<size_t(uint64_t at, std::span<uint8_t> out)>;

    SegmentBytes(ReadAt read_at, std::vector<Segment> segments);
    size_t read(uint64_t offset, std::span<uint8_t> out) override;
    uint64_t limit() const override { return total_; }
    // Bytes handed out by read() so far.
    uint64_t bytes_read() const { return bytes_read_; }

private:
    ReadAt read_at_;
    uint64_t bytes_read_ = 0;
    std::vector<Segment> segments_;
    std::vector<uint64_t> starts_;   // file offset where each segment begins
    uint64_t total_ = 0;
};

} // namespace fw
