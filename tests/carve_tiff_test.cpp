// The TIFF end rule: real TIFFs from ImageMagick (strips, tiles, several
// pages, big-endian, EXIF written by exiftool), and byte-built structures
// for camera raw naming, directories that point far, loops and damage.
#include <gtest/gtest.h>

#include <array>

#include "engine/carve/carve_exif.h"
#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"
#include "support/carve_support.h"

using namespace fw;
using namespace fw::test;
using carve::CarveState;

namespace {

const carve::CarveFormat& tiff = carve::tiff_format;

// TIFF field type codes for the entries below; the type and count together decide whether a value
// fits in an entry's 4-byte value field or is an offset.
enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4 };

// Builds a TIFF byte by byte: directories and data blocks are appended
// where asked, and offsets patched in afterwards.
struct TiffBuilder {
    // Byte order of every number the builder writes: false writes the least significant byte first
    // after an "II" header, true the most significant first after "MM".
    bool big = false;
    // The file so far; every offset the builder returns indexes into it.
    Bytes b;

    // The 8-byte header leaves the first-directory offset at bytes 4 to 7 as zero until first()
    // sets it; with cr2 an 8-byte marker follows, whose last four bytes, at offset 12, the cr2_raw
    // case patches.
    explicit TiffBuilder(bool big_endian = false, bool cr2 = false) : big(big_endian)
    {
        b = big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0} : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
        if (cr2)
            b.insert(b.end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
    }
    // Writes the low 16 bits of v at `at` in the builder's byte order; 0x0111 gives 01 11
    // big-endian and 11 01 little-endian. The position must already exist in b.
    void put16(size_t at, uint32_t v)
    {
        b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
        b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Pads to an even length first so every block starts on a word boundary, then appends; with b
    // 9 bytes long, a 100-byte blob lands at 10 and b grows to 110.
    size_t blob(const Bytes& data)
    {
        if (b.size() & 1)
            b.push_back(0);
        const size_t at = b.size();
        b.insert(b.end(), data.begin(), data.end());
        return at;
    }
    // Appends s with a terminating zero, so an ASCII entry's count is s.size() + 1; a 19-character
    // date takes 20.
    size_t text(const std::string& s)
    {
        Bytes d(s.begin(), s.end());
        d.push_back(0);
        return blob(d);
    }
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A directory with these entries (SHORT values of count 1 inline), the
    // next offset 0; gives its offset.
    size_t ifd(std::vector<Entry> entries)
    {
        // Entries are sorted by tag because a directory lists its tags in ascending order; callers
        // may push them in any order.
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
        // Reserves the count, 12 bytes per entry and the 4-byte next offset, all zero; four
        // entries take 2 + 48 + 4 = 54 bytes, and the zeroed next offset ends the chain until
        // next() changes it.
        const size_t at = blob(Bytes(2 + 12 * entries.size() + 4, 0));
        put16(at, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t e = at + 2 + 12 * i;
            put16(e, entries[i].tag);
            put16(e + 2, entries[i].type);
            put32(e + 4, entries[i].count);
            // A single SHORT sits in the first two bytes of the value field; every other value,
            // inline or an offset, is written as 32 bits.
            if (entries[i].type == SHORT && entries[i].count == 1)
                put16(e + 8, entries[i].value);
            else
                put32(e + 8, entries[i].value);
        }
        return at;
    }
    // Reads a 16-bit number in the builder's byte order, used for a directory's entry count and
    // its tags.
    uint32_t get16(size_t at) const { return big ? (uint32_t{b[at]} << 8 | b[at + 1]) : (uint32_t{b[at + 1]} << 8 | b[at]); }
    // Sets the header's first-directory offset at bytes 4 to 7.
    void first(size_t ifd_at) { put32(4, static_cast<uint32_t>(ifd_at)); }
    // Sets the value field of the directory's entry for `tag`.
    void patch(size_t ifd_at, uint16_t tag, uint32_t value)
    {
        // Walks the entries and overwrites the whole 32-bit value field of each with a matching
        // tag; it is used on LONG entries whose target is appended only after the directory.
        for (size_t i = 0; i < get16(ifd_at); ++i)
            if (get16(ifd_at + 2 + 12 * i) == tag)
                put32(ifd_at + 2 + 12 * i + 8, value);
    }
    void next(size_t ifd_at, uint32_t next_at)
    {
        // The next-directory offset follows the last entry, 2 + 12 × count bytes into the
        // directory.
        put32(ifd_at + 2 + 12 * get16(ifd_at), next_at);
    }
};

// A picture of one strip: the IFD0 entries for it.
std::vector<TiffBuilder::Entry> picture(uint32_t strip_at, uint32_t strip_len)
{
    // Width and height 16 as single SHORTs, one strip offset and one byte count as LONGs; callers
    // that place the strip later pass 0 and patch it.
    return {{0x0100, SHORT, 1, 16}, {0x0101, SHORT, 1, 16}, {0x0111, LONG, 1, strip_at}, {0x0117, LONG, 1, strip_len}};
}

} // namespace

