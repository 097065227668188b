// TIFF and the camera raw formats built on it (Canon CR2, Nikon NEF, Sony
// ARW, DNG). A TIFF file has no end marker: its directories point at every
// block it holds, so its end is the furthest end of any of them.
#include <algorithm>
#include <cctype>

#include "engine/carve/carve_exif.h"
#include "engine/carve/carve_formats.h"

namespace fw::carve {

namespace {

bool tiff_begins(std::span<const uint8_t> head)
{
    if (head.size() < 8)
        return false;
    bool big;
    if (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
        big = false;
    else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)
        big = true;
    else
        return false;
    auto u32 = [&](size_t at) {
        return big ? (uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3])
                   : (uint32_t{head[at + 3]} << 24 | uint32_t{head[at + 2]} << 16 | uint32_t{head[at + 1]} << 8 | head[at]);
    };
    const uint32_t first = u32(4);
    if (first < 8)
        return false;
    // When the first directory lies within the head, its entry count must be
    // one a directory can have.
    if (uint64_t{first} + 2 <= head.size()) {
        const uint32_t count = big ? (uint32_t{head[first]} << 8 | head[first + 1])
                                   : (uint32_t{head[first + 1]} << 8 | head[first]);
        if (count == 0 || count > 1000)
            return false;
    }
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

std::optional<CarveResult> tiff_carve(CarveBytes& bytes)
{
    const auto walk = walk_tiff(bytes);
    if (!walk)
        return std::nullopt;
    CarveResult r;
    r.date = walk->date;
    if (walk->cr2)
        r.extension = "cr2";
    else if (walk->dng)
        r.extension = "dng";
    else if (starts_with_nocase(walk->make, "NIKON"))
        r.extension = "nef";
    else if (starts_with_nocase(walk->make, "SONY"))
        r.extension = "arw";
    else
        r.extension = "tif";
    r.length = walk->end;
    if (walk->past_limit) {
        // Some block lies beyond what the file can have: the rest of it is
        // elsewhere, or the file was cut.
        r.state = CarveState::cut;
        r.length = bytes.limit();
        r.bad_offset = bytes.limit();
    } else if (!walk->clean) {
        r.state = CarveState::damaged;
        r.bad_offset = std::min(walk->bad_offset, r.length);
    }
    return r;
}

} // namespace

const CarveFormat tiff_format{"TIFF", tiff_begins, tiff_carve};

} // namespace fw::carve
