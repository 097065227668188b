/*
 * FreeStream treats a drive's free runs as one continuous byte stream and maps stream offsets to
 * volume offsets through a table of run start offsets. Both pieces and read split a stream range
 * at run boundaries. SegmentBytes places its segments one after another as a file and reads them
 * through the supplied callback.
 */
#include "engine/carve/carve_stream.h"

#include <algorithm>

#include "volume/volume_reader.h"

namespace fw {

FreeStream::FreeStream(const FreeSpace& space) : space_(space)
{
    starts_.reserve(space.runs.size());
    uint64_t at = 0;
    for (const ByteRun& r : space.runs) {
        // starts_ holds the stream offset of each run: runs of 4096 and 8192 bytes give starts 0
        // and 4096 and a total of 12288.
        starts_.push_back(at);
        at += static_cast<uint64_t>(r.length);
    }
    total_ = at;
}

size_t FreeStream::run_index(uint64_t at) const
{
    // upper_bound finds the first run starting after `at`, and the run before it holds `at`: 5000
    // gives index 1. Empty runs share a start with the next run, so they are never chosen.
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
}

std::pair<int64_t, int64_t> FreeStream::locate(uint64_t at) const
{
    const size_t i = run_index(at);
    const ByteRun& r = space_.runs[i];
    const auto into = static_cast<int64_t>(at - starts_[i]);
    return {r.offset + into, r.length - into};
}

std::vector<ByteRun> FreeStream::pieces(uint64_t at, uint64_t length) const
{
    std::vector<ByteRun> out;
    while (length > 0 && at < total_) {
        auto [pos, left] = locate(at);
        const int64_t n = static_cast<int64_t>(std::min<uint64_t>(length, static_cast<uint64_t>(left)));
        out.push_back({pos, n});
        at += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return out;
}

size_t FreeStream::read(VolumeReader& reader, uint64_t at, std::span<uint8_t> out) const
{
    if (at >= total_)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), total_ - at));
    size_t done = 0;
    while (done < want) {
        auto [pos, left] = locate(at + done);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want - done, static_cast<uint64_t>(left)));
        // The first failed read ends the copy, so the count covers only the bytes before the gap.
        if (!reader.read_direct(out.data() + done, static_cast<int64_t>(n), pos))
            break;
        done += n;
    }
    return done;
}

SegmentBytes::SegmentBytes(ReadAt read_at, std::vector<Segment> segments)
    : read_at_(std::move(read_at)), segments_(std::move(segments))
{
    starts_.reserve(segments_.size());
    for (const Segment& s : segments_) {
        starts_.push_back(total_);
        total_ += s.length;
    }
}

size_t SegmentBytes::read(uint64_t offset, std::span<uint8_t> out)
{
    if (offset >= total_ || out.empty())
        return 0;
    // The same start-table lookup as run_index, over file offsets.
    size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    size_t done = 0;
    while (done < out.size() && i < segments_.size()) {
        const uint64_t into = offset + done - starts_[i];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size() - done, segments_[i].length - into));
        const size_t got = read_at_(segments_[i].at + into, out.subspan(done, n));
        done += got;
        // A short read ends the loop, so later segments are never joined across missing bytes.
        if (got < n)
            break;
        ++i;
    }
    bytes_read_ += done;
    return done;
}

} // namespace fw