// Each real file is followed by random bytes, a whole JPEG or nothing; the length must stay the
// file's own size every time, so trailing data never extends the carve.
TEST(CarveTiff, RealFilesEndAtTheirFurthestBlock)
{
    const Bytes jpeg_after = carve_fixture("baseline.jpg");
    for (const char* name : {"plain.tif", "multipage_msb.tif", "tiled.tif", "exif.tif"}) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        for (const Bytes& after : {random_bytes(5000, 3), jpeg_after, Bytes{}}) {
            const auto r = carve_with(tiff, concat(file, after));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->length, file.size());
        }
    }
    // A file without the EXIF fixture's Make gets the plain extension and a date of 0.
    const auto plain = carve_with(tiff, carve_fixture("plain.tif"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->extension, "tif");
    EXPECT_EQ(plain->date, 0);
    // exiftool wrote Make "NIKON CORPORATION" and DateTimeOriginal.
    const auto exif = carve_with(tiff, carve_fixture("exif.tif"));
    ASSERT_TRUE(exif);
    // The Nikon make alone turns the extension to nef.
    EXPECT_EQ(exif->extension, "nef");
    double want = 0;
    ASSERT_TRUE(encode_date_time(2019, 11, 30, 22, 15, 0, want));
    EXPECT_DOUBLE_EQ(exif->date, want);
}

// The kept lengths are a fixed 20000-byte prefix, one 100 bytes short and one a single byte short.
TEST(CarveTiff, CutTiffsAreCutAtTheLimit)
{
    // ImageMagick writes the directory last: any cut loses it, or the data
    // it points at.
    const Bytes file = carve_fixture("multipage_msb.tif");
    for (size_t keep : {size_t{20000}, file.size() - 100, file.size() - 1}) {
        SCOPED_TRACE(keep);
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto r = carve_with(tiff, part);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::cut);
        // A cut carve keeps every byte it was given and marks the first missing one as bad.
        EXPECT_EQ(r->length, keep);
        EXPECT_EQ(r->bad_offset, keep);
    }
}

TEST(CarveTiff, ExtensionByContent)
{
    // The cases show which clue wins: the CR2 marker names cr2, the DNG version tag beats a Canon
    // make, and a Canon make without the marker stays tif.
    const struct {
        bool cr2;
        const char* make;
        bool dng;
        const char* extension;
    } cases[] = {
        {true, "Canon", false, "cr2"},       {false, "NIKON CORPORATION", false, "nef"},
        {false, "SONY", false, "arw"},       {false, "Canon", true, "dng"},
        {false, "Canon", false, "tif"},      {false, nullptr, false, "tif"},
    };
    for (bool big : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.extension);
            // The strip and the Make text are appended before the directory, so the directory is
            // the last block and t.b.size() is the file's end.
            TiffBuilder t(big, c.cr2);
            const size_t strip = t.blob(Bytes(256, 0x55));
            auto entries = picture(static_cast<uint32_t>(strip), 256);
            if (c.make)
                entries.push_back({0x010F, ASCII, static_cast<uint32_t>(std::string(c.make).size() + 1),
                                   static_cast<uint32_t>(t.text(c.make))});
            // Four BYTEs fit inline in the value field, written as one 32-bit number in the
            // builder's byte order.
            if (c.dng)
                entries.push_back({0xC612, BYTE, 4, 0x00000401});
            const size_t ifd0 = t.ifd(entries);
            t.first(ifd0);
            // 1000 random bytes after the file must not lengthen the result.
            const auto r = carve_with(tiff, concat(t.b, random_bytes(1000, 1)));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->extension, c.extension);
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->length, t.b.size());
        }
}

