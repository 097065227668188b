/*
 * Walks a TIFF structure from its header through every directory chain it can reach, and records
 * how far the header, directories, out-of-line values, strips, tiles and thumbnail reach, along
 * with Make, the dates and the DNG and CR2 marks. Each Walker serves one walk. run reads the
 * header and queues the first directory, plus a CR2 raw directory when there is one. It then takes
 * queued offsets in order and follows each chain through directory, which reads the entries,
 * claims what they point at and queues the sub-directories they name. Breakage goes through fail,
 * which keeps only the first bad offset; blocks past the limit go through claim, which marks the
 * file cut.
 */
#include "engine/carve/carve_exif.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/datetime.h"

namespace fw::carve {

namespace {

// Bounds on the walk. Cameras write a handful of directories of a few dozen
// to a few hundred entries; a raw file may have a few thousand strips or
// tiles. These caps only stop a false or damaged structure from looping or
// reading far.
constexpr size_t max_directories = 64;
// A directory whose entry count is above this is rejected by directory as no directory.
constexpr uint32_t max_entries = 1000;
// Counted through blocks_seen_ across every directory of one walk, not per directory.
constexpr uint64_t max_blocks = uint64_t{1} << 20;   // strips + tiles in all

// The tags the walk acts on; any other tag of known type only has its out-of-line value claimed.
enum : uint16_t {
    tag_make = 0x010F,
    tag_strip_offsets = 0x0111,
    tag_strip_byte_counts = 0x0117,
    tag_date_time = 0x0132,
    tag_tile_offsets = 0x0144,
    tag_tile_byte_counts = 0x0145,
    tag_sub_ifds = 0x014A,
    tag_jpeg_offset = 0x0201,
    tag_jpeg_length = 0x0202,
    tag_exif_ifd = 0x8769,
    tag_gps_ifd = 0x8825,
    tag_date_time_original = 0x9003,
    tag_interop_ifd = 0xA005,
    tag_dng_version = 0xC612,
};

// Bytes per value of each TIFF field type; 0 for types this walk does not know.
uint32_t type_size(uint16_t type)
{
    // Indexed by TIFF type number 1..13 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED,
    // SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD); index 0 and anything from 14 up give 0, which
    // directory counts as unknown.
    static constexpr std::array<uint8_t, 14> sizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizes.size() ? sizes[type] : 0;
}

// One 12-byte directory entry. inline_value and value_offset are the same last four bytes, raw and
// decoded in the file's byte order, and is_inline decides which is meant. For example, SHORT with
// count 2 is 4 bytes and inline, while count 3 is 6 bytes stored at value_offset; an unknown type
// has size 0 and counts as inline.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::array<uint8_t, 4> inline_value{};
    uint32_t value_offset = 0;
    uint64_t size() const { return uint64_t{type_size(type)} * count; }
    bool is_inline() const { return size() <= 4; }
};

class Walker {
public:
    explicit Walker(CarveBytes& bytes) : bytes_(bytes), limit_(bytes.limit()) {}

    std::optional<TiffWalk> run()
    {
        std::array<uint8_t, 16> head{};
        const size_t got = bytes_.read(0, head);
        // Fewer than 8 bytes cannot hold the byte order, the 42 and the first directory's offset.
        if (got < 8)
            return std::nullopt;
        if (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
            walk_.big_endian = false;
        else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)
            walk_.big_endian = true;
        else
            return std::nullopt;
        const uint32_t first = u32(head.data() + 4);
        // An offset below 8 would point into the header, and one at or past the limit has nothing
        // behind it, so the candidate is refused rather than reported as cut.
        if (first < 8 || first >= limit_)
            return std::nullopt;
        // The header counts as part of the file even when no directory reaches further.
        walk_.end = 8;
        std::vector<uint32_t> pending{first};
        // Canon's raw names the directory of its raw data in the header too.
        if (got >= 16 && head[8] == 'C' && head[9] == 'R') {
            walk_.cr2 = true;
            walk_.end = 16;
            // The raw directory's offset is bytes 12..15 of the 16-byte CR2 header, which is why
            // end becomes 16; a 0 there names none.
            const uint32_t raw = u32(head.data() + 12);
            if (raw != 0)
                pending.push_back(raw);
        }
        // Only the very first directory read decides whether this is TIFF at all: if it fails, run
        // gives nothing, while later failures only make the walk unclean.
        bool first_ifd = true;
        // pending is worked first in, first out, so directories are read in the order they were
        // named.
        while (!pending.empty()) {
            const uint32_t at = pending.front();
            pending.erase(pending.begin());
            if (std::find(visited_.begin(), visited_.end(), at) != visited_.end())
                continue;   // a loop, or two tags naming one directory
            // Reaching the cap ends the whole walk, and directories still queued stay unread.
            if (visited_.size() >= max_directories) {
                fail(at);
                break;
            }
            visited_.push_back(at);
            // Each chain is followed from its first directory on.
            uint32_t next = at;
            bool head_of_chain = true;
            while (next != 0) {
                // The chain's head was recorded above, so only the links after it are checked
                // against visited_.
                if (!head_of_chain) {
                    if (std::find(visited_.begin(), visited_.end(), next) != visited_.end()) {
                        fail(next);   // a chain that loops back does not end cleanly
                        break;
                    }
                    if (visited_.size() >= max_directories) {
                        fail(next);
                        break;
                    }
                    visited_.push_back(next);
                }
                head_of_chain = false;
                const auto following = directory(next, first_ifd, pending);
                // A directory that fails ends its own chain; the rest of pending is still worked.
                if (!following) {
                    if (first_ifd)
                        return std::nullopt;
                    break;
                }
                first_ifd = false;
                next = *following;
            }
        }
        // DateTimeOriginal wins over DateTime; 0 means neither was found.
        if (date_original_ != 0)
            walk_.date = date_original_;
        else
            walk_.date = date_time_;
        return walk_;
    }

private:
    uint16_t u16(const uint8_t* p) const
    {
        return walk_.big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t* p) const
    {
        return walk_.big_endian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                                : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }

