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
        EXPECT_EQ(valid_utf8(c.in), c.back);
    }
}

TEST(CsvFields, QuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(csv_field("a.txt"), "a.txt");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"x\""), "\"say \"\"x\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

TEST(Tables, ColumnsAlignByTerminalColumnsNotBytes)
{
    std::string t = aligned_table({{"Name", "Size"}, {"Ж.txt", "1 b"}, {"日本.txt", "3 b"}, {"a", "22 Kb"}});
    EXPECT_EQ(t, "Name      Size\nЖ.txt     1 b\n日本.txt  3 b\na         22 Kb\n");
}
