// The command-line program's text output: JSON strings that always parse,
// CSV fields, aligned columns.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/output.h"

using namespace fw::cli;

TEST(JsonStrings, AnyBytesGiveAStringThatParsesBack)
{
    struct Case {
        std::string in;
        std::string back;   // what a JSON reader gets
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"say \"hi\"\\now", "say \"hi\"\\now"},
        {std::string("tab\tnul\0end", 11), std::string("tab\tnul\0end", 11)},
        {"Отчёт 日本 😀", "Отчёт 日本 😀"},
        {"bad \xE5 byte", "bad \xEF\xBF\xBD byte"},                 // a lone lead byte
        {"cut \xE6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},          // a sequence cut short
        {"over \xC0\xAF", "over \xEF\xBF\xBD\xEF\xBF\xBD"},         // an overlong "/"
        {"sur \xED\xA0\x80", "sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(out)) << out;
        EXPECT_EQ(j.get<std::string>(), c.back);
        // valid_utf8 must give the same text that the JSON reader decodes, so the JSON writer and
        // the UTF-8 repair agree on invalid input.
        EXPECT_EQ(valid_utf8(c.in), c.back);
    }
}

// Quotes are added only around a comma or a double quote, and an inner quote is doubled. So say
// "x" becomes "say ""x""" inside quotes.
TEST(CsvFields, QuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(csv_field("a.txt"), "a.txt");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"x\""), "\"say \"\"x\"\"\"");
    // A line break in a name is escaped, so the field needs no quotes.
    EXPECT_EQ(csv_field("two\nlines"), "two\\x0Alines");
}

// "Ж" takes one terminal column but two bytes, and each of "日本" takes two columns but three bytes.
// The widest name, "日本.txt", is 8 columns wide, so every first cell is padded to 8 columns and
// then two spaces: "Name" gets 6 spaces and "a" gets 9. A byte count would have padded these rows
// differently.
TEST(Tables, ColumnsAlignByTerminalColumnsNotBytes)
{
    std::string t = aligned_table({{"Name", "Size"}, {"Ж.txt", "1 b"}, {"日本.txt", "3 b"}, {"a", "22 Kb"}});
    EXPECT_EQ(t, "Name      Size\nЖ.txt     1 b\n日本.txt  3 b\na         22 Kb\n");
}

TEST(TerminalText, ControlsAndDirectionOverridesAreShownEscaped)
{
    struct Case {
        std::string in;
        std::string shown;
    } cases[] = {
        {"plain C:\\Docs\\a.txt", "plain C:\\Docs\\a.txt"},
        {"Отчёт 日本 😀", "Отчёт 日本 😀"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"\x1B[2Jclear", "\\x1B[2Jclear"},
        {"fake\r\nline\ttab", "fake\\x0D\\x0Aline\\x09tab"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B" "31m", "c1 \\u009B31m"},                       // U+009B, the one-byte CSI
        {"doc\xE2\x80\xAEtxt.exe", "doc\\u202Etxt.exe"},                // right-to-left override
        {"\xE2\x80\x8Flrm \xE2\x81\xA6iso\xE2\x81\xA9 \xD8\x9C", "\\u200Flrm \\u2066iso\\u2069 \\u061C"},
        {"bad \x9B byte", "bad \\x9B byte"},                           // not UTF-8: the byte, escaped
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_text(c.in), c.shown) << c.shown;
}

// A field that starts with =, +, - or @ gets a leading single quote, and the quoting for a comma
// is added around that prefixed text. The same signs later in the field change nothing. Controls
// and the override are escaped as in terminal text.
TEST(CsvFields, FormulasAndControlsAreDefused)
{
    struct Case {
        std::string in;
        std::string field;
    } cases[] = {
        {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
        {"+1+2", "'+1+2"},
        {"-2+3.txt", "'-2+3.txt"},
        {"@cmd", "'@cmd"},
        {"=a,b", "\"'=a,b\""},
        {"a=b+c-d@e", "a=b+c-d@e"},
        {"x\x1B[31m", "x\\x1B[31m"},
        {"two\r\nlines", "two\\x0D\\x0Alines"},
        {"rl\xE2\x80\xAEo", "rl\\u202Eo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv_field(c.in), c.field) << c.in;
}

// Widths are counted on the escaped text. "a\x1B[2Jb" shows as 9 characters, so the first column
// is 9 wide plus two spaces, and "Name" and "c" are padded to 11.
TEST(Tables, CellsAreShownEscapedAndAlignedByWhatIsShown)
{
    std::string t = aligned_table({{"Name", "Size"}, {"a\x1B[2Jb", "1 b"}, {"c", "2 b"}});
    EXPECT_EQ(t, "Name       Size\na\\x1B[2Jb  1 b\nc          2 b\n");
}
