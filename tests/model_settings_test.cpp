// The settings helpers over an in-memory store: defaults, the on/off rule,
// the language value, and values of the wrong type.
#include <gtest/gtest.h>

#include "model/app_state.h"
#include "model/settings.h"

namespace fw {
namespace {

// Accepts an optional + or - and at least one decimal digit, nothing else, and only if the value
// fits int32_t: leading zeros pass, while spaces, a point, hex, an exponent or "-" alone give
// nullopt.
TEST(ParseDecimal, OnlySignAndDigitsWithinRange)
{
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"20000", 20000},      {"0", 0},           {"-5", -5},         {"+7", 7},
        {"007", 7},            {"2147483647", 2147483647},             {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},              {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},    {"abc", std::nullopt}, {"", std::nullopt},
        {"-", std::nullopt},   {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.0", std::nullopt},
        {"0x10", std::nullopt}, {"$10", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_decimal(text), want) << '"' << text << '"';
}

// A missing key or value returns the given default, and a missing flag reads false.
TEST(Settings, ReadingWithDefaults)
{
    MemorySettings s;
    // Nothing stored, not even the key.
    EXPECT_EQ(read_int_setting(s, settings_key, setting_language, 10000), 10000);
    EXPECT_EQ(read_str_setting(s, settings_key, setting_path, "/home/u/Documents"), "/home/u/Documents");
    EXPECT_FALSE(read_flag_setting(s, settings_key, setting_kfs));

    struct Case {
        const char* stored;
        int32_t as_int;   // default 10000
        bool as_flag;
    } cases[] = {
        {"20000", 20000, false}, {"abc", 10000, false}, {"1", 1, true},   {"2", 2, false},
        {"0", 0, false},         {"", 10000, false},    {"01", 1, true},  {"-1", -1, false},
        {"1x", 10000, false},    {"true", 10000, false},
    };
    // For each stored text the integer reader falls back to 10000 when parse_decimal fails, the
    // flag is on only when the text parses to exactly 1, so "01" counts while "2" and "true" do
    // not, and the text reader returns the text unchanged.
    for (const Case& c : cases) {
        // Writes over the same value "v" each round, so each case sees only its own text.
        write_str_setting(s, settings_key, "v", c.stored);
        EXPECT_EQ(read_int_setting(s, settings_key, "v", 10000), c.as_int) << c.stored;
        EXPECT_EQ(read_flag_setting(s, settings_key, "v"), c.as_flag) << c.stored;
        EXPECT_EQ(read_str_setting(s, settings_key, "v", "dflt"), c.stored);
    }
    // An empty text is a value, not an absent one.
    write_str_setting(s, settings_key, setting_path, "");
    EXPECT_EQ(read_str_setting(s, settings_key, setting_path, "dflt"), "");
}

// Deleting from a missing key does not create it; a write creates the key and stores integers as
// decimal text such as "-20". Deleting a value leaves the key, and deleting a name never written
// leaves the other values.
TEST(Settings, WriteCreatesTheKeyDeleteNeverDoes)
{
    MemorySettings s;
    delete_setting(s, settings_key, setting_language);
    EXPECT_FALSE(s.key_exists(settings_key));

    write_int_setting(s, settings_key, setting_admin_mode, 1);
    EXPECT_TRUE(s.key_exists(settings_key));
    ASSERT_TRUE(s.read(settings_key, setting_admin_mode));
    EXPECT_EQ(s.read(settings_key, setting_admin_mode)->text, "1");
    write_int_setting(s, settings_key, setting_language, -20);
    EXPECT_EQ(s.read(settings_key, setting_language)->text, "-20");

    delete_setting(s, settings_key, setting_language);
    EXPECT_FALSE(s.read(settings_key, setting_language));
    EXPECT_TRUE(s.key_exists(settings_key));
    delete_setting(s, settings_key, "never there");
    EXPECT_TRUE(s.read(settings_key, setting_admin_mode));
}

// store_language writes any other base as text, 0 included, but removes the value for 10000; a
// startup read then returns the default 10000.
TEST(Settings, LanguageIsStoredAsAbsenceForEnglish)
{
    MemorySettings s;
    store_language(s, 20000);
    EXPECT_EQ(s.read(settings_key, setting_language)->text, "20000");
    store_language(s, 20000);
    EXPECT_EQ(read_int_setting(s, settings_key, setting_language, 10000), 20000);
    store_language(s, 0);   // Czech has base 0
    EXPECT_EQ(s.read(settings_key, setting_language)->text, "0");
    store_language(s, 10000);
    EXPECT_FALSE(s.read(settings_key, setting_language));
    EXPECT_EQ(read_startup_settings(s, "/docs").language, 10000);
}

// A value of a kind other than text is rejected with an "Invalid data type" message naming it, and
// its default is used while the other settings are still read; admin mode "2" reads false under
// the flag rule.
TEST(Settings, StartupValuesAndAValueOfTheWrongType)
{
    MemorySettings s;
    StartupSettings fresh = read_startup_settings(s, "/home/u/Documents");
    EXPECT_EQ(fresh.language, 10000);
    EXPECT_EQ(fresh.path, "/home/u/Documents");
    EXPECT_FALSE(fresh.keep_folders);
    EXPECT_FALSE(fresh.admin_mode);
    EXPECT_EQ(fresh.error, "");

    write_str_setting(s, settings_key, setting_path, "/srv/out");
    write_str_setting(s, settings_key, setting_kfs, "1");
    write_str_setting(s, settings_key, setting_admin_mode, "2");
    s.put(settings_key, setting_language, StoredValue{StoredValue::Kind::other, "20000"});
    const StartupSettings got = read_startup_settings(s, "/home/u/Documents");
    // The bad value falls back to its default and is reported; the others
    // are still read.
    EXPECT_EQ(got.language, 10000);
    EXPECT_EQ(got.error, "Invalid data type for 'language'");
    EXPECT_EQ(got.path, "/srv/out");
    EXPECT_TRUE(got.keep_folders);
    EXPECT_FALSE(got.admin_mode);

    // read_str_setting reports through the optional error pointer in the same words.
    std::string error;
    s.put(settings_key, setting_path, StoredValue{StoredValue::Kind::other, ""});
    EXPECT_EQ(read_str_setting(s, settings_key, setting_path, "d", &error), "d");
    EXPECT_EQ(error, "Invalid data type for 'path'");
}

} // namespace
} // namespace fw
