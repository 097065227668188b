// The PNG end rule: files ImageMagick wrote are found to their last byte
// whatever follows them; a bad CRC, a broken chunk chain or a missing IEND
// is found where it is.
#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/carve/carve_formats.h"
#include "support/carve_probe.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::png_format;

uint32_t be32_at(const std::string& s, size_t at)
{
    // Each char is cast to uint8_t first so that a byte of 0x80 or more does not sign-extend; the
    // first byte is widened to uint32_t before the shift by 24.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
           static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Offsets of the chunks of a sound PNG, from its own length fields.
std::vector<size_t> chunk_offsets(const std::string& png)
{
    std::vector<size_t> out;
    // Chunks start after the 8-byte signature, and each takes 12 bytes (length, type, CRC) plus
    // its data: an IHDR with length 13 puts the next chunk at 8 + 25 = 33; the loop ends when
    // fewer than 12 bytes are left.
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32_at(png, at))
        out.push_back(at);
    return out;
}

class PngFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(have_program("convert")) << "ImageMagick's convert is needed (Debian package imagemagick)";
        TempDir dir;
        const std::string made[][2] = {
            {"-size 40x30 gradient:red-blue", "rgb.png"},
            {"-size 17x9 gradient:white-black -colorspace Gray", "gray.png"},
            {"-size 64x64 xc:none -fill red -draw 'circle 32,32 10,10'", "alpha.png"},
            {"-size 30x20 pattern:checkerboard -colors 4", "palette.png"},
            {"-size 200x150 plasma:fractal -seed 7 -interlace PNG", "interlaced.png"},
            {"-seed 3 -size 160x120 xc: +noise Random", "noise.png"},
        };
        for (const auto& m : made) {
            const auto path = dir / m[1];
            ASSERT_EQ(run("convert " + m[0] + " " + sh_quote(path.string()) + " 2>/dev/null"), 0) << m[1];
            files().push_back({m[1], read_file(path)});
        }
    }
    static std::vector<std::pair<std::string, std::string>>& files()
    {
        static std::vector<std::pair<std::string, std::string>> f;
        return f;
    }
    // Relies on noise.png being the last row of `made`, so it is the last file pushed.
    const std::string& noise() const { return files().back().second; }
};

TEST_F(PngFiles, RealFilesEndAtTheirLastByteWhateverFollows)
{
    for (const auto& [name, png] : files()) {
        SCOPED_TRACE(name);
        // Random bytes, another whole PNG, zeros and three bytes that cannot hold a chunk header.
        const std::string followers[] = {pattern_bytes(5000, 1), files()[0].second, std::string(4096, '\0'),
                                         std::string(3, 'x')};
        for (const auto& after : followers) {
            const Probe p = probe(png_format, png + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_EQ(p.result->state, CarveState::whole);
            EXPECT_EQ(p.result->length, png.size());
            EXPECT_EQ(p.result->extension, "png");
        }
    }
    // The noise image is stored in several IDAT chunks: the walk went
    // through a real chain.
    EXPECT_GT(chunk_offsets(noise()).size(), 4u);
}

TEST_F(PngFiles, DamageIsFoundWhereItIs)
{
    const std::string& png = noise();
    const auto chunks = chunk_offsets(png);
    const size_t idat = chunks[chunks.size() / 2];  // a chunk in the middle
    const size_t iend = chunks.back();
    std::string flipped = png;
    // A byte 92 bytes into the chunk's data changes; the chain still holds, so the file is damaged
    // at full length and the fault is at this chunk.
    flipped[idat + 100] ^= 0x20;
    std::string bad_crc = png;
    // Chunk start + 8 header bytes + data length is where the CRC begins; the - 1 reaches its last
    // byte.
    bad_crc[idat + 12 + be32_at(png, idat) - 1] ^= 1;
    std::string broken_type = png;
    // The type sits at chunk offsets 4 to 7; a '#' among them makes the chain end here, so the
    // file is cut at this chunk.
    broken_type[idat + 5] = '#';
    std::string no_iend = png.substr(0, iend) + pattern_bytes(64, 9);
    std::string long_length = png;
    // The top byte of a big-endian length: setting it to 1 adds 2^24 bytes, so the file is cut at
    // the end of the bytes.
    long_length[idat] = 0x01;  // the chunk now claims 16 MiB more than it has
    expect_damage(png_format, {
        {"a flipped data byte", flipped + pattern_bytes(100, 2), CarveState::damaged, png.size(), idat},
        {"a flipped CRC byte", bad_crc, CarveState::damaged, png.size(), idat},
        {"a chunk type that is not letters", broken_type, CarveState::cut, idat, idat},
        {"no IEND", no_iend, CarveState::cut, iend, iend},
        {"cut in the middle", png.substr(0, idat + 50), CarveState::cut, idat + 50, idat + 50},
        {"a chunk longer than the bytes", long_length, CarveState::cut, png.size(), png.size()},
    });
}

TEST_F(PngFiles, AHugeChunkLengthAfterWhichNothingFollowsIsNotReadThrough)
{
    const std::string& png = noise();
    const auto chunks = chunk_offsets(png);
    // Keeps the signature and the first two chunks, so the third chunk starts at chunks[2].
    std::string head = png.substr(0, chunks[2]);
    // A length of 0x7FFFFF00 on an IDAT, with only 1000 data bytes after it in a source reported
    // as 64 GiB.
    head += std::string("\x7F\xFF\xFF\x00IDAT", 8) + pattern_bytes(1000, 4);
    CountingBytes bytes(head, uint64_t{64} << 30);
    const auto r = png_format.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_EQ(r->bad_offset, chunks[2]);
    EXPECT_LT(bytes.bytes_read(), 4u << 20);
}

TEST(PngSignature, HeadersThatCannotBeAreRefused)
{
    // The signature and a sound IHDR, then the fields made impossible one by one.
    std::string ihdr("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
    // A zero CRC, which begins() still accepts.
    ihdr += std::string(4, '\0');
    EXPECT_TRUE(png_format.begins(as_bytes(ihdr)));
    struct Case {
        size_t at;
        char value;
        const char* what;
    } cases[] = {{11, 14, "IHDR length"}, {12, 'i', "IHDR name"}, {19, 0, "width"}, {24, 3, "depth for RGB"},
                 {25, 5, "colour type"},  {26, 1, "compression"}, {28, 2, "interlace"}, {0, 0, "signature"}};
    for (const auto& c : cases) {
        std::string bad = ihdr;
        bad[c.at] = c.value;
        // With bytes 16 to 19 all zero the width is 0.
        if (c.at == 19)
            bad[16] = bad[17] = bad[18] = 0;
        EXPECT_FALSE(png_format.begins(as_bytes(bad))) << c.what;
    }
    // Random data, text and zeros.
    for (const std::string& junk : {pattern_bytes(4096, 5), std::string(4096, '\0'), std::string(300, 'a')}) {
        EXPECT_FALSE(passes_whole(png_format, junk));
    }
}

} // namespace
} // namespace fw::test
