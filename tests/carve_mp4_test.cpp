// The MP4 family's end rule over box layouts built here (no muxer is
// installed): the end after the last top-level box, the brand's extension,
// the movie header's date, and the movie's chunk offsets checked against
// the end.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"
#include "support/carve_probe.h"
#include "support/mp4_boxes.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::mp4_format;

struct Layout {
    std::string file;
    size_t mdat_at = 0;  // the media data box
};

// ftyp, moov, free, mdat: the movie first ("fast start").
Layout movie_first(const std::string& brand, bool wide = false)
{
    const std::string data = pattern_bytes(5000, 1);
    const std::string head = ftyp(brand);
    // The movie's size does not depend on the offsets' values.
    const size_t moov_size = moov(0, {0, 0, 0}, wide).size();
    const size_t mdat_at = head.size() + moov_size + 16;
    const uint64_t d = mdat_at + 8;
    return {head + moov(created_2021, {d, d + 1000, d + 4000}, wide) + box("free", std::string(8, '\0')) +
                box("mdat", data),
            mdat_at};
}

// ftyp, mdat (64-bit size), moov: the movie last, as cameras write it.
Layout movie_last(const std::string& brand)
{
    const std::string head = ftyp(brand);
    const std::string mdat = large_box("mdat", pattern_bytes(7000, 2));
    const uint64_t d = head.size() + 16;
    return {head + mdat + moov(created_2021, {d, d + 6999}), head.size()};
}

TEST(Mp4Files, FilesEndAfterTheirLastBox)
{
    double day = 0;
    ASSERT_TRUE(encode_date_time(2021, 1, 1, 12, 34, 56, day));
    struct Case {
        const char* what;
        std::string file;
        const char* extension;
    } cases[] = {
        {"isom, movie first", movie_first("isom").file, "mp4"},
        {"QuickTime, movie last", movie_last("qt  ").file, "mov"},
        {"3GP, 64-bit chunk offsets", movie_first("3gp5", true).file, "3gp"},
        {"M4A", movie_last("M4A ").file, "m4a"},
        {"mp42", movie_first("mp42").file, "mp4"},
    };
    for (const auto& c : cases)
        // What follows on the volume: other data, the next movie, zeros, and
        // bytes that read as a box header (a lower-case type and a length
        // past the end, or a length of 0).
        for (const std::string& after :
             {pattern_bytes(3000, 7), movie_first("isom").file, std::string(4096, '\0'),
              be(0x40000000, 4) + "data" + pattern_bytes(3000, 9), be(0, 4) + "free" + pattern_bytes(3000, 9),
              be(64, 4) + "abcd" + pattern_bytes(3000, 9)}) {
            SCOPED_TRACE(c.what);
            const Probe p = probe(mp4_format, c.file + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_EQ(p.result->state, CarveState::whole);
            EXPECT_EQ(p.result->length, c.file.size());
            EXPECT_EQ(p.result->extension, c.extension);
            EXPECT_NEAR(p.result->date, day, 1e-6);
        }
}

TEST(Mp4Files, MissingBoxesAndOffsetsPastTheEndAreFound)
{
    const Layout first = movie_first("isom");
    const Layout last = movie_last("isom");
    const size_t moov_at = last.file.find("moov") - 4;
    std::string far_chunk = movie_first("isom").file;
    // The last chunk offset now points 64 KiB on, past what was walked.
    const size_t stco = far_chunk.find("stco") + 4 + 8 + 8;
    far_chunk.replace(stco, 4, be(70000, 4));
    std::string garbage = first.file;
    garbage.replace(first.mdat_at, 8, "\x00\x00\x01\x00GARB");
    std::string to_end = first.file;
    to_end.replace(first.mdat_at, 4, be(0, 4));
    expect_damage(mp4_format, {
        {"no movie after the media data", last.file.substr(0, moov_at) + pattern_bytes(900, 3), CarveState::cut,
         moov_at, moov_at},
        {"a chunk offset past the end", far_chunk, CarveState::cut, far_chunk.size(), far_chunk.size()},
        {"another file's bytes where the media data was", garbage, CarveState::cut, first.mdat_at, first.mdat_at},
        {"media data longer than the bytes", first.file.substr(0, first.file.size() - 10), CarveState::cut,
         first.file.size() - 10, first.file.size() - 10},
        {"media data to the end of the file", to_end, CarveState::cut, to_end.size(), to_end.size()},
        {"an empty movie box", ftyp("isom") + box("moov", "") + box("mdat", "abc"), CarveState::whole, 24 + 8 + 11, 0},
    });
}

TEST(Mp4Signature, OtherDataDoesNotPass)
{
    // An image in the same box format, and brands no one writes.
    for (const std::string& junk :
         {pattern_bytes(4096, 5), std::string(4096, '\0'), std::string(600, 'f'), ftyp("heic") + box("meta", "x"),
          ftyp("\x01\x02\x03\x04") + box("mdat", "x")})
        EXPECT_FALSE(passes_whole(mp4_format, junk));
    EXPECT_FALSE(mp4_format.begins(as_bytes(box("ftyp", "isom"))));  // too short for a file type box
}

TEST(Mp4Signature, AHugeBoxSizeDoesNotReadFar)
{
    const std::string start = ftyp("isom") + large_box("mdat", "").substr(0, 8) + be(uint64_t{60} << 30, 8);
    CountingBytes bytes(start, uint64_t{64} << 30);
    const auto r = mp4_format.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_LT(bytes.bytes_read(), 1u << 20);
}

} // namespace
} // namespace fw::test
