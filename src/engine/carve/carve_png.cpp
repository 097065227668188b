// PNG: the signature, IHDR first, then chunks to IEND, every chunk's CRC-32
// checked. The chain is hopped first (one 8-byte read per chunk) and the
// CRCs read in a second pass only once the chain has reached IEND or run
// out, so a false signature costs a few reads, not a read of a claimed
// 2 GiB chunk.
#include <array>
#include <vector>
#include <zlib.h>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"

namespace fw::carve {
namespace {

using namespace fields;

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t max_chunk = 0x7FFFFFFF;  // the format's own bound on a chunk's length
constexpr uint32_t suspect_chunk = 16u << 20;

bool letters4(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = p[i] & 0xDF;  // case bits carry the chunk's properties
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

// The IHDR chunk at offset 8: length 13, sane dimensions, and one of the
// bit depth / colour type pairs the format allows.
bool sound_ihdr(const uint8_t* p)
{
    if (be32(p) != 13 || p[4] != 'I' || p[5] != 'H' || p[6] != 'D' || p[7] != 'R')
        return false;
    const uint32_t width = be32(p + 8), height = be32(p + 12);
    if (width == 0 || height == 0 || width > max_chunk || height > max_chunk)
        return false;
    const uint8_t depth = p[16], colour = p[17];
    bool pair = false;
    switch (colour) {
    case 0: pair = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: pair = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: pair = depth == 8 || depth == 16; break;
    default: break;
    }
    return pair && p[18] == 0 && p[19] == 0 && p[20] <= 1;
}

bool png_begins(std::span<const uint8_t> head)
{
    if (head.size() < 8 || !std::equal(png_signature, png_signature + 8, head.begin()))
        return false;
    return head.size() < 8 + 21 || sound_ihdr(head.data() + 8);
}

// The CRC of the chunk at `at` (type, data) against the one stored after it.
bool chunk_crc_holds(CarveBytes& bytes, uint64_t at, uint32_t length, std::vector<uint8_t>& buffer)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t pos = at + 4;
    uint64_t left = uint64_t{length} + 4;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!read_exact(bytes, pos, std::span(buffer.data(), n)))
            return false;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        pos += n;
        left -= n;
    }
    std::array<uint8_t, 4> stored{};
    return read_exact(bytes, pos, stored) && be32(stored.data()) == static_cast<uint32_t>(crc);
}

std::optional<CarveResult> png_carve(CarveBytes& bytes)
{
    std::array<uint8_t, 8 + 25> head{};
    if (!read_exact(bytes, 0, head) || !std::equal(png_signature, png_signature + 8, head.begin()) ||
        !sound_ihdr(head.data() + 8))
        return std::nullopt;

    CarveResult r;
    r.extension = "png";
    // Hop the chain: where it ends (after IEND), or where it stops holding.
    uint64_t at = 8;
    uint64_t chain_end = 0;   // after IEND's CRC, when reached
    uint64_t stop = 0;        // where the chain stopped holding, when it did
    uint64_t last = 0;        // the chunk before `stop`
    const uint64_t limit = bytes.limit();
    while (true) {
        std::array<uint8_t, 8> h{};
        if (!read_exact(bytes, at, h)) {
            stop = at;
            break;
        }
        const uint32_t length = be32(h.data());
        if (length > max_chunk || !letters4(h.data() + 4)) {
            stop = at;
            break;
        }
        const uint64_t next = at + 12 + length;
        if (next > limit) {
            stop = limit;
            break;
        }
        if (h[4] == 'I' && h[5] == 'E' && h[6] == 'N' && h[7] == 'D') {
            if (length != 0) {
                stop = at;
                break;
            }
            chain_end = next;
            break;
        }
        last = at;
        at = next;
    }

    // Check the CRCs along the part that held.
    const uint64_t checked_end = chain_end ? chain_end : stop;
    std::vector<uint8_t> buffer(std::max<size_t>(buffer_for(bytes, 64 * 1024), 1));
    uint64_t first_bad = 0;
    bool bad = false;
    for (at = 8; at < checked_end;) {
        std::array<uint8_t, 8> h{};
        if (!read_exact(bytes, at, h))
            break;
        const uint32_t length = be32(h.data());
        if (at + 12 + length > checked_end)
            break;
        // A chain that broke right after a huge chunk: its length field is
        // the likelier fault, and reading it through is not worth it.
        const bool suspect = !chain_end && at == last && length > suspect_chunk;
        if (suspect || !chunk_crc_holds(bytes, at, length, buffer)) {
            first_bad = at;
            bad = true;
            break;
        }
        at += 12 + uint64_t{length};
    }

    if (chain_end) {
        r.length = chain_end;
        if (bad) {
            r.state = CarveState::damaged;
            r.bad_offset = first_bad;
        }
        return r;
    }
    r.state = CarveState::cut;
    r.length = stop;
    r.bad_offset = bad ? first_bad : stop;
    return r;
}

} // namespace

const CarveFormat png_format{"PNG", png_begins, png_carve};

} // namespace fw::carve