    // Reads only inside the limit and only whole: a range past the limit or a short read gives
    // false. Comparing against limit_ - at avoids overflowing at + size.
    bool read(uint64_t at, std::span<uint8_t> out)
    {
        if (at > limit_ || out.size() > limit_ - at)
            return false;
        return out.empty() || bytes_.read(at, out) == out.size();
    }

    // Only the first failure is kept: clean goes false once, and bad_offset, clamped to the limit,
    // is not overwritten.
    void fail(uint64_t at)
    {
        if (walk_.clean) {
            walk_.clean = false;
            walk_.bad_offset = std::min(at, limit_);
        }
    }

    // A block [at, at + size) the structure claims: it extends the file.
    void claim(uint64_t at, uint64_t size)
    {
        const uint64_t end = at + size;   // both below 2^33: no overflow
        // A block ending past the limit marks the walk cut once, through fail(limit_); when an
        // earlier fail already happened, bad_offset keeps that earlier offset. A block inside the
        // limit can only push end further: a strip at 5000 of 3000 bytes with limit 10000 raises
        // end to 8000.
        if (end > limit_) {
            if (!walk_.past_limit) {
                walk_.past_limit = true;
                fail(limit_);   // the bytes from the limit on are missing
            }
            return;
        }
        walk_.end = std::max(walk_.end, end);
    }

    // The i-th value of an entry as an unsigned number (SHORT, LONG or IFD).
    // Values are read in runs through `cache` to keep long arrays cheap.
    struct ArrayReader {
        // cache holds cache_count raw values, in file byte order, starting at index cache_first.
        explicit ArrayReader(const Entry* e) : entry(e) {}
        const Entry* entry;
        std::vector<uint8_t> cache;
        uint64_t cache_first = 0;
        size_t cache_count = 0;
    };

    std::optional<uint32_t> value(ArrayReader& r, uint64_t i)
    {
        const Entry& e = *r.entry;
        const uint32_t width = type_size(e.type);
        // Only SHORT (3), LONG (4) and IFD (13) are read as numbers; any other type, or an index
        // at or past count, gives nothing.
        if ((width != 2 && width != 4) || (e.type != 3 && e.type != 4 && e.type != 13) || i >= e.count)
            return std::nullopt;
        // Inline values fit in four bytes, so there are at most two SHORTs or one LONG, and i <
        // count keeps p inside inline_value.
        if (e.is_inline()) {
            const uint8_t* p = e.inline_value.data() + i * width;
            return width == 2 ? u16(p) : u32(p);
        }
        // On a miss the cache is reloaded from index i, up to 4096 values. For example, 10000 LONG
        // offsets read in order take three reads of 4096, 4096 and 1808 values (16384, 16384 and
        // 7232 bytes).
        if (i < r.cache_first || i >= r.cache_first + r.cache_count) {
            constexpr size_t run = 4096;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(run, e.count - i));
            r.cache.resize(n * width);
            if (!read(uint64_t{e.value_offset} + i * width, r.cache))
                return std::nullopt;
            r.cache_first = i;
            r.cache_count = n;
        }
        const uint8_t* p = r.cache.data() + (i - r.cache_first) * width;
        return width == 2 ? u16(p) : u32(p);
    }

