#include "engine/carve/fragment_search.h"

#include <algorithm>

#include "volume/volume_reader.h"

namespace fw {

namespace {

// A check breaks a little after the first foreign byte: the cluster starts
// this far before it are tried as the end of the piece (at most so many).
constexpr int64_t end_search_bytes = 8 << 10;
constexpr int ends_max = 16;
constexpr int ends_min = 4;
// Stretches of clusters that cannot be the file's, looked for back from the
// break, and how far back.
constexpr int foreign_stretches_tried = 4;
constexpr uint64_t foreign_look_max = uint64_t{64} << 20;
// Cluster starts tried as the end of a piece whose next header is missing.
constexpr size_t landing_ends_max = 4096;
// Where the next piece may begin: the first free cluster starts after the
// end, and the first one after each of the next files found whole (which
// were written between the pieces).
constexpr int free_starts_tried = 8;
constexpr int starts_after_files_tried = 16;
constexpr uint64_t gap_max = uint64_t{256} << 20;
// Pieces a file is put together from at most, and runs of the end rule one
// file may cost.
constexpr int pieces_max = 5;
constexpr uint64_t tries_per_file_max = 600;
constexpr uint64_t read_per_file_max = uint64_t{32} << 20;
// The stretch of a candidate next piece a decode is first tried over.
constexpr uint64_t trial_bytes = 16 << 10;
constexpr uint64_t try_cost_min = 64 << 10;

uint64_t mod(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return static_cast<uint64_t>(r < 0 ? r + m : r);
}

} // namespace

FragmentSearch::FragmentSearch(VolumeReader& reader, const FreeStream& stream, ClusterGrid grid,
                               uint64_t read_budget, std::function<bool()> keep_going)
    : reader_(reader), stream_(stream), grid_(grid), read_budget_(read_budget), keep_going_(std::move(keep_going))
{
    if (grid_.bytes < 512)
        grid_.bytes = 512;
}

void FragmentSearch::claim(uint64_t at, uint64_t length)
{
    if (length == 0)
        return;
    auto it = std::lower_bound(claimed_.begin(), claimed_.end(), at,
                               [](const Segment& s, uint64_t v) { return s.at < v; });
    it = claimed_.insert(it, {at, length});
    // Joined with the ranges it touches, so that ranges never overlap.
    if (it != claimed_.begin() && std::prev(it)->at + std::prev(it)->length >= it->at) {
        auto prev = std::prev(it);
        prev->length = std::max(prev->at + prev->length, it->at + it->length) - prev->at;
        it = std::prev(claimed_.erase(it));
    }
    while (std::next(it) != claimed_.end() && it->at + it->length >= std::next(it)->at) {
        auto nx = std::next(it);
        it->length = std::max(it->at + it->length, nx->at + nx->length) - it->at;
        claimed_.erase(nx);
    }
}

bool FragmentSearch::claimed_at(uint64_t at, uint64_t* end) const
{
    auto it = std::upper_bound(claimed_.begin(), claimed_.end(), at,
                               [](uint64_t v, const Segment& s) { return v < s.at; });
    if (it == claimed_.begin())
        return false;
    --it;
    if (at >= it->at + it->length)
        return false;
    *end = it->at + it->length;
    return true;
}

uint64_t FragmentSearch::next_boundary(uint64_t at) const
{
    while (at < stream_.total()) {
        auto [pos, left] = stream_.locate(at);
        const uint64_t off = mod(pos - grid_.origin, grid_.bytes);
        const uint64_t step = off == 0 ? 0 : static_cast<uint64_t>(grid_.bytes) - off;
        if (step < static_cast<uint64_t>(left))
            return at + step;
        at += static_cast<uint64_t>(left);
    }
    return stream_.total();
}

uint64_t FragmentSearch::boundary_at_or_before(uint64_t at, uint64_t floor) const
{
    while (at > floor && at < stream_.total()) {
        const uint64_t run = stream_.run_start(at);
        auto [pos, left] = stream_.locate(at);
        const uint64_t off = mod(pos - grid_.origin, grid_.bytes);
        if (at - run >= off)
            return at - off;
        if (run == 0)
            break;
        at = run - 1;
    }
    return floor;
}

std::vector<uint64_t> FragmentSearch::next_pieces(uint64_t after) const
{
    const uint64_t limit = std::min(stream_.total(), after + gap_max);
    std::vector<uint64_t> out;
    uint64_t end = 0;
    uint64_t c = next_boundary(after + 1);
    for (int n = 0; c < limit && n < free_starts_tried;) {
        if (claimed_at(c, &end)) {
            c = next_boundary(end);
            continue;
        }
        out.push_back(c);
        ++n;
        c = next_boundary(c + 1);
    }
    auto it = std::upper_bound(claimed_.begin(), claimed_.end(), after,
                               [](uint64_t v, const Segment& s) { return v < s.at; });
    for (int n = 0; it != claimed_.end() && it->at < limit && n < starts_after_files_tried; ++it, ++n) {
        c = next_boundary(it->at + it->length);
        while (c < limit && claimed_at(c, &end))
            c = next_boundary(end);
        if (c < limit)
            out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<FragmentSearch::Mended> FragmentSearch::mend(const carve::CarveFormat& format, uint64_t start,
                                                           const carve::CarveResult& first)
{
    const uint64_t total = stream_.total();
    if (start >= total || ended_)
        return std::nullopt;
    const SegmentBytes::ReadAt read_stream = [this](uint64_t at, std::span<uint8_t> out) {
        return stream_.read(reader_, at, out);
    };
    std::vector<Segment> base{{start, total - start}};
    uint64_t before = 0;   // file bytes before the last segment
    carve::CarveResult now = first;
    uint64_t tries = 0;
    const uint64_t read_before = bytes_read_;
    const uint64_t back = static_cast<uint64_t>(std::max<int64_t>(end_search_bytes, ends_min * grid_.bytes));
    std::vector<uint8_t> block(static_cast<size_t>(grid_.bytes));

    for (size_t round = 1; round < pieces_max; ++round) {
        const Segment last = base.back();
        // Pairs of (end of this piece, start of the next) worth a run of the
        // end rule, nearest first.
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        const bool by_header = !now.expected.empty() && now.expected_at >= before && now.sound_to <= now.expected_at;
        if (by_header) {
            // The piece ended between the last sound header and where the
            // next one had to be; the next piece must put that header there.
            const uint64_t want = std::min(total, last.at + (now.expected_at - before));
            const uint64_t floor = last.at + (now.sound_to > before ? now.sound_to - before : 0);
            std::vector<uint8_t> head(now.expected.size());
            const auto lands = [&](uint64_t e, uint64_t c) {
                const uint64_t land = c + (want - e);
                return e < c && land < total && stream_.read(reader_, land, head) == head.size() &&
                       std::equal(head.begin(), head.end(), now.expected.begin(),
                                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
            };
            if (format.body_unchecked) {
                // Only across files found whole: the piece ends where the
                // first of them begins, the next one begins after them.
                auto it = std::upper_bound(claimed_.begin(), claimed_.end(), floor,
                                           [](uint64_t v, const Segment& s) { return v < s.at; });
                for (; it != claimed_.end() && it->at <= want; ++it) {
                    uint64_t end = 0, c = next_boundary(it->at + it->length);
                    while (c < total && claimed_at(c, &end))
                        c = next_boundary(end);
                    if (lands(it->at, c))
                        pairs.emplace_back(it->at, c);
                }
            } else {
                std::vector<uint64_t> ends;
                for (uint64_t e = boundary_at_or_before(want, floor); e > floor && ends.size() < landing_ends_max;
                     e = boundary_at_or_before(e - 1, floor))
                    ends.push_back(e);
                for (uint64_t c : next_pieces(floor))
                    for (uint64_t e : ends)
                        if (lands(e, c))
                            pairs.emplace_back(e, c);
            }
        } else if (format.foreign && now.bad_offset >= before) {
            const uint64_t bad_at = std::min(total, last.at + (now.bad_offset - before));
            std::vector<uint64_t> ends;
            for (uint64_t e = boundary_at_or_before(bad_at, last.at);
                 e > last.at && bad_at - e <= back && static_cast<int>(ends.size()) < ends_max;
                 e = boundary_at_or_before(e - 1, last.at))
                ends.push_back(e);
            // A break the check was slow to see (bytes that decode as well as
            // the file's own, such as zeros): where the stretches of clusters
            // that cannot be the file's begin, going back from it.
            int stretches = 0;
            uint64_t stretch_start = 0, looked = 0;
            for (uint64_t b = boundary_at_or_before(bad_at, last.at);
                 b > last.at && stretches < foreign_stretches_tried && looked < foreign_look_max;
                 b = boundary_at_or_before(b - 1, last.at)) {
                const size_t n = stream_.read(reader_, b, block);
                looked += n;
                if (n > 0 && format.foreign(std::span<const uint8_t>(block.data(), n)))
                    stretch_start = b;
                else if (stretch_start != 0) {
                    if (std::find(ends.begin(), ends.end(), stretch_start) == ends.end())
                        ends.push_back(stretch_start);
                    ++stretches;
                    stretch_start = 0;
                }
            }
            for (uint64_t e : ends)
                for (uint64_t c : next_pieces(e))
                    pairs.emplace_back(e, c);
        }

        std::optional<std::vector<Segment>> best;
        std::optional<carve::CarveResult> best_result;
        uint64_t best_progress = 0, best_splice = 0;
        for (const auto& [e, c] : pairs) {
            if (++tries > tries_per_file_max || bytes_read_ - read_before > read_per_file_max)
                return std::nullopt;
            if (bytes_read_ >= read_budget_ || !keep_going_()) {
                ended_ = true;
                return std::nullopt;
            }
            ++tries_;
            // Every run of a rule costs its reading, and at least a set
            // amount for what it does besides (a picture's tables built).
            bytes_read_ += try_cost_min;
            const uint64_t splice = before + (e - last.at);   // file offset of the next piece
            std::vector<Segment> segments = base;
            segments.back().length = e - last.at;
            // A decode is first tried over a short stretch of the next
            // piece: a wrong one breaks within it, and the rule does not
            // then look far on for an end that is not the file's.
            std::optional<carve::CarveResult> r;
            if (!by_header) {
                const uint64_t window = std::max<uint64_t>(trial_bytes, 2 * static_cast<uint64_t>(grid_.bytes));
                segments.push_back({c, std::min(total - c, window)});
                SegmentBytes trial(read_stream, segments);
                r = format.carve(trial);
                bytes_read_ += trial.bytes_read();
                const bool ran_on = r && r->state == carve::CarveState::cut && r->bad_offset >= splice + window;
                if (ran_on && c + window < total) {
                    segments.back().length = total - c;
                    SegmentBytes bytes(read_stream, segments);
                    r = format.carve(bytes);
                    bytes_read_ += bytes.bytes_read();
                }
            } else {
                segments.push_back({c, total - c});
                SegmentBytes bytes(read_stream, segments);
                r = format.carve(bytes);
                bytes_read_ += bytes.bytes_read();
            }
            if (!r || r->length <= splice)
                continue;
            if (r->state == carve::CarveState::whole) {
                // The last piece ends where the file does.
                segments.back().length = r->length - splice;
                for (const Segment& s : segments)
                    claim(s.at, s.length);
                return Mended{std::move(segments), *r};
            }
            // The check went on well past the join: a piece, but more
            // pieces are needed. The one that goes on furthest is kept.
            const uint64_t progress = !r->expected.empty() ? r->expected_at : r->bad_offset;
            const uint64_t needed = by_header ? now.expected_at + 1 : splice + 2 * static_cast<uint64_t>(grid_.bytes);
            if (progress >= needed && progress > best_progress) {
                best = std::move(segments);
                best_result = r;
                best_progress = progress;
                best_splice = splice;
            }
        }
        if (!best)
            return std::nullopt;
        base = std::move(*best);
        before = best_splice;
        now = *best_result;
    }
    return std::nullopt;
}

} // namespace fw
