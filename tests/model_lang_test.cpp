// Interface texts: the 27 languages, how many texts each has, and the
// fallback to English for missing numbers.
#include <gtest/gtest.h>

#include <set>

#include "model/app_state.h"
#include "model/lang_text.h"

namespace fw {
namespace {

struct Lang {
    const char* english;
    int32_t base;
    const char* own_name;   // text 0, the hint of the language's button
    int count;
};

// In the order of the language buttons.
const Lang table[] = {
    {"English", 10000, "English", 116},
    {"German", 30000, "Deutsch", 91},
    {"French", 25000, "Fran\xC3\xA7" "ais", 88},
    {"Italian", 60000, "Italiano", 88},
    {"Spanish", 35000, "Espa\xC3\xB1ol", 91},
    {"Greek", 47000, "Greek", 91},
    {"Finnish", 23000, "Suomi", 114},
    {"Swedish", 33000, "Svenska", 88},
    {"Danish", 27000, "Dansk", 88},
    {"Dutch", 63000, "Dutch", 88},
    {"Russian", 20000, "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", 116},
    {"Ukrainian", 37000, "\xD0\xA3\xD0\xBA\xD1\x80\xD0\xB0\xD1\x97\xD0\xBD\xD1\x81\xD1\x8C\xD0\xBA\xD0\xB0 "
                         "\xD0\x9C\xD0\xBE\xD0\xB2\xD0\xB0", 88},
    {"Serbian", 57000, "Serbian", 88},
    {"Bulgarian", 50000, "\xD0\x91\xD1\x8A\xD0\xBB\xD0\xB3\xD0\xB0\xD1\x80\xD1\x81\xD0\xBA\xD0\xB8", 88},
    {"Czech", 0, "\xC4\x8C" "e\xC5\xA1tina", 114},
    {"Slovak", 1500, "Sloven\xC4\x8Dina", 116},
    {"Hungarian", 3000, "Hungarian", 116},
    {"Romanian", 15000, "Rom\xC3\xA2n\xC3\xA3", 88},
    {"Polish", 43000, "Polish", 88},
    {"Chinese (Simplified)", 45000, "Chinese (Simplified)", 88},
    {"Chinese (Traditional)", 55000, "Chinese (Traditional)", 88},
    {"Japanese", 40000, "Japanese", 91},
    {"Afrikaans", 17000, "Afrikaans", 88},
    {"Portuguese", 13000, "Portugu\xC3\xAAs", 88},
    {"Turkish", 7000, "Turkish", 91},
    {"Hebrew", 5000, "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA", 88},
    {"Arabic", 53000, "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9", 88},
};

TEST(Languages, TheTwentySevenInButtonOrder)
{
    const auto& langs = languages();
    ASSERT_EQ(langs.size(), std::size(table));
    std::set<std::string> codes;
    for (std::size_t i = 0; i < langs.size(); ++i) {
        EXPECT_EQ(langs[i].english, table[i].english) << i;
        EXPECT_EQ(langs[i].base, table[i].base) << table[i].english;
        EXPECT_EQ(langs[i].text_count, table[i].count) << table[i].english;
        EXPECT_TRUE(codes.insert(langs[i].code).second) << langs[i].code;
        EXPECT_EQ(language_by_base(table[i].base), &langs[i]);
        EXPECT_EQ(language_by_code(langs[i].code), &langs[i]);
    }
    EXPECT_EQ(language_by_base(10001), nullptr);
    EXPECT_EQ(language_by_code("xx"), nullptr);
}

TEST(Languages, IdRangesNeverOverlap)
{
    // Text n of base b is id b + n; with 116 window texts and the command
    // line's texts after them, no two languages may share an id, Czech's
    // base 0 included.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (const Lang& l : table)
        ranges.emplace_back(l.base, l.base + added_text_end);
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].second, ranges[i].first) << ranges[i].first;
}

TEST(LangText, EnglishWordingKeepsItsBlanks)
{
    const std::pair<int, const char*> cases[] = {
        {0, "English"},
        {5, " -  Main"},
        {9, "Files: "},
        {34, " Building list. Please wait ... "},
        {38, " Scan "},
        {62, " -  Filter"},
        {72, " Error: "},
        {91, "Total file size: "},
        {104, " Operation have been finished with errors"},
        {112, " Could not create free-space cleanup file: "},
        {115, "Hide temporary files"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(lang_text(english_base, n), text) << n;
    for (int n = 0; n < 116; ++n)
        EXPECT_FALSE(lang_text(english_base, n).empty()) << n;
}

TEST(LangText, EachLanguageHasItsOwnTextsAndEnglishAboveThem)
{
    for (const Lang& l : table) {
        SCOPED_TRACE(l.english);
        EXPECT_EQ(lang_text(l.base, 0), l.own_name);
        for (int n = 0; n < l.count; ++n)
            EXPECT_FALSE(lang_text(l.base, n).empty()) << n;
        // Numbers the language lacks come out in English, even where a
        // table file would carry more lines than the language has.
        for (int n = l.count; n < 116; ++n)
            EXPECT_EQ(lang_text(l.base, n), lang_text(english_base, n)) << n;
        EXPECT_EQ(lang_text(l.base, 116), "");
        EXPECT_EQ(lang_text(l.base, 500), "");
    }
}

TEST(LangText, EveryLanguageHasTheCommandLineAndAddedWindowTexts)
{
    // The command line's texts and the window texts added later are past
    // every language's count of window texts, yet each language gives its
    // own, with the same placeholders.
    std::vector<int> numbers;
    for (int n = first_cli_text; n < first_cli_text + 12; ++n)
        numbers.push_back(n);
    numbers.push_back(first_added_text);       // "Deep Search"
    numbers.push_back(first_added_text + 1);   // its hint
    numbers.push_back(text_carve);
    numbers.push_back(text_carve_hint);
    for (const Lang& l : table) {
        SCOPED_TRACE(l.english);
        for (int n : numbers) {
            std::string own = lang_text(l.base, n), english = lang_text(english_base, n);
            ASSERT_FALSE(english.empty()) << n;
            if (l.base != english_base) {
                EXPECT_NE(own, english) << n;
            }
            for (const char* mark : {"%1", "%2", "%3", "%4"})
                EXPECT_EQ(own.find(mark) == std::string::npos, english.find(mark) == std::string::npos)
                    << n << " " << mark << ": " << own;
        }
    }
}

TEST(LangText, FallbackEdges)
{
    // French has 88 texts: the Set and Cancel buttons (86, 87) are French,
    // Help (88) onwards English.
    EXPECT_NE(lang_text(25000, 87), lang_text(english_base, 87));
    EXPECT_EQ(lang_text(25000, 88), "Help");
    EXPECT_EQ(lang_text(25000, 114), "Hide overwritten files");
    // Finnish and Czech lack only the two hide check boxes.
    EXPECT_NE(lang_text(23000, 113), lang_text(english_base, 113));
    EXPECT_EQ(lang_text(23000, 114), "Hide overwritten files");
    EXPECT_EQ(lang_text(0, 115), "Hide temporary files");
    // Czech has base 0: its text n is id n, not English.
    EXPECT_EQ(lang_text(0, 0), "\xC4\x8C" "e\xC5\xA1tina");
    EXPECT_NE(lang_text(0, 12), lang_text(english_base, 12));
    // A base no language has gives English.
    EXPECT_EQ(lang_text(90000, 12), "Start Scan");
}

} // namespace
} // namespace fw
