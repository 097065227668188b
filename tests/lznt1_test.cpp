// The LZNT1 decoder: hand-made streams, round trips through the test
// compressor, and streams that lie about their lengths.
#include <gtest/gtest.h>

#include <string>

#include "engine/lznt1.h"
#include "support/lznt1_compress.h"
#include "support/tools.h"

using namespace fw;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> decode(const std::vector<uint8_t>& in, size_t out_size, Lznt1Result* r = nullptr)
{
    std::vector<uint8_t> out(out_size, 0);
    Lznt1Result res = lznt1_decompress(in, out);
    if (r)
        *r = res;
    return out;
}

} // namespace

TEST(Lznt1, LiteralsAndABackReference)
{
    // "abcabcabc": three literals, then a 6-byte copy from 3 back.
    // Tag at position 3: 12 length bits; displacement 3 → (3−1) << 12, length 6 → 6 − 3.
    std::vector<uint8_t> chunk{0x08, 'a', 'b', 'c', 0x03, 0x20};
    uint16_t h = static_cast<uint16_t>(0xB000 | (chunk.size() - 1));
    std::vector<uint8_t> in{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    in.insert(in.end(), chunk.begin(), chunk.end());
    Lznt1Result r;
    auto out = decode(in, 16, &r);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.produced, 9u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 9), "abcabcabc");
    EXPECT_EQ(out[9], 0);
}

TEST(Lznt1, UncompressedChunkIsCopied)
{
    std::string text(4096, 'q');
    std::vector<uint8_t> in(2 + text.size());
    in[0] = 0xFF;
    in[1] = 0x3F;
    std::copy(text.begin(), text.end(), in.begin() + 2);
    auto out = decode(in, 4096);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(Lznt1, RoundTripsThroughTheCompressor)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        // Mixed content: random bytes, repeated phrases, zeros; several chunks.
        std::string data = fw::test::pattern_bytes(3000, seed);
        for (int i = 0; i < 400; ++i)
            data += "the quick brown fox " + std::to_string(i % 17);
        data += std::string(9000, '\0');
        data += fw::test::pattern_bytes(777, seed + 10);
        auto packed = fw::test::lznt1_compress(bytes_of(data));
        Lznt1Result r;
        auto out = decode(packed, (data.size() + 4095) / 4096 * 4096, &r);
        EXPECT_FALSE(r.damaged);
        EXPECT_EQ(r.produced, data.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
    }
}

TEST(Lznt1, EachChunkLandsInItsOwnSlot)
{
    // A first chunk that produces only 10 bytes: the second still starts at 4096.
    auto a = fw::test::lznt1_compress(bytes_of(std::string(10, 'x')));
    auto b = fw::test::lznt1_compress(bytes_of(std::string(10, 'y')));
    a.insert(a.end(), b.begin(), b.end());
    auto out = decode(a, 8192);
    EXPECT_EQ(out[9], 'x');
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[4096], 'y');
}

TEST(Lznt1, ZeroHeaderEndsTheStream)
{
    auto a = fw::test::lznt1_compress(bytes_of(std::string(100, 'x')));
    a.push_back(0);
    a.push_back(0);
    auto b = fw::test::lznt1_compress(bytes_of(std::string(100, 'y')));
    a.insert(a.end(), b.begin(), b.end());
    Lznt1Result r;
    auto out = decode(a, 8192, &r);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.produced, 100u);
    EXPECT_EQ(out[4096], 0);
}

TEST(Lznt1, LyingStreamsAreDamageNotOverruns)
{
    Lznt1Result r;
    // A header that claims 4096 bytes of data where 3 follow.
    decode({0xFF, 0xBF, 0x00, 'a', 'b'}, 4096, &r);
    EXPECT_TRUE(r.damaged);
    // A back-reference before the start of the chunk.
    decode({0x03, 0xB0, 0x01, 0x00, 0x50}, 4096, &r);
    EXPECT_TRUE(r.damaged);
    // A copy longer than the chunk's 4096 bytes: 'a' then 4095 + more.
    std::vector<uint8_t> big{0x00, 0xB0, 0x02, 'a'};
    for (int i = 0; i < 4; ++i) {
        big.push_back(0xFF);
        big.push_back(0x0F);
    }
    big[0] = static_cast<uint8_t>(big.size() - 3);
    big[1] = 0xB0;
    big[2] = 0x1E;
    auto out = decode(big, 4096, &r);
    EXPECT_TRUE(r.damaged);
    // Output smaller than the stream: stops at the end of out.
    auto packed = fw::test::lznt1_compress(bytes_of(std::string(20000, 'z')));
    out = decode(packed, 5000, &r);
    EXPECT_EQ(out[4999], 'z');
    // A header alone, and one byte.
    decode({0x05}, 4096, &r);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.produced, 0u);
}
