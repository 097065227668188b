// RIFF (WAVE, AVI): the header's size gives the end; the top-level chunks
// are walked to check that they fill exactly that much, and the LIST chunks
// one level down (an AVI's frames lie in LIST movi), so that data of another
// file in the middle shows. An AVI of more than 1 GiB goes on in further
// "RIFF AVIX" lists that follow the first directly; they belong to it.
#include <algorithm>
#include <array>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"

namespace fw::carve {
namespace {

using namespace fields;

bool is4(const uint8_t* p, const char* s) { return p[0] == s[0] && p[1] == s[1] && p[2] == s[2] && p[3] == s[3]; }

bool riff_begins(std::span<const uint8_t> head)
{
    if (head.size() < 12 || !is4(head.data(), "RIFF") || !(is4(head.data() + 8, "WAVE") || is4(head.data() + 8, "AVI ")))
        return false;
    // The form type and at least one chunk header.
    if (le32(head.data() + 4) < 4 + 8)
        return false;
    return head.size() < 20 || printable4(head.data() + 12);
}

// Walks the chunks of [from, to): each an id of four printable bytes and a
// size, padded to even. Returns `to` when they fill it exactly, the offset
// of the first chunk that does not hold, or `limit` when the bytes run out
// before anything was seen to go wrong. LIST chunks are walked inside down
// to `depth` more levels.
uint64_t walk_chunks(ByteCursor& cur, uint64_t from, uint64_t to, uint64_t limit, int depth)
{
    uint64_t at = from;
    while (at < to) {
        if (at >= limit)
            return limit;
        if (to - at < 8)
            return at;
        std::array<uint8_t, 12> h{};
        cur.seek(at);
        if (!cur.take(std::span(h.data(), 8)))
            return limit;
        if (!printable4(h.data()))
            return at;
        const uint32_t size = le32(h.data() + 4);
        const uint64_t body_end = at + 8 + size;
        if (body_end > to)
            return at;
        if (depth > 0 && is4(h.data(), "LIST") && size >= 4) {
            const uint64_t inner = walk_chunks(cur, at + 12, body_end, limit, depth - 1);
            if (inner != body_end)
                return inner;
        }
        if (body_end > limit)
            return limit;
        uint64_t next = body_end + (size & 1);
        // A last chunk of odd size often lacks its pad byte.
        if (next == to + 1)
            next = to;
        at = next;
    }
    return at;
}

std::optional<CarveResult> riff_carve(CarveBytes& bytes)
{
    std::array<uint8_t, 12> h{};
    if (!read_exact(bytes, 0, h) || !is4(h.data(), "RIFF"))
        return std::nullopt;
    const bool avi = is4(h.data() + 8, "AVI ");
    if (!avi && !is4(h.data() + 8, "WAVE"))
        return std::nullopt;
    const uint32_t size = le32(h.data() + 4);
    if (size < 4 + 8)
        return std::nullopt;

    CarveResult r;
    r.extension = avi ? "avi" : "wav";
    const uint64_t limit = bytes.limit();
    ByteCursor cur(bytes, buffer_for(bytes, 64 * 1024));
    uint64_t start = 0;
    uint64_t end = 8 + uint64_t{size};
    uint64_t bad = 0;
    bool damaged = false;
    while (true) {
        const uint64_t list_end = end;
        const uint64_t walked = walk_chunks(cur, start + 12, list_end, limit, 2);
        if (list_end > limit) {
            // The header says more than there is here (perhaps no more than
            // the pad byte after the last chunk).
            r.state = CarveState::cut;
            r.length = std::min(walked, limit);
            r.bad_offset = damaged ? bad : r.length;
            return r;
        }
        if (walked != list_end && !damaged) {
            damaged = true;
            bad = walked;
        }
        if (!avi)
            break;
        // An OpenDML continuation list right after this one.
        std::array<uint8_t, 12> x{};
        if (!read_exact(bytes, end, x) || !is4(x.data(), "RIFF") || !is4(x.data() + 8, "AVIX"))
            break;
        const uint32_t xsize = le32(x.data() + 4);
        if (xsize < 4)
            break;
        start = end;
        end = start + 8 + uint64_t{xsize};
    }
    r.length = end;
    if (damaged) {
        r.state = CarveState::damaged;
        r.bad_offset = bad;
    }
    return r;
}

} // namespace

const CarveFormat riff_format{"RIFF", riff_begins, riff_carve};

} // namespace fw::carve
