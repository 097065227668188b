// BMP: a file header and a DIB header, then (maybe) a colour table and the
// pixels. The file header holds the file's size; for uncompressed pictures
// the pixels' own size follows from width, height and depth, and the two
// must agree. RLE-compressed pictures are walked to their end-of-bitmap code.
#include <algorithm>
#include <array>

#include "engine/carve/carve_formats.h"

namespace fw::carve {

namespace {

constexpr size_t file_header = 14;
// Bytes a file may have past its pixels (some writers pad the file to a
// multiple of four, or leave a few bytes) before its size no longer agrees
// with its pixels.
constexpr uint64_t size_slack = 1024;
constexpr int32_t max_dimension = 1 << 16;

enum Compression : uint32_t { rgb = 0, rle8 = 1, rle4 = 2, bitfields = 3, jpeg = 4, png = 5, alpha_bitfields = 6 };

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

struct Header {
    uint32_t file_size = 0;
    uint32_t pixel_offset = 0;
    uint32_t dib_size = 0;
    int64_t width = 0, height = 0;
    uint16_t bpp = 0;
    uint32_t compression = rgb;
    uint32_t image_size = 0;
    uint32_t colours_used = 0;
    uint64_t profile_end = 0;   // a V5 header's embedded colour profile
};

// The headers from the first bytes; nothing when a field is impossible.
std::optional<Header> parse(std::span<const uint8_t> head)
{
    if (head.size() < file_header + 12 || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    Header h;
    h.file_size = le32(&head[2]);
    h.pixel_offset = le32(&head[10]);
    h.dib_size = le32(&head[14]);
    static constexpr std::array<uint32_t, 7> known = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(known.begin(), known.end(), h.dib_size) == known.end())
        return std::nullopt;
    uint16_t planes;
    if (h.dib_size == 12) {
        h.width = le16(&head[18]);
        h.height = le16(&head[20]);
        planes = le16(&head[22]);
        h.bpp = le16(&head[24]);
        if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 24)
            return std::nullopt;
    } else {
        if (head.size() < file_header + 40)
            return std::nullopt;
        h.width = static_cast<int32_t>(le32(&head[18]));
        h.height = static_cast<int32_t>(le32(&head[22]));
        planes = le16(&head[26]);
        h.bpp = le16(&head[28]);
        h.compression = le32(&head[30]);
        h.image_size = le32(&head[34]);
        h.colours_used = le32(&head[46]);
        if (h.dib_size == 124 && head.size() >= file_header + 124) {
            const uint32_t profile_at = le32(&head[file_header + 112]);
            const uint32_t profile_size = le32(&head[file_header + 116]);
            if (profile_size != 0)
                h.profile_end = file_header + uint64_t{profile_at} + profile_size;
        }
    }
    if (planes != 1 || h.width <= 0 || h.width > max_dimension || h.height == 0 || h.height > max_dimension ||
        h.height < -max_dimension)
        return std::nullopt;
    switch (h.bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    case 0: if (h.compression != jpeg && h.compression != png) return std::nullopt; break;
    default: return std::nullopt;
    }
    // Each compression goes with its depths only.
    switch (h.compression) {
    case rgb: break;
    case rle8: if (h.bpp != 8 || h.height < 0) return std::nullopt; break;
    case rle4: if (h.bpp != 4 || h.height < 0) return std::nullopt; break;
    case bitfields:
    case alpha_bitfields: if (h.bpp != 16 && h.bpp != 32) return std::nullopt; break;
    case jpeg:
    case png: if (h.bpp != 0 && h.bpp != 24 && h.bpp != 32) return std::nullopt; break;
    default: return std::nullopt;
    }
    if (h.bpp <= 8 && h.colours_used > (1u << h.bpp))
        return std::nullopt;
    uint64_t min_offset = file_header + h.dib_size;
    if (h.dib_size == 40 && h.compression == bitfields)
        min_offset += 12;
    if (h.dib_size == 40 && h.compression == alpha_bitfields)
        min_offset += 16;
    if (h.pixel_offset < min_offset || h.file_size < h.pixel_offset)
        return std::nullopt;
    return h;
}

bool bmp_begins(std::span<const uint8_t> head)
{
    return parse(head).has_value();
}

// Walks RLE8/RLE4 data from `at` to its end-of-bitmap code. Gives the offset
// after it, or the offset where the data stopped making sense (in `bad`).
std::optional<uint64_t> walk_rle(CarveBytes& bytes, const Header& h, uint64_t end, uint64_t& bad)
{
    ByteCursor cur(bytes);
    cur.seek(h.pixel_offset);
    const bool four = h.compression == rle4;
    // Some encoders (ImageMagick's) code each row with its padding to a
    // four-byte boundary, as stored uncompressed: runs may reach that far.
    const uint64_t step = four ? 8 : 4;
    const uint64_t width = (static_cast<uint64_t>(h.width) + step - 1) / step * step;
    const uint64_t rows = static_cast<uint64_t>(h.height);
    uint64_t x = 0, y = 0;
    while (cur.offset() + 2 <= end) {
        const uint64_t at = cur.offset();
        std::array<uint8_t, 2> pair{};
        if (!cur.take(pair))
            break;
        if (pair[0] != 0) {   // a run of one value
            x += pair[0];
            if (x > width || y >= rows) {
                bad = at;
                return std::nullopt;
            }
            continue;
        }
        switch (pair[1]) {
        case 0: x = 0; ++y; break;            // end of line
        case 1: return cur.offset();          // end of bitmap
        case 2: {                             // move right and down
            std::array<uint8_t, 2> delta{};
            if (!cur.take(delta)) {
                bad = at;
                return std::nullopt;
            }
            x += delta[0];
            y += delta[1];
            break;
        }
        default: {                            // that many literal pixels
            const uint64_t n = pair[1];
            uint64_t data = four ? (n + 1) / 2 : n;
            data += data & 1;
            x += n;
            cur.skip(data);
            break;
        }
        }
        if (x > width || y > rows) {
            bad = at;
            return std::nullopt;
        }
    }
    bad = std::min(cur.offset(), end);
    return std::nullopt;
}

std::optional<CarveResult> bmp_carve(CarveBytes& bytes)
{
    std::array<uint8_t, file_header + 124> head{};
    const size_t got = bytes.read(0, head);
    const auto h = parse(std::span(head.data(), got));
    if (!h)
        return std::nullopt;
    CarveResult r;
    r.extension = "bmp";
    const uint64_t file_size = h->file_size;
    if (h->compression == rle8 || h->compression == rle4) {
        r.length = file_size;
        uint64_t bad = 0;
        const auto end = walk_rle(bytes, *h, std::min(file_size, bytes.limit()), bad);
        if (!end) {
            if (file_size > bytes.limit() && bad >= bytes.limit()) {
                r.state = CarveState::cut;
                r.length = bytes.limit();
                r.bad_offset = bytes.limit();
                return r;
            }
            r.state = CarveState::damaged;
            r.bad_offset = bad;
        } else if (file_size - *end > size_slack) {
            r.state = CarveState::damaged;
            r.bad_offset = *end;
        }
    } else if (h->compression == jpeg || h->compression == png) {
        if (h->image_size == 0 || uint64_t{h->pixel_offset} + h->image_size > file_size)
            return std::nullopt;
        r.length = file_size;
    } else {
        const uint64_t row = (static_cast<uint64_t>(h->width) * h->bpp + 31) / 32 * 4;
        const uint64_t rows = static_cast<uint64_t>(h->height < 0 ? -h->height : h->height);
        uint64_t need = h->pixel_offset + row * rows;
        if (h->profile_end != 0 && h->profile_end <= file_size)
            need = std::max(need, h->profile_end);
        if (file_size >= need && file_size - need <= size_slack) {
            r.length = file_size;
        } else {
            // The size field disagrees with the pixels: the pixels' extent is
            // what the picture needs; the field at offset 2 is what is wrong.
            r.length = need;
            r.state = CarveState::damaged;
            r.bad_offset = 2;
        }
    }
    if (r.length > bytes.limit()) {
        r.state = CarveState::cut;
        r.length = bytes.limit();
        r.bad_offset = bytes.limit();
    }
    return r;
}

} // namespace

const CarveFormat bmp_format{"BMP", bmp_begins, bmp_carve};

} // namespace fw::carve