TEST(CarveTiff, EveryKindOfPointerCanHoldTheEnd)
{
    // Each case puts one block last in the file, reached only through one
    // kind of pointer; the end must be found there.
    enum class Via { sub_ifd, exif_value, thumbnail, next_ifd, cr2_raw, tiles };
    for (Via via : {Via::sub_ifd, Via::exif_value, Via::thumbnail, Via::next_ifd, Via::cr2_raw, Via::tiles}) {
        SCOPED_TRACE(static_cast<int>(via));
        // Only the cr2_raw case gets the CR2 header, whose offset 12 it patches.
        TiffBuilder t(false, via == Via::cr2_raw);
        const size_t strip = t.blob(Bytes(100, 1));
        auto entries = picture(static_cast<uint32_t>(strip), 100);
        size_t last_end = 0;
        // A directory of a 700-byte raw strip, after a gap.
        auto far_ifd = [&]() {
            // The directory is written with a zero strip offset because its strip does not exist
            // yet; a 3000-byte gap then separates them, so the end lies far past any block the
            // first directory names.
            const size_t at = t.ifd(picture(0, 700));
            t.blob(Bytes(3000, 0));
            const size_t raw = t.blob(Bytes(700, 2));
            t.patch(at, 0x0111, static_cast<uint32_t>(raw));
            // Each case records the end it expects; the assert below checks it is the file's last
            // byte.
            last_end = raw + 700;
            return static_cast<uint32_t>(at);
        };
        switch (via) {
        case Via::sub_ifd: {
            // The 0x014A entry is the only pointer to the far directory; its value is patched once
            // far_ifd has placed it.
            entries.push_back({0x014A, LONG, 1, 0});
            const size_t ifd0 = t.ifd(entries);
            t.first(ifd0);
            t.patch(ifd0, 0x014A, far_ifd());
            break;
        }
        case Via::exif_value: {
            entries.push_back({0x8769, LONG, 1, 0});
            const size_t ifd0 = t.ifd(entries);
            t.first(ifd0);
            const size_t exif = t.ifd({{0x927C, 7, 900, 0}});   // a maker note, stored outside its entry
            t.patch(ifd0, 0x8769, static_cast<uint32_t>(exif));
            // The note is appended after the EXIF directory, so its 900 bytes end the file; type 7
            // with count 900 is too long for the value field and is reached only through its
            // offset.
            const size_t note = t.blob(Bytes(900, 3));
            t.patch(exif, 0x927C, static_cast<uint32_t>(note));
            last_end = note + 900;
            break;
        }
        case Via::thumbnail: {
            const size_t ifd0 = t.ifd(entries);
            // IFD1 carries a thumbnail offset, patched below, and a length of 1500.
            const size_t ifd1 = t.ifd({{0x0201, LONG, 1, 0}, {0x0202, LONG, 1, 1500}});
            t.first(ifd0);
            // IFD1 is reached only through IFD0's next offset.
            t.next(ifd0, static_cast<uint32_t>(ifd1));
            const size_t thumb = t.blob(Bytes(1500, 4));
            t.patch(ifd1, 0x0201, static_cast<uint32_t>(thumb));
            last_end = thumb + 1500;
            break;
        }
        case Via::next_ifd: {
            const size_t ifd0 = t.ifd(entries);
            t.first(ifd0);
            // The far directory hangs off IFD0's next offset, so the walk must follow the chain
            // past the first picture.
            t.next(ifd0, far_ifd());
            break;
        }
        case Via::cr2_raw: {
            t.first(t.ifd(entries));
            // Offset 12 is the last four bytes of the CR2 marker the builder added; the far
            // directory is reachable only from there.
            t.put32(12, far_ifd());
            break;
        }
        case Via::tiles: {
            // Tiles listed out of order: the last one listed is not the last
            // one stored.
            const size_t offsets = t.blob(Bytes(16, 0));
            const size_t counts = t.blob(Bytes(16, 0));
            t.first(t.ifd({{0x0100, SHORT, 1, 64}, {0x0101, SHORT, 1, 64}, {0x0144, LONG, 4, static_cast<uint32_t>(offsets)},
                           {0x0145, LONG, 4, static_cast<uint32_t>(counts)}}));
            size_t tile_at[4];
            for (size_t i = 0; i < 4; ++i)
                tile_at[i] = t.blob(Bytes(300 + 100 * i, 5));
            // The tables list tile 3 first and tile 1 last, so a walk that trusted the last listed
            // tile would end at tile_at[1] + 400 instead of tile_at[3] + 600, the true end.
            const uint32_t order[4] = {3, 0, 2, 1};
            for (size_t i = 0; i < 4; ++i) {
                t.put32(offsets + 4 * i, static_cast<uint32_t>(tile_at[order[i]]));
                t.put32(counts + 4 * i, static_cast<uint32_t>(300 + 100 * order[i]));
            }
            last_end = tile_at[3] + 600;
            break;
        }
        }
        // Guards the setup: the block each case aims at must really be the last in the file.
        ASSERT_EQ(last_end, t.b.size());
        const auto r = carve_with(tiff, concat(t.b, random_bytes(2000, 2)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::whole);
        EXPECT_EQ(r->length, last_end);
    }
}

TEST(CarveTiff, DatesFromExifAndTheFallback)
{
    double original = 0, modified = 0;
    ASSERT_TRUE(encode_date_time(2018, 6, 1, 12, 0, 1, original));
    ASSERT_TRUE(encode_date_time(2018, 6, 2, 8, 30, 0, modified));
    // With the EXIF directory the original date must win; without it the directory's own date text
    // is the fallback.
    for (bool with_original : {true, false}) {
        TiffBuilder t(true);
        const size_t strip = t.blob(Bytes(64, 0));
        const size_t dt = t.text("2018:06:02 08:30:00");
        const size_t dto = t.text("2018:06:01 12:00:01");
        // The EXIF directory is written only when wanted; otherwise no entry points at the unused
        // 0.
        const size_t exif = with_original ? t.ifd({{0x9003, ASCII, 20, static_cast<uint32_t>(dto)}}) : 0;
        auto entries = picture(static_cast<uint32_t>(strip), 64);
        entries.push_back({0x0132, ASCII, 20, static_cast<uint32_t>(dt)});
        if (with_original)
            entries.push_back({0x8769, LONG, 1, static_cast<uint32_t>(exif)});
        t.first(t.ifd(entries));
        const auto r = carve_with(tiff, t.b);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->date, with_original ? original : modified);
        // The same reader serves a JPEG's EXIF block in memory.
        EXPECT_DOUBLE_EQ(carve::exif_date(t.b), with_original ? original : modified);
    }
}

