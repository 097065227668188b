// Small pieces the end rules of chunked and boxed formats share: fixed-width
// fields in either byte order, exact reads through CarveBytes, and tests on
// four-character codes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/carve/carve_format.h"

namespace fw::carve::fields {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
inline uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Reads exactly out.size() bytes at `offset`; false when fewer are there.
inline bool read_exact(CarveBytes& bytes, uint64_t offset, std::span<uint8_t> out)
{
    if (offset > bytes.limit() || bytes.limit() - offset < out.size())
        return false;
    if (out.empty())  // an empty span may have no buffer at all
        return true;
    return bytes.read(offset, out) == out.size();
}

// A reading buffer's size: `most`, or less when the bytes are fewer (a
// candidate near the end of its area needs no large buffer).
inline size_t buffer_for(const CarveBytes& bytes, size_t most)
{
    return static_cast<size_t>(std::min<uint64_t>(bytes.limit(), most));
}

// Four bytes that could name a chunk or box: printable ASCII.
inline bool printable4(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

} // namespace fw::carve::fields
