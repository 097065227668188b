/*
 * Compresses bytes into an LZNT1 stream with a greedy matcher: lznt1_compress cuts the input into
 * 4096-byte chunks, compress_chunk turns each into flag-grouped literals and back-references, and
 * each chunk gets a two-byte little-endian header. Matches never reach back across a chunk
 * boundary.
 */
#include "support/lznt1_compress.h"

#include <algorithm>

namespace fw::test {

namespace {

std::vector<uint8_t> compress_chunk(std::span<const uint8_t> in)
{
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t flag_at = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && pos < in.size(); ++bit) {
            unsigned length_bits = 12;
            // The displacement field widens as pos grows: length_bits starts at 12 and drops once
            // per halving of pos - 1 while that is at least 16, so pos 17 gives 11 bits and
            // displacements up to 32.
            for (size_t i = pos == 0 ? 0 : pos - 1; i >= 0x10; i >>= 1)
                --length_bits;
            size_t max_disp = size_t{1} << (16 - length_bits);
            size_t max_len = (size_t{1} << length_bits) - 1 + 3;
            size_t best_len = 0;
            size_t best_disp = 0;
            for (size_t d = 1; d <= std::min(pos, max_disp); ++d) {
                size_t l = 0;
                // Reading in[pos + l - d] lets a match overlap the bytes it produces: at pos 3 of
                // "abcabcabc", d 3 gives length 6, tag (2 << 12) | 3 = 0x2003.
                while (l < max_len && pos + l < in.size() && in[pos + l] == in[pos + l - d])
                    ++l;
                if (l > best_len) {
                    best_len = l;
                    best_disp = d;
                    if (l == max_len)
                        break;
                }
            }
            if (best_len >= 3) {
                uint16_t tag = static_cast<uint16_t>(((best_disp - 1) << length_bits) | (best_len - 3));
                out.push_back(static_cast<uint8_t>(tag));
                out.push_back(static_cast<uint8_t>(tag >> 8));
                out[flag_at] = static_cast<uint8_t>(out[flag_at] | (1 << bit));
                pos += best_len;
            } else {
                out.push_back(in[pos++]);
            }
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> lznt1_compress(std::span<const uint8_t> in)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += 4096) {
        auto chunk = in.subspan(at, std::min<size_t>(4096, in.size() - at));
        std::vector<uint8_t> c = compress_chunk(chunk);
        if (c.size() < chunk.size()) {
            // The low 12 bits hold the data length minus one; 0xB000 sets bit 15 for a compressed
            // chunk, 0x3000 leaves it clear for a stored one.
            uint16_t h = static_cast<uint16_t>(0xB000 | (c.size() - 1));
            out.push_back(static_cast<uint8_t>(h));
            out.push_back(static_cast<uint8_t>(h >> 8));
            out.insert(out.end(), c.begin(), c.end());
        } else {
            uint16_t h = static_cast<uint16_t>(0x3000 | (chunk.size() - 1));
            out.push_back(static_cast<uint8_t>(h));
            out.push_back(static_cast<uint8_t>(h >> 8));
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    }
    return out;
}

} // namespace fw::test
