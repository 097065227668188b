// MP4 files built box by box (no muxer is installed): boxes, a file type
// box, and a movie box with a creation time and one track's chunk offsets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fw::test {

inline std::string be(uint64_t v, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(n - 1 - i)] = static_cast<char>(v >> (8 * i));
    return s;
}
inline std::string box(const std::string& type, const std::string& body)
{
    return be(8 + body.size(), 4) + type + body;
}
inline std::string large_box(const std::string& type, const std::string& body)
{
    return be(1, 4) + type + be(16 + body.size(), 8) + body;
}
inline std::string ftyp(const std::string& brand) { return box("ftyp", brand + be(0x200, 4) + brand + "isom"); }

// A movie box with a creation time (seconds since 1904) and one track whose
// chunk offsets are given, in a 32-bit or 64-bit table.
inline std::string moov(uint64_t created, const std::vector<uint64_t>& chunks, bool wide = false)
{
    const std::string mvhd = box("mvhd", be(0, 4) + be(created, 4) + be(created, 4) + be(1000, 4) + std::string(84, '\0'));
    std::string table = be(0, 4) + be(chunks.size(), 4);
    for (uint64_t c : chunks)
        table += be(c, wide ? 8 : 4);
    const std::string stbl = box("stbl", box("stsd", std::string(16, '\0')) + box(wide ? "co64" : "stco", table));
    const std::string trak = box("trak", box("tkhd", std::string(84, '\0')) +
                                             box("mdia", box("mdhd", std::string(24, '\0')) + box("minf", stbl)));
    return box("moov", mvhd + trak);
}

inline constexpr uint64_t created_2021 = 3692349296;  // 2021-01-01 12:34:56 UTC, since 1904

} // namespace fw::test
