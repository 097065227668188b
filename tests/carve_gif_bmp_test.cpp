// The GIF and BMP end rules: real files made by ImageMagick (an animation,
// local colour tables; BMPs of every depth, RLE8, OS/2), byte-built LZW
// and RLE data, and damage.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "support/carve_support.h"

using namespace fw;
using namespace fw::test;
using carve::CarveState;

namespace {

const carve::CarveFormat& gif = carve::gif_format;
const carve::CarveFormat& bmp = carve::bmp_format;

// LZW codes packed least significant bit first, each with its own width.
Bytes pack_codes(const std::vector<std::pair<uint32_t, int>>& codes)
{
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    for (const auto& [code, width] : codes) {
        acc |= code << n;
        n += width;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0)
        out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// A GIF of one w x h image with a 4-colour global table and the given LZW
// data (minimum code size 2), in one sub-block.
Bytes small_gif(uint16_t w, uint16_t h, const Bytes& lzw)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0x81, 0, 0};
    for (int i = 0; i < 12; ++i)
        b.push_back(static_cast<uint8_t>(i * 20));
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0, 2});
    b.push_back(static_cast<uint8_t>(lzw.size()));
    b.insert(b.end(), lzw.begin(), lzw.end());
    b.insert(b.end(), {0, 0x3B});
    return b;
}

// clear, 0, 1, 6 ("01"), end: four pixels. The table grows to 8 entries at
// the third code, so the end code is four bits wide.
const std::vector<std::pair<uint32_t, int>> four_pixels = {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {5, 4}};

} // namespace

TEST(CarveGif, RealFilesEndAtTheirTrailer)
{
    for (const char* name : {"anim.gif", "local_tables.gif"}) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        for (const Bytes& after : {random_bytes(3000, 4), carve_fixture("baseline.jpg"), Bytes(5000, 0), Bytes{}}) {
            const auto r = carve_with(gif, concat(file, after));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->length, file.size());
            EXPECT_EQ(r->extension, "gif");
        }
    }
}

TEST(CarveGif, CutFilesAreCut)
{
    const Bytes file = carve_fixture("local_tables.gif");
    for (size_t keep : {size_t{20}, size_t{900}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(keep);
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto r = carve_with(gif, part);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::cut);
        EXPECT_EQ(r->length, r->bad_offset);
        EXPECT_LE(r->bad_offset, keep);
        EXPECT_GE(r->bad_offset + 256, keep);
    }
    // No trailer, and a byte that starts no block where the next should be.
    Bytes no_trailer(file.begin(), file.end() - 1);
    no_trailer.push_back(0x47);
    const auto r = carve_with(gif, concat(no_trailer, random_bytes(1000, 8)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_EQ(r->bad_offset, file.size() - 1);
}

TEST(CarveGif, LzwCodesAreChecked)
{
    const Bytes good = small_gif(2, 2, pack_codes(four_pixels));
    auto r = carve_with(gif, concat(good, random_bytes(100, 1)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::whole);
    EXPECT_EQ(r->length, good.size());

    // A code the table cannot hold yet (7 when the next free entry is 6).
    const Bytes bad_code = small_gif(2, 2, pack_codes({{4, 3}, {0, 3}, {7, 3}, {5, 3}}));
    r = carve_with(gif, bad_code);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->length, bad_code.size());
    const size_t data = 13 + 12 + 10 + 1 + 1;   // header, table, descriptor, code size, block length
    EXPECT_EQ(r->bad_offset, data + 1);         // where the bad code's last bit is

    // Data that ends before the image's pixels are all there.
    const Bytes short_data = small_gif(3, 3, pack_codes(four_pixels));
    r = carve_with(gif, short_data);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->bad_offset, short_data.size() - 2);   // its block terminator

    // A minimum code size out of range: in the first image nothing is a GIF;
    // in a later one the file is cut there.
    Bytes wide = good;
    wide[13 + 12 + 10] = 12;
    carve::MemoryBytes w(wide);
    EXPECT_FALSE(gif.carve(w));
    Bytes two = good;
    two.pop_back();
    const size_t second = two.size();
    const Bytes image(good.begin() + 25, good.end() - 1);
    two.insert(two.end(), image.begin(), image.end());
    two.push_back(0x3B);
    r = carve_with(gif, two);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::whole);
    EXPECT_EQ(r->length, two.size());
    two[second + 10] = 0;
    r = carve_with(gif, two);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_EQ(r->bad_offset, second + 10);
}