TEST(CarveTiff, BrokenChainsAndBlocksPastTheLimit)
{
    // One good picture, then one thing wrong.
    enum class Fault { loop, garbage_next, next_past_limit, strip_past_limit, counts_mismatch };
    for (Fault f : {Fault::loop, Fault::garbage_next, Fault::next_past_limit, Fault::strip_past_limit, Fault::counts_mismatch}) {
        SCOPED_TRACE(static_cast<int>(f));
        TiffBuilder t;
        const size_t strip = t.blob(Bytes(500, 1));
        // In strip_past_limit the strip claims 90000 bytes where 500 exist, so it runs past the
        // end of the data.
        auto entries = picture(static_cast<uint32_t>(strip), f == Fault::strip_past_limit ? 90000 : 500);
        if (f == Fault::counts_mismatch) {
            // In counts_mismatch the strip offsets become an array of two in an 8-byte blob while
            // the byte counts keep one; entries[2] is the offset entry in picture's order.
            entries[2] = {0x0111, LONG, 2, static_cast<uint32_t>(t.blob(Bytes(8, 0)))};
            t.put32(entries[2].value, static_cast<uint32_t>(strip));
            t.put32(entries[2].value + 4, static_cast<uint32_t>(strip + 100));
        }
        const size_t ifd0 = t.ifd(entries);
        t.first(ifd0);
        // 64 zero bytes after IFD0; read as a directory, they give an entry count of 0.
        const size_t garbage = t.blob(Bytes(64, 0));
        switch (f) {
        // A next offset pointing back at its own directory.
        case Fault::loop: t.next(ifd0, static_cast<uint32_t>(ifd0)); break;
        case Fault::garbage_next: t.next(ifd0, static_cast<uint32_t>(garbage)); break;
        // 2^30, far past the data.
        case Fault::next_past_limit: t.next(ifd0, 1u << 30); break;
        default: break;
        }
        const auto r = carve_with(tiff, t.b);
        ASSERT_TRUE(r);
        switch (f) {
        case Fault::loop:
            // The loop is reported at the directory that would be visited twice.
            EXPECT_EQ(r->state, CarveState::damaged);
            EXPECT_EQ(r->bad_offset, ifd0);
            break;
        case Fault::garbage_next:
            EXPECT_EQ(r->state, CarveState::damaged);
            // The carve ends where the bad directory starts.
            EXPECT_EQ(r->bad_offset, garbage);
            EXPECT_EQ(r->length, garbage);
            break;
        case Fault::next_past_limit:
        case Fault::strip_past_limit:
            EXPECT_EQ(r->state, CarveState::cut);
            // A pointer beyond the data makes the file cut, keeping all the bytes given.
            EXPECT_EQ(r->length, t.b.size());
            EXPECT_EQ(r->bad_offset, t.b.size());
            break;
        case Fault::counts_mismatch:
            EXPECT_EQ(r->state, CarveState::damaged);
            break;
        }
    }
}

