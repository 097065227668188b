#include "engine/lznt1.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fw {

namespace {

// Decodes the tokens of one compressed chunk into dst; false on damage (dst
// keeps what was decoded). `produced` is the bytes written either way.
bool decode_chunk(std::span<const uint8_t> src, std::span<uint8_t> dst, size_t& produced)
{
    size_t ip = 0;
    size_t op = 0;
    while (ip < src.size()) {
        uint8_t flags = src[ip++];
        for (int bit = 0; bit < 8 && ip < src.size(); ++bit, flags >>= 1) {
            if (!(flags & 1)) {
                if (op >= dst.size()) {
                    produced = op;
                    return false;
                }
                dst[op++] = src[ip++];
                continue;
            }
            if (src.size() - ip < 2 || op == 0) {
                produced = op;
                return false;
            }
            uint16_t tag = static_cast<uint16_t>(src[ip] | (src[ip + 1] << 8));
            ip += 2;
            // The further into the chunk, the more bits go to the displacement.
            unsigned length_bits = 12;
            for (size_t i = op - 1; i >= 0x10; i >>= 1)
                --length_bits;
            size_t displacement = (tag >> length_bits) + 1u;
            size_t length = (tag & ((1u << length_bits) - 1)) + 3u;
            if (displacement > op || length > dst.size() - op) {
                produced = op;
                return false;
            }
            // Byte by byte: a copy may overlap the bytes it produces.
            for (size_t k = 0; k < length; ++k, ++op)
                dst[op] = dst[op - displacement];
        }
    }
    produced = op;
    return true;
}

} // namespace

Lznt1Result lznt1_decompress(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    Lznt1Result r;
    size_t ip = 0;
    for (size_t slot = 0; slot < out.size(); slot += lznt1_chunk_size) {
        if (in.size() - ip < 2)
            break;
        uint16_t header = static_cast<uint16_t>(in[ip] | (in[ip + 1] << 8));
        if (header == 0)
            break;
        size_t len = (header & 0x0FFFu) + 1u;
        ip += 2;
        if (len > in.size() - ip) {
            r.damaged = true;
            len = in.size() - ip;
        }
        std::span<const uint8_t> src = in.subspan(ip, len);
        std::span<uint8_t> dst = out.subspan(slot, std::min(lznt1_chunk_size, out.size() - slot));
        size_t produced = 0;
        if (header & 0x8000) {
            // A slot cut short by the end of `out` is decoded whole aside, so
            // the cut is not taken for damage.
            std::array<uint8_t, lznt1_chunk_size> whole{};
            bool partial = dst.size() < lznt1_chunk_size;
            if (!decode_chunk(src, partial ? std::span<uint8_t>(whole) : dst, produced))
                r.damaged = true;
            if (partial) {
                produced = std::min(produced, dst.size());
                std::memcpy(dst.data(), whole.data(), produced);
            }
        } else {
            produced = std::min(src.size(), dst.size());
            std::memcpy(dst.data(), src.data(), produced);
        }
        if (produced > 0)
            r.produced = slot + produced;
        if (r.damaged)
            break;
        ip += len;
    }
    return r;
}

} // namespace fw
