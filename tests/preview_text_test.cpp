// Telling plain text from other bytes for the preview, and the lines of it
// shown: by content first, with the extension as a hint.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/preview_text.h"
#include "support/tools.h"

namespace fw {
namespace {

std::span<const uint8_t> span_of(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string repeated(const std::string& piece, size_t n)
{
    std::string s;
    while (s.size() < n)
        s += piece;
    return s;
}

TEST(PreviewText, TextIsToldByContentWithTheExtensionAsAHint)
{
    const std::string ascii = repeated("plain words on a line\n", 6000);
    const std::string latin1 = repeated("caf\xE9 cr\xE8me br\xFBl\xE9" "e, na\xEFve fa\xE7" "ade\r\n", 6000);
    // A UTF-8 sequence cut by the end of what was read is still UTF-8.
    const std::string utf8_cut = repeated("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", 4000).substr(0, 4095);
    // 2 in 44 bytes are controls.
    const std::string with_escapes = repeated("\x1B[1mbold\x1B[0m and then a plain line of words\n", 3000);
    const std::string nul_late = repeated("words ", 6000) + std::string(1, '\0');     // past the first 4 KiB
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        bool text;
    } cases[] = {
        {"ascii", ascii, "a.bin", true},
        {"latin-1", latin1, "menu", true},
        {"utf-8 cut at the end", utf8_cut, "notes", true},
        {"a NUL byte", std::string("text\0text", 9) + std::string(100, 'x'), "a.txt", false},
        {"a NUL only after the sample", nul_late, "a", true},
        {"random bytes", test::pattern_bytes(4096, 3), "a.txt", false},
        {"terminal escapes under a text name", with_escapes, "build.log", true},
        {"terminal escapes under another name", with_escapes, "build.out", false},
        {"high bytes, neither UTF-8 nor mostly ASCII", repeated("\xC0\xFE\xAB\xCD\xEFx", 4096), "a", false},
        {"the same under a text name", repeated("\xC0\xFE\xAB\xCD\xEFx", 4096), "a.TXT", true},
        {"an empty text file", "", "empty.txt", true},
        {"an empty file", "", "empty.jpg", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_text(span_of(c.bytes), c.name), c.text) << c.what;
}

TEST(PreviewText, Utf8PrefixStopsBeforeACutSequenceAndRejectsBadOnes)
{
    struct Case {
        std::string s;
        size_t prefix;
    } cases[] = {
        {"abc", 3},
        {"a\xC3\xA9", 3},
        {"a\xC3", 1},                       // two-byte sequence cut
        {"a\xE6\x97", 1},                   // three-byte sequence cut
        {"a\xF0\x9F\x98\x80", 5},           // four bytes, U+1F600
        {"a\xF0\x9F\x98", 1},
        {"\xE9t\xE9", std::string::npos},   // Latin-1
        {"\xC0\x80", std::string::npos},    // overlong NUL
        {"\xE0\x80\x80", std::string::npos},
        {"\xED\xA0\x80", std::string::npos},  // a surrogate
        {"\xF4\x90\x80\x80", std::string::npos},  // past U+10FFFF
        {"\xC3\xA9\x80", std::string::npos},  // a stray continuation byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_prefix(c.s), c.prefix) << testing::PrintToString(c.s);
}

TEST(PreviewText, FirstLinesWithTheirBreaksMadeOne)
{
    std::string many;
    for (int i = 1; i <= 150; ++i)
        many += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    PreviewText t = preview_text(span_of(many));
    EXPECT_TRUE(t.utf8);
    EXPECT_EQ(std::count(t.text.begin(), t.text.end(), '\n'), 99);
    EXPECT_EQ(t.text.find('\r'), std::string::npos);
    EXPECT_EQ(t.text.substr(0, 14), "line 1\nline 2\n");
    EXPECT_EQ(t.text.substr(t.text.size() - 8), "line 100");

    // Old Mac breaks, and a text with fewer lines than the limit.
    EXPECT_EQ(preview_text(span_of("one\rtwo\r\rfour\n")).text, "one\ntwo\n\nfour");
    // The byte limit cuts a long line; a sequence cut there is left out.
    const std::string wide = repeated("\xE6\x97\xA5", 3000);   // one line of 9000 bytes
    PreviewText cut = preview_text(span_of(wide), 100, 1000);
    EXPECT_TRUE(cut.utf8);
    EXPECT_EQ(cut.text.size(), 999u);
    // Latin-1 stays as it is.
    PreviewText latin = preview_text(span_of("na\xEFve\n"));
    EXPECT_FALSE(latin.utf8);
    EXPECT_EQ(latin.text, "na\xEFve");
}

} // namespace
} // namespace fw
