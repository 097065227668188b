// The search for the rest of a file the carving could not follow to its
// end: a file written into a volume whose free clusters were scattered lies
// in pieces, each piece on the clusters of the file system that wrote it.
// Where the format's own check broke (a picture that stops decoding), the
// first piece ended on one of the clusters just before; where a header of
// the file's structure was missing (an archive's next entry), the piece
// ended after the header before it, and the next piece must put the missing
// header in its place. The next piece begins on a later cluster that no file
// found whole holds. Each such pair is tried by the format's end rule, and
// a pair is taken only when the file then checks whole to its end.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/carve/carve_format.h"
#include "engine/carve/carve_stream.h"

namespace fw {

class VolumeReader;

// The clusters files were written on: `bytes` long, one beginning at volume
// byte `origin` (and every `bytes` from there, up and down).
struct ClusterGrid {
    int64_t bytes = 512;
    int64_t origin = 0;
};

class FragmentSearch {
public:
    // `keep_going` is asked before each run of an end rule (and may let a
    // window's events through); the search ends when it says no, or when
    // the end rules have read `read_budget` bytes in all.
    FragmentSearch(VolumeReader& reader, const FreeStream& stream, ClusterGrid grid, uint64_t read_budget,
                   std::function<bool()> keep_going);

    // Stream bytes that hold a file already (a file carved whole): no other
    // file's piece lies there. Ranges may be claimed in any order.
    void claim(uint64_t at, uint64_t length);

    struct Mended {
        std::vector<Segment> segments;   // of the stream, in file order
        carve::CarveResult result;       // whole
    };
    // The file of `format` that begins at stream offset `start`, whose end
    // rule gave `first` (not whole), put together from pieces; nothing when
    // no pieces make it whole. What it finds is claimed.
    std::optional<Mended> mend(const carve::CarveFormat& format, uint64_t start, const carve::CarveResult& first);

    // How many times a format's end rule was run over candidate pieces.
    uint64_t tries() const { return tries_; }
    // Whether the search stopped for its budget or when told to.
    bool ended() const { return ended_; }

private:
    uint64_t next_boundary(uint64_t at) const;       // first cluster start >= at
    uint64_t boundary_at_or_before(uint64_t at, uint64_t floor) const;
    std::vector<uint64_t> next_pieces(uint64_t after) const;
    bool claimed_at(uint64_t at, uint64_t* end) const;

    VolumeReader& reader_;
    const FreeStream& stream_;
    ClusterGrid grid_;
    std::vector<Segment> claimed_;   // sorted by `at`, not overlapping
    uint64_t read_budget_;
    std::function<bool()> keep_going_;
    uint64_t tries_ = 0;
    uint64_t bytes_read_ = 0;
    bool ended_ = false;
};

} // namespace fw
