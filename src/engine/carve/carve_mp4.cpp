// MP4, QuickTime, 3GP, M4A (ISO base media boxes): "ftyp" first with a
// brand this family uses, then the top-level boxes hopped by their sizes
// until the data stops looking like a box. The file is whole only when a
// movie box and media data were both seen and the movie's chunk offsets
// (stco, co64) all point inside what was walked: media data that lies
// further on means the end was not found.
#include <array>
#include <cstring>
#include <vector>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"

namespace fw::carve {
namespace {

using namespace fields;

bool brand_is(const uint8_t* b, const char* s) { return std::memcmp(b, s, 4) == 0; }

bool plausible_brand(const uint8_t* b)
{
    static constexpr const char* known[] = {
        "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "mp41", "mp42", "mp71",
        "qt  ", "M4A ", "M4B ", "M4P ", "M4V ", "M4VH", "M4VP", "avc1", "dash", "msnv", "MSNV", "f4v ",
        "f4a ", "F4V ", "F4A ", "mmp4", "XAVC", "MQT ", "NDAS", "cmfc", "mp4v", "kddi", "sdv ",
    };
    for (const char* k : known)
        if (brand_is(b, k))
            return true;
    return (b[0] == '3' && b[1] == 'g' && (b[2] == 'p' || b[2] == '2' || b[2] == 'e' || b[2] == 'g' || b[2] == 's') &&
            b[3] >= 0x20 && b[3] < 0x7F);
}

std::string_view extension_of(const uint8_t* brand)
{
    if (brand_is(brand, "qt  "))
        return "mov";
    if (brand[0] == '3' && brand[1] == 'g')
        return "3gp";
    if (brand_is(brand, "M4A "))
        return "m4a";
    return "mp4";
}

bool sound_ftyp(const uint8_t* p)
{
    const uint32_t size = be32(p);
    return brand_is(p + 4, "ftyp") && size >= 16 && size <= 1024 && size % 4 == 0 && plausible_brand(p + 8);
}

bool mp4_begins(std::span<const uint8_t> head) { return head.size() >= 16 && sound_ftyp(head.data()); }

// A top-level box's type: lower-case letters, digits and spaces, a letter
// first ("moov", "mdat", "free", "uuid", "co64" ...).
bool plausible_type(const uint8_t* t)
{
    if (t[0] < 'a' || t[0] > 'z')
        return false;
    for (int i = 1; i < 4; ++i)
        if (!((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= '0' && t[i] <= '9') || t[i] == ' '))
            return false;
    return true;
}

struct MovieFacts {
    uint64_t highest_chunk = 0;   // the highest chunk offset plus one, 0 when none
    double date = 0;
};

constexpr uint64_t movie_read_cap = 32u << 20;  // a movie box larger than this is not looked into
constexpr uint64_t mac_epoch_to_unix = 2082844800;  // 1904-01-01 to 1970-01-01 in seconds

// Walks the boxes of one container in memory, down the path to the chunk
// offset tables, with a depth bound.
void read_movie(std::span<const uint8_t> box, int depth, MovieFacts& facts)
{
    size_t at = 0;
    while (box.size() - at >= 8) {
        uint64_t size = be32(box.data() + at);
        const uint8_t* type = box.data() + at + 4;
        size_t header = 8;
        if (size == 1) {
            if (box.size() - at < 16)
                return;
            size = be64(box.data() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = box.size() - at;
        }
        if (size < header || size > box.size() - at)
            return;
        const auto body = box.subspan(at + header, static_cast<size_t>(size) - header);
        if (depth > 0 && (brand_is(type, "trak") || brand_is(type, "mdia") || brand_is(type, "minf") ||
                          brand_is(type, "stbl"))) {
            read_movie(body, depth - 1, facts);
        } else if ((brand_is(type, "stco") || brand_is(type, "co64")) && body.size() >= 8) {
            const size_t width = brand_is(type, "co64") ? 8 : 4;
            const uint64_t count = be32(body.data() + 4);
            const uint64_t fits = (body.size() - 8) / width;
            for (uint64_t i = 0; i < std::min(count, fits); ++i) {
                const uint8_t* e = body.data() + 8 + i * width;
                const uint64_t chunk = width == 8 ? be64(e) : be32(e);
                facts.highest_chunk = std::max(facts.highest_chunk, chunk == UINT64_MAX ? chunk : chunk + 1);
            }
            if (count > fits)  // a table longer than its box
                facts.highest_chunk = UINT64_MAX;
        } else if (brand_is(type, "mvhd") && body.size() >= 12) {
            const uint64_t made = body[0] == 1 ? be64(body.data() + 4) : be32(body.data() + 4);
            // Seconds since 1904 (UTC); a date before 1980 or after 2100 is
            // a clock that was never set.
            if (made > mac_epoch_to_unix + 315532800 && made < mac_epoch_to_unix + 4102444800)
                facts.date = unix_to_days(static_cast<int64_t>(made - mac_epoch_to_unix));
        }
        at += static_cast<size_t>(size);
    }
}

// Boxes that stand at the top level of a file after its movie and data.
bool top_level_type(const uint8_t* type)
{
    for (const char* t : {"mdat", "moov", "free", "skip", "wide", "udta", "meta", "uuid", "moof", "mfra", "sidx",
                          "styp", "emsg", "prft", "ssix", "pdin", "junk", "pnot"})
        if (brand_is(type, t))
            return true;
    return false;
}

std::optional<CarveResult> mp4_carve(CarveBytes& bytes)
{
    std::array<uint8_t, 16> ftyp{};
    if (!read_exact(bytes, 0, ftyp) || !sound_ftyp(ftyp.data()))
        return std::nullopt;

    CarveResult r;
    r.extension = extension_of(ftyp.data() + 8);
    const uint64_t limit = bytes.limit();
    uint64_t at = 0;
    bool moov = false, mdat = false;
    uint64_t moov_at = 0, moov_size = 0, moov_header = 0;
    uint64_t data_at = 0;   // where the last box's body begins
    while (at < limit) {
        std::array<uint8_t, 16> h{};
        if (!read_exact(bytes, at, std::span(h.data(), 8)) || !plausible_type(h.data() + 4))
            break;
        // A file type box only opens a file: a second one is the next file.
        if (at > 0 && brand_is(h.data() + 4, "ftyp"))
            break;
        // Once the movie is whole, only boxes a file may carry after it go
        // on: whatever follows the file on the volume may begin with any
        // four letters and a length.
        if (moov && mdat && !top_level_type(h.data() + 4))
            break;
        uint64_t size = be32(h.data());
        uint64_t header = 8;
        if (size == 1) {
            if (!read_exact(bytes, at + 8, std::span(h.data() + 8, 8)))
                break;
            size = be64(h.data() + 8);
            header = 16;
            if (size < 16)
                break;
        } else if (size == 0) {
            if (moov && mdat)
                break;
            // The box runs to the end of the file, which nothing here tells.
            r.state = CarveState::cut;
            r.length = r.bad_offset = limit;
            return r;
        } else if (size < 8) {
            break;
        }
        if (size > limit - at) {
            if (moov && mdat)
                break;
            r.state = CarveState::cut;
            r.length = r.bad_offset = limit;
            return r;
        }
        if (brand_is(h.data() + 4, "moov") && !moov) {
            moov = true;
            moov_at = at;
            moov_size = size;
            moov_header = header;
        }
        if (brand_is(h.data() + 4, "mdat"))
            mdat = true;
        data_at = at + header;
        at += size;
    }
    const uint64_t end = at;
    r.length = end;

    MovieFacts facts;
    if (moov && moov_size <= movie_read_cap) {
        std::vector<uint8_t> movie(static_cast<size_t>(moov_size - moov_header));
        if (read_exact(bytes, moov_at + moov_header, movie))
            read_movie(movie, 4, facts);
    }
    r.date = facts.date;
    if (!moov || !mdat || facts.highest_chunk > end) {
        r.state = CarveState::cut;
        r.bad_offset = end;
        // The media data came first and the movie box that describes it
        // was not where the data ends.
        if (mdat && !moov && end + 8 <= limit) {
            r.expected_at = end + 4;
            r.expected = "moov";
            r.sound_to = data_at;
        }
    }
    return r;
}

} // namespace

const CarveFormat mp4_format{"MP4", mp4_begins, mp4_carve, nullptr, false, true};

} // namespace fw::carve