TEST(CarveTiff, ImpossibleHeadersAndNoiseAreNotTiffs)
{
    // A first directory with no entries, one past the data, noise after a
    // correct header.
    TiffBuilder empty;
    // After the 8-byte header, a 2-byte entry count of 0 and a zero next offset: a first directory
    // with no entries.
    empty.b.insert(empty.b.end(), {0, 0, 0, 0, 0, 0});
    empty.first(8);
    carve::MemoryBytes e(empty.b);
    EXPECT_FALSE(tiff.carve(e));
    EXPECT_FALSE(tiff.begins(empty.b));
    TiffBuilder far;
    far.b.resize(64);
    // 64 bytes whose first directory would lie at 5000.
    far.first(5000);
    carve::MemoryBytes f(far.b);
    EXPECT_FALSE(tiff.carve(f));
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Bytes b = random_bytes(4096, seed);
        // Seeds alternate between the two byte orders, both naming a directory right after the
        // header at 8, so the random bytes serve as that directory.
        const Bytes head = seed & 1 ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
        std::copy(head.begin(), head.end(), b.begin());
        const auto r = carve_with(tiff, b);
        // A noise directory may still carve as cut or damaged; it must never pass as whole.
        EXPECT_TRUE(!r || r->state != CarveState::whole) << seed;
    }
    // A first offset near 2^32 in a short head: the head is not read there.
    EXPECT_TRUE(tiff.begins(Bytes{'I', 'I', 42, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_TRUE(tiff.begins(Bytes{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    const std::string text = "II* is how a TIFF begins, but this is text. ";
    // The byte after '*' is a space rather than 0, so the little-endian 16-bit magic is not 42.
    EXPECT_FALSE(tiff.begins(Bytes(text.begin(), text.end())));
}

TEST(CarveTiff, HugeArraysReadLittle)
{
    // A million-entry strip table in an area said to be a terabyte (reading
    // as zeros): the walk reads the capped number of entries, no more.
    TiffBuilder t;
    // Each strip table claims 0x40000000 LONGs at offset 4096, 4 GiB apiece if read in full.
    const auto entries = std::vector<TiffBuilder::Entry>{
        {0x0100, SHORT, 1, 16}, {0x0101, SHORT, 1, 16}, {0x0111, LONG, 0x40000000, 4096}, {0x0117, LONG, 0x40000000, 4096}};
    t.first(t.ifd(entries));
    // The byte source claims 2^40 bytes and counts how many are read.
    CountingBytes bytes(t.b, uint64_t{1} << 40);
    const auto r = tiff.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    // Reads must stay under 16 MiB.
    EXPECT_LT(bytes.bytes_read(), 16u << 20);
}
