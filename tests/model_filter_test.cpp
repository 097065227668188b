// The user's filter, the visible rows of each view, and the status panels.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "model/app_state.h"
#include "model/file_types.h"
#include "model/filter_state.h"
#include "model/lang_text.h"

namespace fw {
namespace {

// Builds a found file with default path "C:\\", size 1000 and grade 100; both dates are set to
// 39000.5, which is 584.5 days before may17, so no one-day date test below can pass through them
// unless dated() replaces them.
FoundFile file(std::string name, std::string path = "C:\\", int64_t size = 1000, int8_t grade = 100)
{
    FoundFile f;
    f.name = std::move(name);
    f.path = std::move(path);
    f.size = size;
    f.grade = grade;
    f.created = 39000.5;
    f.modified = 39000.5;
    return f;
}

// Dates are day counts where 0 is 1899-12-30 (see DayCountsOfDates) and the fraction is the part
// of the day, so may17 + 0.5 is midday.
const double may17 = 39585;   // 2008-05-17 00:00

// One parameter row: a label, a setter that switches tests on in a fresh default CustomFilter, the
// file to check, and the result passes_filter must give.
struct FilterCase {
    const char* what;
    std::function<void(CustomFilter&)> set;
    FoundFile f;
    bool passes;
};

// Test names show the case, not its bytes.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.what;
}

class PassesFilter : public ::testing::TestWithParam<FilterCase> {};

// Every suite below shares this one test; each case starts from a default CustomFilter, whose
// tests are all off, as "no test active" shows.
TEST_P(PassesFilter, Rule)
{
    const FilterCase& c = GetParam();
    CustomFilter filter;
    c.set(filter);
    EXPECT_EQ(passes_filter(filter, c.f), c.passes) << c.what;
}

// The lambda keeps the pointer, so text must outlive it; the string literals used here do. The
// cases show a case-insensitive substring search of the name only, where case folding reaches
// ASCII letters but not e-acute.
auto name_is(const char* text)
{
    return [text](CustomFilter& f) {
        f.name_on = true;
        f.name_text = text;
    };
}
auto one_day(uint8_t kind)
{
    return [kind](CustomFilter& f) {
        f.date_on = true;
        f.date_kind = kind;
        f.date_from = may17;
        f.date_to = may17 + 0.99999999;
    };
}
// The limit is in KB times 1024 bytes, so 100 gives 102400; kind 0 needs a size strictly above it
// and kind 1 strictly below, so a file of exactly 102400 bytes fails both.
auto size_bound(uint8_t kind, int64_t kb)
{
    return [kind, kb](CustomFilter& f) {
        f.size_on = true;
        f.size_kind = kind;
        f.size_limit = kb * 1024;
    };
}
// The date not under test is set to day 1, far from may17, so only the tested date can make the
// file pass.
FoundFile dated(double modified, double created)
{
    FoundFile f = file("a.txt");
    f.modified = modified;
    f.created = created;
    return f;
}
void hide_temp(CustomFilter& f)
{
    f.hide_temporary = true;
}
void hide_over(CustomFilter& f)
{
    f.hide_overwritten = true;
}

// Text in name_text has no effect unless name_on is set, and the folder path is never searched;
// "aab" in "xaaab" checks that a failed partial match does not skip the true start.
INSTANTIATE_TEST_SUITE_P(
    Name, PassesFilter,
    ::testing::Values(FilterCase{"no test active", [](CustomFilter&) {}, file("anything"), true},
                      FilterCase{"text without the switch", [](CustomFilter& f) { f.name_text = "zzz"; }, file("a"), true},
                      FilterCase{"doc in report.DOC", name_is("doc"), file("report.DOC"), true},
                      FilterCase{"doc in Document.txt", name_is("doc"), file("Document.txt"), true},
                      FilterCase{"doc in MYDOC", name_is("doc"), file("MYDOC"), true},
                      FilterCase{"DoC in mydoc", name_is("DoC"), file("mydoc"), true},
                      FilterCase{"doc not in dco.txt", name_is("doc"), file("dco.txt"), false},
                      FilterCase{"the path is not searched", name_is("doc"), file("a.txt", "C:\\docs\\"), false},
                      FilterCase{"text longer than name", name_is("report.doc.bak"), file("report.doc"), false},
                      FilterCase{"whole name", name_is("A.TXT"), file("a.txt"), true},
                      FilterCase{"empty text lets nothing through", name_is(""), file("a.txt"), false},
                      FilterCase{"lower-case e-acute matches itself", name_is("\xC3\xA9"),
                                 file("\xC3\x89t\xC3\xA9.txt"), true},
                      FilterCase{"lower-case e-acute does not match upper-case", name_is("\xC3\xA9"),
                                 file("\xC3\x89T.TXT"), false},
                      FilterCase{"overlapping partial match", name_is("aab"), file("xaaab"), true}));

// A range whose end lies before its start lets no file through.
INSTANTIATE_TEST_SUITE_P(
    Date, PassesFilter,
    ::testing::Values(FilterCase{"midday", one_day(0), dated(may17 + 0.5, 1), true},
                      FilterCase{"midnight at the start is out", one_day(0), dated(may17, 1), false},
                      FilterCase{"just after midnight", one_day(0), dated(may17 + 1e-6, 1), true},
                      FilterCase{"the bound itself is out", one_day(0), dated(may17 + 0.99999999, 1), false},
                      FilterCase{"the last 0.864 ms are out", one_day(0), dated(may17 + 0.999999995, 1), false},
                      FilterCase{"before the last 0.864 ms", one_day(0), dated(may17 + 0.9999999, 1), true},
                      FilterCase{"next day", one_day(0), dated(may17 + 1, 1), false},
                      FilterCase{"kind 1 tests created", one_day(1), dated(1, may17 + 0.5), true},
                      FilterCase{"kind 1 ignores modified", one_day(1), dated(may17 + 0.5, 1), false},
                      FilterCase{"kind 0 ignores created", one_day(0), dated(1, may17 + 0.5), false},
                      FilterCase{"end before start", [](CustomFilter& f) {
                                     f.date_on = true;
                                     f.date_from = may17 + 5;
                                     f.date_to = may17;
                                 },
                                 dated(may17 + 2, 1), false}));

// The limit of 999999 KB is 1023998976 bytes, while 5 << 32 is 21474836480 bytes, so both cases
// fail unless sizes are compared as 64-bit values; a zero-byte file fails both "at least 0" and
// "at most 0".
INSTANTIATE_TEST_SUITE_P(
    Size, PassesFilter,
    ::testing::Values(FilterCase{"at least 100: more", size_bound(0, 100), file("a", "C:\\", 102401), true},
                      FilterCase{"at least 100: exactly", size_bound(0, 100), file("a", "C:\\", 102400), false},
                      FilterCase{"at least 100: less", size_bound(0, 100), file("a", "C:\\", 102399), false},
                      FilterCase{"at most 100: less", size_bound(1, 100), file("a", "C:\\", 102399), true},
                      FilterCase{"at most 100: exactly", size_bound(1, 100), file("a", "C:\\", 102400), false},
                      FilterCase{"at most 100: more", size_bound(1, 100), file("a", "C:\\", 102401), false},
                      FilterCase{"at least 0: empty file", size_bound(0, 0), file("a", "C:\\", 0), false},
                      FilterCase{"at least 0: one byte", size_bound(0, 0), file("a", "C:\\", 1), true},
                      FilterCase{"at most 0: empty file", size_bound(1, 0), file("a", "C:\\", 0), false},
                      FilterCase{"at most 999999 Kb: above 4 GiB", size_bound(1, 999999),
                                 file("a", "C:\\", int64_t{5} << 32), false},
                      FilterCase{"at least 999999 Kb: above 4 GiB", size_bound(0, 999999),
                                 file("a", "C:\\", int64_t{5} << 32), true}));

// Only grade 0 counts as overwritten; the negative grades for error, compressed and encrypted
// stay. "temp" hides a file whether it appears in the name or the path, while "tmp" hides it only
// when it appears in the name, and near misses such as "t_m_p" or "tem" stay.
INSTANTIATE_TEST_SUITE_P(
    Hide, PassesFilter,
    ::testing::Values(FilterCase{"grade 0 hidden", hide_over, file("a", "C:\\", 1, 0), false},
                      FilterCase{"grade 1 stays", hide_over, file("a", "C:\\", 1, 1), true},
                      FilterCase{"error stays", hide_over, file("a", "C:\\", 1, -1), true},
                      FilterCase{"compressed stays", hide_over, file("a", "C:\\", 1, -2), true},
                      FilterCase{"encrypted stays", hide_over, file("a", "C:\\", 1, -3), true},
                      FilterCase{"grade 0 without the option", [](CustomFilter&) {}, file("a", "C:\\", 1, 0), true},
                      FilterCase{"ATTEMPT.TXT", hide_temp, file("ATTEMPT.TXT"), false},
                      FilterCase{"mytemp.doc", hide_temp, file("mytemp.doc"), false},
                      FilterCase{"under C:\\Templates\\", hide_temp, file("a.doc", "C:\\Templates\\"), false},
                      FilterCase{"under C:\\Windows\\Temp\\", hide_temp, file("a.doc", "C:\\Windows\\Temp\\"), false},
                      FilterCase{"cache.tmp", hide_temp, file("cache.tmp"), false},
                      FilterCase{"under C:\\Tmp\\", hide_temp, file("a.doc", "C:\\Tmp\\"), true},
                      FilterCase{"T_M_P is no TMP", hide_temp, file("t_m_p.doc"), true},
                      FilterCase{"TEM alone", hide_temp, file("item.doc", "C:\\tem\\"), true}));

// The AppState overload combines the active tests with AND: the 1000-byte file fails the size test
// against 1024, grade 0 fails the overwritten test, and "letter" fails the name test.
TEST(PassesFilter, AllActiveTestsMustPass)
{
    AppState app;
    app.custom_filter.name_on = true;
    app.custom_filter.name_text = "rep";
    app.custom_filter.size_on = true;
    app.custom_filter.size_kind = 0;
    app.custom_filter.size_limit = 1024;
    app.custom_filter.hide_overwritten = true;
    EXPECT_TRUE(passes_filter(app, file("report", "C:\\", 2000, 50)));
    EXPECT_FALSE(passes_filter(app, file("report", "C:\\", 1000, 50)));
    EXPECT_FALSE(passes_filter(app, file("report", "C:\\", 2000, 0)));
    EXPECT_FALSE(passes_filter(app, file("letter", "C:\\", 2000, 50)));
}

// Two drives with a folder of the same key on each, a removed record, and
// files of three groups.
class Views : public ::testing::Test {
protected:
    // The comments give each record's index in app.found.files, which is what visible_rows holds.
    // Key 5 is the root of each drive. Types are assigned before record 4 is removed; in the
    // expectations 42 is the text type, 30 the doc type and 9 the jpg type.
    void SetUp() override
    {
        add('c', 5, "root1.txt");     // 0
        add('c', 7, "in7.doc");       // 1
        add('d', 7, "d7.txt");        // 2
        add('c', 5, "root2.doc");     // 3
        add('c', 7, "gone.txt");      // 4, wiped below
        add('d', 5, "droot.jpg");     // 5
        add('c', 7, "in7.txt", 0);    // 6, overwritten
        FileTypeTable types;
        classify_found_files(app, types);
        remove_found_file(app.found, app.found.files[4]);
    }
    // The drive letter is upper-cased by subtracting 32, so 'c' gives the path "C:\\"; this holds
    // only for lower-case ASCII letters.
    void add(char letter, uint32_t parent, const char* name, int8_t grade = 100)
    {
        FoundFile f = file(name, std::string(1, static_cast<char>(letter - 32)) + ":\\");
        f.drive_letter = letter;
        f.parent_key = parent;
        f.grade = grade;
        append_found_file(app.found, f);
    }
    // Changes the view and returns a copy of its rows, so later calls do not alter an earlier
    // result.
    std::vector<int32_t> rows(uint32_t key, char letter, uint16_t type)
    {
        set_folder_filter(app, key, letter, type);
        return app.visible_rows;
    }
    AppState app;
};

TEST_F(Views, EachViewListsItsRecordsInListOrder)
{
    using R = std::vector<int32_t>;
    // Key 0 means no folder view, so all six remaining records show; with key 0 the letter is
    // ignored, and with a folder key the type is ignored.
    EXPECT_EQ(rows(0, 0, 0), (R{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(rows(5, 'c', 0), (R{0, 3}));         // drive c's root folder only
    EXPECT_EQ(rows(7, 'c', 0), (R{1, 6}));         // the wiped file never shows
    EXPECT_EQ(rows(7, 'd', 0), (R{2}));            // same key, other drive
    EXPECT_EQ(rows(7, 'C', 0), (R{}));             // letters are kept lower case
    EXPECT_EQ(rows(0, 0, 42), (R{0, 2, 6}));       // text files of both drives
    EXPECT_EQ(rows(0, 'd', 42), (R{0, 2, 6}));     // no folder: the letter is not used
    EXPECT_EQ(rows(7, 'c', 9), (R{1, 6}));         // a folder: the type is not used
    EXPECT_EQ(rows(0, 0, 9), (R{5}));
    EXPECT_EQ(rows(0, 0, 30), (R{1, 3}));
    EXPECT_EQ(rows(9, 'c', 0), (R{}));
}

TEST_F(Views, FilterAppliesOnTopOfTheViewAndTheViewIsKept)
{
    // The view is stored in the three view fields, and a later filter dialog keeps them. Hiding
    // overwritten files then drops record 6 from that folder's {1, 6}.
    set_folder_filter(app, 7, 'c', 0);
    EXPECT_EQ(app.view_folder_key, 7);
    EXPECT_EQ(app.view_drive_letter, 'c');
    EXPECT_EQ(app.view_type_id, 0);

    FilterDialogState d = initial_filter_dialog();
    d.overwritten_checked = true;
    EXPECT_EQ(apply_filter_dialog(app, d), "Filter ON");
    EXPECT_EQ(app.visible_rows, (std::vector<int32_t>{1}));
    EXPECT_EQ(app.view_folder_key, 7);

    // Changing the view keeps the filter on, so record 6 stays out of the text files until the
    // filter is switched off.
    set_folder_filter(app, 0, 0, 42);
    EXPECT_EQ(app.visible_rows, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(app.view_type_id, 42);
    EXPECT_EQ(app.view_folder_key, 0);

    EXPECT_EQ(apply_filter_dialog(app, initial_filter_dialog()), "Filter OFF");
    EXPECT_EQ(app.visible_rows, (std::vector<int32_t>{0, 2, 6}));
}

TEST_F(Views, FilesPanelCountsFoundAndNotWipedWhateverTheView)
{
    // The count is 7 added minus the 1 wiped, taken from the whole list, not from the current
    // view; removing two more records gives 4.
    set_folder_filter(app, 7, 'd', 0);
    EXPECT_EQ(files_panel_text(app), "Files: 6");
    remove_found_file(app.found, app.found.files[0]);
    remove_found_file(app.found, app.found.files[1]);
    refresh_view(app);
    EXPECT_EQ(files_panel_text(app), "Files: 4");
    set_folder_filter(app, 0, 0, 0);
    EXPECT_EQ(app.visible_rows, (std::vector<int32_t>{2, 3, 5, 6}));
}

TEST_F(Views, StaleCountNeverIndexesPastTheBlock)
{
    // found_count is bounded by the records actually held: 1000 lists only the 6 present, and a
    // negative count lists none.
    app.found.found_count = 1000;
    EXPECT_EQ(set_folder_filter(app, 0, 0, 0), 6);
    app.found.found_count = -3;
    EXPECT_EQ(set_folder_filter(app, 0, 0, 0), 0);
}

TEST(VisibleRows, AFolderWithMoreThan5000FilesListsThemAll)
{
    AppState app;
    // Indices 0, 3, ..., 12000 get key 9, which is 12000 / 3 + 1 = 4001 files, all listed in order
    // with none cut off.
    for (int i = 0; i < 12001; ++i) {
        FoundFile f = file("f" + std::to_string(i));
        f.parent_key = (i % 3 == 0) ? 9 : 5;
        append_found_file(app.found, f);
    }
    EXPECT_EQ(set_folder_filter(app, 9, 'c', 0), 4001);
    EXPECT_EQ(app.visible_rows.front(), 0);
    EXPECT_EQ(app.visible_rows.back(), 12000);
    for (std::size_t k = 1; k < app.visible_rows.size(); ++k)
        ASSERT_EQ(app.visible_rows[k] - app.visible_rows[k - 1], 3);
}

TEST(FilterDialog, SetStoresWhatTheControlsShow)
{
    // Both dialog dates start at day 39259.
    FilterDialogState d = initial_filter_dialog();
    EXPECT_EQ(d.from_date, 39259);   // 26 June 2007
    EXPECT_EQ(d.to_date, 39259);
    EXPECT_FALSE(d.name_checked || d.date_checked || d.size_checked || d.overwritten_checked || d.temporary_checked);

    d.name_checked = true;
    d.name_text = " Rep ";
    d.date_checked = true;
    d.date_item = 1;
    d.from_date = may17 + 0.7;
    d.to_date = may17 + 2.3;
    d.size_checked = true;
    d.size_item = 1;
    d.size_value = 100;
    // The from-date is cut to its midnight (may17 + 0.7 gives may17), and the to-date becomes its
    // own midnight plus 0.99999999 (may17 + 2.3 gives may17 + 2.99999999). KB are multiplied by
    // 1024 with no clamp, so a negative value stays negative, and the name text is not trimmed.
    CustomFilter f = filter_from_dialog(d);
    EXPECT_TRUE(f.name_on);
    EXPECT_EQ(f.name_text, " Rep ");   // as typed
    EXPECT_TRUE(f.date_on);
    EXPECT_EQ(f.date_kind, 1);
    EXPECT_EQ(f.date_from, may17);
    EXPECT_DOUBLE_EQ(f.date_to, may17 + 2 + 0.99999999);
    EXPECT_TRUE(f.size_on);
    EXPECT_EQ(f.size_kind, 1);
    EXPECT_EQ(f.size_limit, 102400);

    d.size_value = 999999;
    EXPECT_EQ(filter_from_dialog(d).size_limit, int64_t{999999} * 1024);
    d.size_value = -99999;
    EXPECT_EQ(filter_from_dialog(d).size_limit, int64_t{-99999} * 1024);
}

TEST(FilterDialog, DayCountsOfDates)
{
    // Counting from 1899-12-30: two days reach 1900-01-01, then 31 + 28 more reach 1 March at 61,
    // so 1900 is not given a 29 February; the count runs from year 1 to year 9999.
    EXPECT_EQ(day_count_of(1899, 12, 30), 0);
    EXPECT_EQ(day_count_of(1899, 12, 29), -1);
    EXPECT_EQ(day_count_of(1900, 3, 1), 61);
    EXPECT_EQ(day_count_of(2008, 5, 17), 39585);
    EXPECT_EQ(day_count_of(1, 1, 1), -693593);
    EXPECT_EQ(day_count_of(9999, 12, 31), 2958465);
}

struct PanelCase {
    const char* what;
    std::function<void(CustomFilter&)> set;
    bool on;
};

// Any of the five switches turns the filter on, and the panel text follows filter_is_on; name text
// without its switch leaves it off.
TEST(FilterPanel, AnyOfTheFiveSettingsTurnsItOn)
{
    const PanelCase cases[] = {
        {"nothing", [](CustomFilter&) {}, false},
        {"name", [](CustomFilter& f) { f.name_on = true; }, true},
        {"date", [](CustomFilter& f) { f.date_on = true; }, true},
        {"size", [](CustomFilter& f) { f.size_on = true; }, true},
        {"hide overwritten", [](CustomFilter& f) { f.hide_overwritten = true; }, true},
        {"hide temporary", [](CustomFilter& f) { f.hide_temporary = true; }, true},
        {"text without switch", [](CustomFilter& f) { f.name_text = "x"; }, false},
    };
    for (const PanelCase& c : cases) {
        CustomFilter f;
        c.set(f);
        EXPECT_EQ(filter_is_on(f), c.on) << c.what;
        EXPECT_EQ(filter_panel_text(f, english_base), c.on ? "Filter ON" : "Filter OFF") << c.what;
    }
}

} // namespace
} // namespace fw
