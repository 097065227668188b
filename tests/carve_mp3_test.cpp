// The MP3 end rule over frames built here (no encoder is installed): the
// frame length tables, the tags before and after the frames, a header
// overwritten in the middle, and random data full of sync bits.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "support/carve_probe.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::mp3_format;

struct Stream {
    int version;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int rate_index;   // 0..2
    int sample_rate;  // of that version and index
};
constexpr int mpeg1_kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int mpeg2_kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// One Layer III frame: header, then body bytes to the frame's length.
std::string frame(const Stream& s, int bitrate_index, bool padding, uint32_t seed)
{
    const int kbps = s.version == 3 ? mpeg1_kbps[bitrate_index] : mpeg2_kbps[bitrate_index];
    const size_t length = static_cast<size_t>((s.version == 3 ? 144000 : 72000) * kbps / s.sample_rate) + padding;
    std::string f;
    f.push_back('\xFF');
    f.push_back(static_cast<char>(0xE0 | s.version << 3 | 1 << 1 | 1));  // Layer III, no CRC
    f.push_back(static_cast<char>(bitrate_index << 4 | s.rate_index << 2 | (padding ? 2 : 0)));
    f.push_back('\x44');
    f += pattern_bytes(length - 4, seed);
    return f;
}

std::string frames(const Stream& s, int count, bool vbr, uint32_t seed)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += frame(s, vbr ? 1 + (i * 7) % 14 : 9, i % 3 == 1, seed + static_cast<uint32_t>(i));
    return out;
}

std::string id3v2(size_t body)
{
    std::string t = std::string("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0})
        t.push_back(static_cast<char>((body >> shift) & 0x7F));
    return t + std::string("TIT2") + std::string(body - 4, '\0');
}

std::string id3v1() { return "TAG" + std::string(125, ' '); }

std::string ape_tag()
{
    // Header and footer of 32 bytes and one item; the size counts items
    // and footer.
    auto block = [](uint32_t flags) {
        std::string b = "APETAGEX";
        const uint32_t fields[] = {2000, 32 + 20, 1, flags};
        for (uint32_t v : fields)
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<char>(v >> (8 * i)));
        return b + std::string(8, '\0');
    };
    std::string item = std::string("\x05\0\0\0\0\0\0\0", 8) + "Title" + std::string(1, '\0') + "hello";
    item.resize(20, '\0');
    return block(0xA0000000u) + item + block(0x80000000u);
}

std::string lyrics3()
{
    const std::string body = "LYRICSBEGININD00003110";
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return body + size + "LYRICS200";
}

const Stream mpeg1{3, 0, 44100};
const Stream mpeg2{2, 1, 24000};
const Stream mpeg25{0, 2, 8000};

TEST(Mp3Streams, StreamsEndAfterTheirLastFrameAndTrailers)
{
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"ID3v2, VBR frames, ID3v1", id3v2(300) + frames(mpeg1, 40, true, 1) + id3v1()},
        {"bare CBR frames", frames(mpeg1, 12, false, 2)},
        {"frames, APE tag, ID3v1", frames(mpeg2, 30, true, 3) + ape_tag() + id3v1()},
        {"MPEG-2.5 frames, Lyrics3, ID3v1", frames(mpeg25, 25, true, 4) + lyrics3() + id3v1()},
        {"ID3v2 with padding the size leaves out", id3v2(100) + std::string(37, '\0') + frames(mpeg1, 8, true, 5)},
    };
    const std::string next_file = id3v2(50) + frames(mpeg1, 10, false, 6);
    for (const auto& c : cases)
        for (const std::string& after : {pattern_bytes(5000, 7), next_file, std::string(3000, '\0')}) {
            SCOPED_TRACE(c.what);
            const Probe p = probe(mp3_format, c.file + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_EQ(p.result->state, CarveState::whole);
            EXPECT_EQ(p.result->length, c.file.size());
            EXPECT_EQ(p.result->extension, "mp3");
        }
    // The next file, frames of the same stream without a tag, begins on the
    // sector after the last frame, past the slack (zeros or old bytes).
    for (uint32_t seed : {8u, 9u, 10u}) {
        const std::string file = frames(mpeg1, 12 + seed, seed != 9, seed);
        ASSERT_NE(file.size() % 512, 0u);
        const std::string slack = seed == 10 ? pattern_bytes(512 - file.size() % 512, seed)
                                             : std::string(512 - file.size() % 512, '\0');
        const Probe p = probe(mp3_format, file + slack + frames(mpeg1, 12, false, seed + 20));
        ASSERT_TRUE(p.result);
        EXPECT_EQ(p.result->state, CarveState::whole) << seed;
        EXPECT_EQ(p.result->length, file.size()) << seed;
    }
}

TEST(Mp3Streams, DamageAndCutsAreFoundAtTheFrame)
{
    const std::string tag = id3v2(200);
    const std::string body = frames(mpeg1, 60, true, 11);
    const std::string file = tag + body + id3v1();
    const size_t frame20 = tag.size() + frames(mpeg1, 20, true, 11).size();
    std::string overwritten = file;
    overwritten.replace(frame20, 4, "\x12\x34\x56\x78");
    std::string zeroed = file;
    zeroed.replace(frame20, 700, std::string(700, '\0'));
    const std::string cut = file.substr(0, frame20 + 100);
    expect_damage(mp3_format, {
        {"a frame header overwritten", overwritten + pattern_bytes(500, 1), CarveState::damaged, file.size(), frame20},
        {"a sector of zeros", zeroed, CarveState::damaged, file.size(), frame20},
        {"cut inside a frame", cut, CarveState::cut, frame20, frame20},
        {"a tag larger than the bytes", id3v2(100000).substr(0, 5000), CarveState::cut, 5000, 5000},
        {"a tag with no frames after it", id3v2(100) + pattern_bytes(6000, 2), CarveState::cut, 110, 110},
    });
}

TEST(Mp3Signature, RandomDataWithSyncBitsIsNotTakenForFrames)
{
    // Every 0xFF in a few MiB of random bytes is a candidate start.
    const std::string junk = pattern_bytes(4 << 20, 21) + std::string(2000, '\xFF');
    int began = 0;
    for (size_t at = 0; at + 512 <= junk.size(); ++at) {
        if (junk[at] != '\xFF')
            continue;
        const auto head = as_bytes(junk).subspan(at, carve::head_bytes);
        if (!mp3_format.begins(head))
            continue;
        ++began;
        carve::MemoryBytes mem(as_bytes(junk).subspan(at));
        EXPECT_FALSE(mp3_format.carve(mem)) << "at " << at;
    }
    EXPECT_GT(began, 0);  // the signature alone does let some through
    // A single frame, or two, is not enough without a tag.
    EXPECT_FALSE(probe(mp3_format, frames(mpeg1, 3, false, 1) + pattern_bytes(3000, 4)).result);
    for (const std::string& other : {std::string(4096, '\0'), std::string(4096, 'a'), std::string(4096, '\xFF')})
        EXPECT_FALSE(passes_whole(mp3_format, other));
}

TEST(Mp3Signature, AHugeTagSizeDoesNotReadFar)
{
    std::string tag("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10);
    CountingBytes bytes(tag, uint64_t{64} << 30);
    const auto r = mp3_format.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_LT(bytes.bytes_read(), 1u << 20);
}

} // namespace
} // namespace fw::test
