// The RIFF end rule: WAVE files written by Python's wave module and AVI
// files built here chunk by chunk end where their header says, and chunks
// that do not fill that much are found.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "support/carve_probe.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::riff_format;

std::string le32s(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string chunk(const std::string& id, const std::string& body)
{
    std::string c = id + le32s(static_cast<uint32_t>(body.size())) + body;
    if (body.size() & 1)
        c.push_back('\0');
    return c;
}
std::string list(const std::string& type, const std::string& body) { return chunk("LIST", type + body); }
std::string riff(const std::string& form, const std::string& body) { return chunk("RIFF", form + body); }

// A small AVI as writers lay it out: header list, frames list, index.
// `frames` frames of odd and even sizes.
std::string make_avi(int frames, const std::string& form = "AVI ")
{
    std::string movi;
    std::string idx;
    for (int i = 0; i < frames; ++i) {
        const std::string frame = pattern_bytes(300 + static_cast<size_t>(i) * 37, static_cast<uint32_t>(i));
        idx += "00dc" + le32s(0x10) + le32s(static_cast<uint32_t>(4 + movi.size())) +
               le32s(static_cast<uint32_t>(frame.size()));
        movi += chunk("00dc", frame);
    }
    const std::string strl = list("strl", chunk("strh", std::string(56, '\x01')) + chunk("strf", std::string(40, '\x02')));
    const std::string hdrl = list("hdrl", chunk("avih", std::string(56, '\x03')) + strl);
    if (form == "AVIX")
        return riff(form, list("movi", movi));
    return riff(form, hdrl + list("movi", movi) + chunk("idx1", idx));
}

class RiffFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(have_program("python3")) << "python3 is needed (Debian package python3)";
        TempDir dir;
        // 8-bit mono with an odd number of samples (a padded data chunk),
        // and 16-bit stereo.
        const std::string script =
            "import wave, sys, random\n"
            "random.seed(1)\n"
            "for name, ch, width, n in [('a.wav', 1, 1, 1001), ('b.wav', 2, 2, 4000)]:\n"
            "    w = wave.open(sys.argv[1] + '/' + name, 'wb')\n"
            "    w.setnchannels(ch); w.setsampwidth(width); w.setframerate(8000)\n"
            "    w.writeframes(bytes(random.randrange(256) for _ in range(n * ch * width)))\n"
            "    w.close()\n";
        ASSERT_EQ(run("python3 -c " + sh_quote(script) + " " + sh_quote(dir.path().string())), 0);
        wav_odd() = read_file(dir / "a.wav");
        wav_stereo() = read_file(dir / "b.wav");
    }
    static std::string& wav_odd()
    {
        static std::string s;
        return s;
    }
    static std::string& wav_stereo()
    {
        static std::string s;
        return s;
    }
};

TEST_F(RiffFiles, FilesEndWhereTheirHeaderSaysWhateverFollows)
{
    // A WAVE file with an INFO list after its data, as editors add.
    std::string tagged = wav_stereo().substr(12) + list("INFO", chunk("INAM", "a title") + chunk("ICRD", "2024"));
    tagged = riff("WAVE", tagged);
    // An OpenDML AVI: the first RIFF list and its continuation.
    const std::string big_avi = make_avi(5) + make_avi(4, "AVIX");
    struct Case {
        const char* what;
        std::string file;
        const char* extension;
    } cases[] = {
        {"8-bit mono, odd data", wav_odd(), "wav"},
        {"16-bit stereo", wav_stereo(), "wav"},
        {"with an INFO list", tagged, "wav"},
        {"AVI", make_avi(6), "avi"},
        {"AVI with a continuation list", big_avi, "avi"},
    };
    // Python's wave module leaves out the pad byte after odd data, as many
    // writers do; the header's size agrees with that.
    ASSERT_EQ(wav_odd().size() % 2, 1u);
    for (const auto& c : cases) {
        for (const std::string& after : {pattern_bytes(3000, 3), wav_odd(), std::string(2048, '\0')}) {
            SCOPED_TRACE(c.what);
            const Probe p = probe(riff_format, c.file + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_EQ(p.result->state, CarveState::whole);
            EXPECT_EQ(p.result->length, c.file.size());
            EXPECT_EQ(p.result->extension, c.extension);
        }
    }
}

TEST_F(RiffFiles, ChunksThatDoNotFillTheHeaderSizeAreFound)
{
    const std::string avi = make_avi(6);
    const size_t movi = avi.find("movi");
    const size_t third = avi.find("00dc", avi.find("00dc", avi.find("00dc", movi) + 1) + 1);
    std::string bad_frame = avi;
    bad_frame.replace(third, 8, "\x01\x02\x03\x04\x05\x06\x07\x08");  // another file's bytes
    std::string frame_too_long = avi;
    frame_too_long[third + 6] = 0x10;  // the frame claims a MiB
    std::string header_too_big = avi;
    header_too_big.replace(4, 4, le32s(static_cast<uint32_t>(avi.size() - 8 + 512)));
    header_too_big += std::string(512, '\0');
    const std::string wav = wav_stereo();
    std::string odd_padded = wav_odd();
    odd_padded.replace(4, 4, le32s(static_cast<uint32_t>(odd_padded.size() - 8 + 1)));
    expect_damage(riff_format, {
        {"a frame overwritten", bad_frame, CarveState::damaged, avi.size(), third},
        {"a frame longer than its list", frame_too_long, CarveState::damaged, avi.size(), third},
        {"a header size the chunks leave short", header_too_big, CarveState::damaged, avi.size() + 512, avi.size()},
        {"a WAVE file cut", wav.substr(0, wav.size() - 100), CarveState::cut, wav.size() - 100, wav.size() - 100},
        {"an AVI cut inside its frames", avi.substr(0, third + 20), CarveState::cut, third + 20, third + 20},
        // A short list whose type would lie past the end of the bytes.
        {"cut right after a list's header", "RIFF" + le32s(1000) + "AVI LIST" + le32s(6), CarveState::cut, 20, 20},
        // The header counts the pad byte after odd data, and the bytes end
        // before it: the file is cut at the end of the bytes, not past it.
        {"the pad byte past the end", odd_padded, CarveState::cut, odd_padded.size(), odd_padded.size()},
    });
}

TEST(RiffSignature, OtherDataDoesNotPass)
{
    std::string not_ours = riff("WEBP", chunk("VP8 ", std::string(100, 'x')));
    std::string garbage_chunk = "RIFF" + le32s(200) + "WAVE" + std::string("\x01\x02\x03\x04", 4) + std::string(196, 'a');
    for (const std::string& junk : {pattern_bytes(4096, 5), std::string(4096, '\0'), std::string(600, 'R'), not_ours,
                                    garbage_chunk})
        EXPECT_FALSE(passes_whole(riff_format, junk));
}

TEST(RiffSignature, AHugeHeaderSizeDoesNotReadFar)
{
    const std::string start = "RIFF" + le32s(0xFFFFFFF0u) + "AVI " + chunk("JUNK", std::string(100, 'j'));
    CountingBytes bytes(start, uint64_t{64} << 30);
    const auto r = riff_format.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_NE(r->state, CarveState::whole);
    EXPECT_EQ(r->bad_offset, 12u + 108u);  // the zeros after the first chunk
    EXPECT_LT(bytes.bytes_read(), 1u << 20);
}

} // namespace
} // namespace fw::test