    // Strips or tiles: each offset with its byte count.
    void blocks(const Entry* offsets, const Entry* counts)
    {
        if (offsets == nullptr || counts == nullptr)
            return;
        // Unequal counts are a fault, yet the pairs up to the shorter count are still claimed.
        const uint64_t n = std::min(offsets->count, counts->count);
        if (offsets->count != counts->count)
            fail(offsets->value_offset);
        ArrayReader ro{offsets}, rc{counts};
        for (uint64_t i = 0; i < n; ++i) {
            // blocks_seen_ spans every directory of the walk, so max_blocks caps strips and tiles
            // together.
            if (blocks_seen_++ >= max_blocks) {
                fail(offsets->value_offset);
                return;
            }
            const auto off = value(ro, i);
            const auto len = value(rc, i);
            if (!off || !len) {
                fail(offsets->value_offset);
                return;
            }
            // A zero byte count claims nothing.
            if (*len != 0)
                claim(*off, *len);
        }
    }

    // Reads at most `most` bytes, and gives an empty string when the read fails. Trailing NULs and
    // spaces are cut first, then everything from the first inner NUL on.
    std::string ascii(const Entry& e, size_t most)
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(e.count, most));
        std::string s(n, '\0');
        if (e.is_inline())
            std::copy_n(e.inline_value.begin(), n, s.begin());
        else if (!read(e.value_offset, std::span(reinterpret_cast<uint8_t*>(s.data()), n)))
            return {};
        while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
            s.pop_back();
        if (const auto nul = s.find('\0'); nul != std::string::npos)
            s.resize(nul);
        return s;
    }

    // Reads the directory at `at`, claims what it points at, queues the
    // directories it names, and gives the next directory's offset (0 at the
    // end of the chain); nothing when it is no directory.
    std::optional<uint32_t> directory(uint32_t at, bool first, std::vector<uint32_t>& pending)
    {
        std::array<uint8_t, 2> count_bytes{};
        // When the count cannot be read, an offset past the limit means a cut file (claim marks
        // it); one inside the limit means a broken directory.
        if (!read(at, count_bytes)) {
            if (at >= limit_)
                claim(at, 2);
            else
                fail(at);
            return std::nullopt;
        }
        const uint32_t count = u16(count_bytes.data());
        // A directory holds 1..1000 entries; outside that range it is taken as no directory.
        if (count == 0 || count > max_entries) {
            fail(at);
            return std::nullopt;
        }
        // Twelve bytes per entry plus the four-byte next-directory offset; for example, 20 entries
        // need 244 bytes after the 2-byte count.
        const uint64_t table_size = uint64_t{count} * 12 + 4;
        std::vector<uint8_t> table(static_cast<size_t>(table_size));
        if (!read(uint64_t{at} + 2, table)) {
            // A table that runs past the limit is claimed, so the file reads as cut, and is also
            // failed at its start.
            claim(at, 2 + table_size);
            fail(at);
            return std::nullopt;
        }
        std::vector<Entry> entries(count);
        // Counts entries of unknown type. With 10 entries, 6 unknown gives 12 > 10 and is
        // rejected, while 5 unknown gives 10 and is kept.
        uint32_t unknown = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = table.data() + i * 12;
            Entry& e = entries[i];
            e.tag = u16(p);
            e.type = u16(p + 2);
            e.count = u32(p + 4);
            std::copy_n(p + 8, 4, e.inline_value.begin());
            e.value_offset = u32(p + 8);
            if (type_size(e.type) == 0)
                ++unknown;
        }
        // A directory most of whose entries have no known type is not one.
        if (unknown * 2 > count) {
            fail(at);
            return std::nullopt;
        }
        // The directory is claimed only after it has passed those tests.
        claim(at, 2 + table_size);

        // These point into entries, which is not resized after this, so they stay valid until
        // blocks runs.
        const Entry* strip_offsets = nullptr;
        const Entry* strip_counts = nullptr;
        const Entry* tile_offsets = nullptr;
        const Entry* tile_counts = nullptr;
        std::optional<uint32_t> jpeg_offset, jpeg_length;
        for (const Entry& e : entries) {
            // Unknown types have no size, so their values are neither claimed nor read.
            if (type_size(e.type) == 0)
                continue;
            if (!e.is_inline())
                claim(e.value_offset, e.size());
            ArrayReader r{&e};
            switch (e.tag) {
            case tag_strip_offsets: strip_offsets = &e; break;
            case tag_strip_byte_counts: strip_counts = &e; break;
            case tag_tile_offsets: tile_offsets = &e; break;
            case tag_tile_byte_counts: tile_counts = &e; break;
            case tag_jpeg_offset: jpeg_offset = value(r, 0); break;
            case tag_jpeg_length: jpeg_length = value(r, 0); break;
            // At most 64 sub-directory offsets are queued from one entry, and zero offsets are
            // skipped.
            case tag_sub_ifds:
                for (uint64_t i = 0; i < e.count && i < max_directories; ++i)
                    if (const auto v = value(r, i); v && *v != 0)
                        pending.push_back(*v);
                break;
            case tag_exif_ifd:
            case tag_gps_ifd:
            case tag_interop_ifd:
                if (const auto v = value(r, 0); v && *v != 0)
                    pending.push_back(*v);
                break;
            case tag_make:
                // Make is taken only from the first directory read, and only when it is ASCII
                // (type 2).
                if (first && e.type == 2)
                    walk_.make = ascii(e, 64);
                break;
            case tag_date_time:
                // The first DateTime that parses wins. One that does not parse leaves 0, so a
                // later one can still be taken.
                if (date_time_ == 0 && e.type == 2)
                    date_time_ = parse_exif_date(ascii(e, 32));
                break;
            case tag_date_time_original:
                if (date_original_ == 0 && e.type == 2)
                    date_original_ = parse_exif_date(ascii(e, 32));
                break;
            case tag_dng_version: walk_.dng = true; break;
            default: break;
            }
        }
        // Strips and tiles are paired only within this directory; an offsets tag without its
        // counts claims nothing past its own array.
        blocks(strip_offsets, strip_counts);
        blocks(tile_offsets, tile_counts);
        // The thumbnail is claimed only when its offset and a nonzero length were both read.
        if (jpeg_offset && jpeg_length && *jpeg_length != 0)
            claim(*jpeg_offset, *jpeg_length);
        // The next-directory offset follows the last entry.
        const uint32_t next = u32(table.data() + count * 12);
        if (next != 0 && next >= limit_) {
            // The chain goes on past what the file can have: this directory
            // is good, the file is cut.
            claim(next, 2);
            // Returning 0 ends the chain as though it had ended cleanly; claim has already marked
            // the walk cut.
            return 0;
        }
        return next;
    }

    CarveBytes& bytes_;
    const uint64_t limit_;
    TiffWalk walk_;
    // Every directory read so far, in any chain; it guards against loops and repeats, and the 64
    // cap keeps its linear search short.
    std::vector<uint32_t> visited_;
    uint64_t blocks_seen_ = 0;
    // 0 means not found yet, and a date that does not parse also leaves 0.
    double date_time_ = 0;
    double date_original_ = 0;
};

} // namespace