TEST(CarveGif, NoiseAndTextAreNotGifs)
{
    const std::string text = "GIF89a is how a GIF begins; this is a text about it.";
    EXPECT_FALSE(gif.begins(Bytes(text.begin(), text.end())));
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Bytes b = random_bytes(4096, seed);
        std::copy_n("GIF89a", 6, b.begin());
        const auto r = carve_with(gif, b);
        EXPECT_TRUE(!r || r->state != CarveState::whole) << seed;
    }
}

TEST(CarveBmp, RealFilesOfEveryDepthEndAtTheirSize)
{
    const char* const names[] = {"mono1.bmp", "pal4.bmp", "pal8.bmp", "rle8.bmp", "rgb565.bmp",
                                 "rgb24.bmp", "argb32.bmp", "os2.bmp"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        for (const Bytes& after : {random_bytes(3000, 4), Bytes(5000, 0), Bytes{}}) {
            const auto r = carve_with(bmp, concat(file, after));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->length, file.size());
            EXPECT_EQ(r->extension, "bmp");
        }
        // Cut short by the limit.
        const Bytes part(file.begin(), file.end() - 7);
        const auto c = carve_with(bmp, part);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->state, CarveState::cut);
        EXPECT_EQ(c->length, part.size());
    }
}

TEST(CarveBmp, SizeFieldThatDisagreesWithThePixels)
{
    const Bytes file = carve_fixture("rgb24.bmp");   // 33 x 21 x 24: rows of 100 bytes
    for (int32_t delta : {-300, -1, 5000}) {
        SCOPED_TRACE(delta);
        Bytes b = file;
        const uint32_t size = static_cast<uint32_t>(static_cast<int64_t>(file.size()) + delta);
        for (int i = 0; i < 4; ++i)
            b[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        const auto r = carve_with(bmp, concat(b, random_bytes(6000, 2)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::damaged);
        EXPECT_EQ(r->length, file.size());
        EXPECT_EQ(r->bad_offset, 2u);
    }
}

TEST(CarveBmp, RleDataIsWalkedToItsEnd)
{
    const Bytes file = carve_fixture("rle8.bmp");
    ASSERT_EQ(file[file.size() - 2], 0);
    ASSERT_EQ(file[file.size() - 1], 1);
    // Without its end-of-bitmap code.
    Bytes no_end = file;
    no_end.back() = 0;
    auto r = carve_with(bmp, no_end);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->length, file.size());
    // A run far wider than a row.
    Bytes wide = file;
    const size_t pixels = 1078;
    wide[pixels] = 200;
    r = carve_with(bmp, wide);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->bad_offset, pixels);

    // A byte-built 4 x 2 RLE4 picture: a run, an end of line, four literal
    // pixels (two bytes, padded to a word), end of bitmap.
    Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0};
    b.resize(54, 0);
    b.resize(54 + 64, 0x11);   // 16 colours
    const Bytes rle = {4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1};
    b.insert(b.end(), rle.begin(), rle.end());
    b[10] = 54 + 64;
    b[2] = static_cast<uint8_t>(b.size());
    r = carve_with(bmp, concat(b, random_bytes(300, 5)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::whole);
    EXPECT_EQ(r->length, b.size());
}

TEST(CarveBmp, ImpossibleHeadersAreNotBmps)
{
    const Bytes good = carve_fixture("rgb24.bmp");
    const struct {
        size_t at;
        uint8_t value;
    } faults[] = {
        {14, 41},     // DIB header size not one of the known
        {26, 2},      // two planes
        {28, 7},      // seven bits per pixel
        {18, 0},      // width 0 (low byte; the rest is 0)
        {22, 0},      // height 0
        {10, 20},     // pixels inside the headers
        {30, 1},      // RLE8 at 24 bits per pixel
        {30, 9},      // an unknown compression
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.at);
        Bytes b = good;
        b[f.at] = f.value;
        EXPECT_FALSE(bmp.begins(b));
        carve::MemoryBytes bytes(b);
        EXPECT_FALSE(bmp.carve(bytes));
    }
    const std::string text = "BM is how a bitmap begins; this line of text is not one though.";
    EXPECT_FALSE(bmp.begins(Bytes(text.begin(), text.end())));
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Bytes b = random_bytes(4096, seed);
        b[0] = 'B', b[1] = 'M';
        const auto r = carve_with(bmp, b);
        EXPECT_TRUE(!r || r->state != CarveState::whole) << seed;
    }
}