// A fresh Walker for each call, because the visited list, block count and dates belong to one
// walk.
std::optional<TiffWalk> walk_tiff(CarveBytes& bytes)
{
    return Walker(bytes).run();
}

// Also 0 when the walk refuses the data.
double exif_date(std::span<const uint8_t> tiff)
{
    MemoryBytes bytes(tiff);
    const auto walk = walk_tiff(bytes);
    return walk ? walk->date : 0;
}

double parse_exif_date(std::string_view text)
{
    // Only the first 19 characters are examined; anything after them is ignored.
    if (text.size() < 19)
        return 0;
    int field[6] = {};
    // Fields sit at fixed positions (year 0..3, month 5..6, day 8..9, hour 11..12, minute 14..15,
    // second 17..18), and the character after each of the first five must match the same entry of
    // separators.
    static constexpr size_t starts[6] = {0, 5, 8, 11, 14, 17};
    static constexpr size_t widths[6] = {4, 2, 2, 2, 2, 2};
    static constexpr char separators[5] = {':', ':', ' ', ':', ':'};
    for (size_t i = 0; i < 6; ++i) {
        for (size_t k = 0; k < widths[i]; ++k) {
            const char c = text[starts[i] + k];
            if (c < '0' || c > '9')
                return 0;
            field[i] = field[i] * 10 + (c - '0');
        }
        if (i < 5 && text[starts[i] + widths[i]] != separators[i])
            return 0;
    }
    double out = 0;
    // Years before 1900 are refused, so the all-zero form gives 0; so does any date
    // encode_date_time rejects.
    if (field[0] < 1900 || !encode_date_time(field[0], field[1], field[2], field[3], field[4], field[5], out))
        return 0;
    return out;
}

} // namespace fw::carve
