// The file list: row texts, check marks and their total, the selection
// commands, and the seven sort orders with the fixed order of equal keys.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "model/app_state.h"
#include "operations/file_operations.h"
#include "model/file_list.h"
#include "model/filter_state.h"
#include "model/partition_sort.h"

namespace fw {
namespace {

// Every file built here shares path "C:\\" and parent_key 5, so records differ only in name, size
// and grade unless a test sets more fields afterwards.
FoundFile file(std::string name, int64_t size = 0, int8_t grade = 100)
{
    FoundFile f;
    f.name = std::move(name);
    f.path = "C:\\";
    f.size = size;
    f.grade = grade;
    f.parent_key = 5;
    return f;
}

// Reads names in the storage order of app.found.files; the sort tests use it because sort_files
// rearranges that vector itself, as their expected lists show.
std::vector<std::string> names(const AppState& app)
{
    std::vector<std::string> v;
    for (const FoundFile& f : app.found.files)
        v.push_back(f.name);
    return v;
}

TEST(GradeText, EveryBandAndItsEdges)
{
    // The bands are -3, -2 and -1 with their own words, then 0, 1..33, 34..66, 67..99 and exactly
    // 100. Each band is probed at both ends, and anything below -3 or above 100 gives an empty
    // text.
    const std::pair<int, const char*> cases[] = {
        {-128, ""}, {-4, ""},    {-3, "Encrypted"}, {-2, "Compressed"}, {-1, "Error"}, {0, "Overwritten"},
        {1, "Bad"}, {33, "Bad"}, {34, "Middle"},    {66, "Middle"},     {67, "Good"},  {99, "Good"},
        {100, "Very Good"},      {101, ""},         {127, ""},
    };
    // Every value in the table fits in int8_t, so the cast keeps it; the grade is streamed on
    // failure to name the case.
    for (const auto& [g, text] : cases)
        EXPECT_EQ(grade_text(static_cast<int8_t>(g), english_base), text) << g;
}

// Dates are day numbers whose fraction is the time of day, with day 0 at 1899-12-30. The time is
// rounded to the millisecond and then cut to the minute: 59.4 s past 14:03 stays 14:03, while
// 59.9996 s rounds to a full 60 s and shows 14:04. Day 60 gives 1900-02-28, so no 29 February 1900
// is counted. Days before 0001-01-01 or after 9999-12-31, NaN and infinity all give an empty text.
TEST(ListDateText, FormatsRoundsAndRefusesWhatIsNoDate)
{
    const double may17 = 39585;   // 2008-05-17
    // One minute as a fraction of a day; the cases add hours and minutes to a whole day number as
    // multiples of it.
    const double minute = 1.0 / 1440;
    struct Case {
        double date;
        const char* sep;
        const char* text;
    } cases[] = {
        {may17 + 14 * 60 * minute + 3 * minute, ":", "2008-05-17 14:03"},
        {may17 + 14 * 60 * minute + 3 * minute, ".", "2008-05-17 14.03"},
        {may17 + (14 * 3600 + 3 * 60 + 59.4) / 86400.0, ":", "2008-05-17 14:03"},     // minutes are cut
        {may17 + (14 * 3600 + 3 * 60 + 59.9996) / 86400.0, ":", "2008-05-17 14:04"},  // after rounding to the ms
        {may17 + (86400 - 0.0002) / 86400.0, ":", "2008-05-18 00:00"},                // rounding reaches the next day
        {0, ":", "1899-12-30 00:00"},
        {-1.25, ":", "1899-12-29 06:00"},   // before the epoch the fraction is still the time of day
        {39507.5, ":", "2008-02-29 12:00"},
        {60, ":", "1900-02-28 00:00"},
        {-693593, ":", "0001-01-01 00:00"},
        {2958465.5, ":", "9999-12-31 12:00"},
        {2958466, ":", ""},
        {-693595, ":", ""},
        {1e300, ":", ""},
        {std::numeric_limits<double>::quiet_NaN(), ":", ""},
        {std::numeric_limits<double>::infinity(), ":", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list_date_text(c.date, c.sep), c.text) << c.date;
}

// Row 0 of the view maps through visible_rows to record 1, so record 0 never appears. With "." as
// separator, created 39585.5 shows 12.00 and modified 39586.75 shows 18.00 a day later; list_cell
// uses a default style whose separator is ":", as the check on column 4 shows.
TEST(ListRows, SixTextsAndTheEmptySeventh)
{
    AppState app;
    FoundFile f = file("report.doc", 2048, 50);
    f.path = "C:\\a\\b\\";
    f.created = 39585 + 0.5;
    f.modified = 39586 + 0.75;
    append_found_file(app.found, file("hidden.txt"));
    append_found_file(app.found, f);
    // Only record 1 is in the view; record 0 stays stored but no row reaches it.
    app.visible_rows = {1};
    // Set on the record directly, so row.checked just reflects the field and no click is needed.
    app.found.files[1].checked = 1;

    ListTextStyle style;
    style.time_separator = ".";
    const ListRow row = list_row(app, 0, style);
    EXPECT_EQ(row.record, 1);
    EXPECT_EQ(row.checked, 1);
    const std::array<std::string, 7> want = {"report.doc", "C:\\a\\b\\", "Middle", size_text(2048, 0),
                                             "2008-05-17 12.00", "2008-05-18 18.00", ""};
    // Cells run name, path, status text, size text, created, modified, and a seventh that stays
    // empty here.
    EXPECT_EQ(row.cells, want);
    EXPECT_EQ(list_cell(app, 0, 2), "Middle");
    EXPECT_EQ(list_cell(app, 0, 4), "2008-05-17 12:00");

    // Rows and columns the list does not hold.
    EXPECT_EQ(list_row(app, 1).record, -1);
    // Negative rows and rows past the end of the view both give record -1.
    EXPECT_EQ(list_row(app, -1).record, -1);
    // Column 7 lies past the seven cells and row 3 past the one-row view; both give an empty text.
    EXPECT_EQ(list_cell(app, 0, 7), "");
    EXPECT_EQ(list_cell(app, 3, 0), "");
    app.visible_rows = {9};   // a stale index
    EXPECT_EQ(list_row(app, 0).record, -1);
}

// Sums the checked sizes from scratch, to compare with app.checked_total, which the commands keep;
// a difference means a mark changed without its size being counted.
int64_t recount(const AppState& app)
{
    int64_t s = 0;
    for (const FoundFile& f : app.found.files)
        if (f.checked)
            s += f.size;
    return s;
}

// One character per stored record, 'x' for checked and '.' for not, so "..x....." means only
// record 2 is checked.
std::string marks(const AppState& app)
{
    std::string s;
    for (const FoundFile& f : app.found.files)
        s += f.checked ? 'x' : '.';
    return s;
}

// Eight visible files of 100..800 bytes, right after a scan.
class Marks : public ::testing::Test {
protected:
    // File i gets 100 * (i + 1) bytes, so record 0 holds 100 and record 7 holds 800; the filter
    // call builds visible_rows so that row i shows record i, which every Marks test relies on.
    void SetUp() override
    {
        for (int i = 0; i < 8; ++i)
            append_found_file(app.found, file("f" + std::to_string(i), 100 * (i + 1)));
        set_folder_filter(app, 0, 0, 0);
    }
    AppState app;
};

// A plain click toggles one mark and sets the anchor; a Shift click gives every row between anchor
// and clicked row the clicked row's new value, then moves the anchor there. Here rows 2..5 become
// checked, 300+400+500+600 = 1800 bytes; the Shift click on checked row 3 unchecks rows 3..5,
// leaving 300.
TEST_F(Marks, ClickThenShiftClickDownAndBack)
{
    // Returns true because column 0 is the mark column and a mark changed.
    EXPECT_TRUE(click_check_mark(app, 2, 0, false));
    EXPECT_EQ(marks(app), "..x.....");
    EXPECT_EQ(app.shift_anchor, 2);

    click_check_mark(app, 5, 0, true);
    EXPECT_EQ(marks(app), "..xxxx..");
    EXPECT_EQ(app.shift_anchor, 5);
    EXPECT_EQ(app.checked_total, 300 + 400 + 500 + 600);

    click_check_mark(app, 3, 0, true);
    EXPECT_EQ(marks(app), "..x.....");
    EXPECT_EQ(app.shift_anchor, 3);
    EXPECT_EQ(app.checked_total, 300);
}

// With no anchor (-1) the range starts at row 0. Row 4 flips to checked, so rows 0..4 all take
// that value: 100+200+300+400+500 = 1500, with record 1 counted once although it was already
// checked.
TEST_F(Marks, ShiftClickWithoutAnchorRunsDownToRowZero)
{
    ASSERT_EQ(app.shift_anchor, -1);
    app.found.files[1].checked = 1;   // takes the new value like the others
    // Keeps the total consistent with the mark set by hand, since the assignment above goes around
    // the commands.
    app.checked_total = 200;
    click_check_mark(app, 4, 0, true);
    EXPECT_EQ(marks(app), "xxxxx...");
    EXPECT_EQ(app.checked_total, 1500);
    EXPECT_EQ(app.shift_anchor, 4);
}

// The range takes a single value from the clicked row, whatever marks the rows in between had
// before.
TEST_F(Marks, TheClickedRowDecidesTheValueOfTheRange)
{
    click_check_mark(app, 6, 0, false);
    click_check_mark(app, 2, 0, false);
    click_check_mark(app, 4, 0, false);   // anchor 4; marks ..x.x.x.
    ASSERT_EQ(marks(app), "..x.x.x.");
    click_check_mark(app, 7, 0, true);    // row 7 becomes checked, 7 down to 4 follow
    EXPECT_EQ(marks(app), "..x.xxxx");
    click_check_mark(app, 2, 0, true);    // row 2 becomes unchecked, 2 up to 7 follow
    EXPECT_EQ(marks(app), "........");
    EXPECT_EQ(app.checked_total, 0);
}

// Only column 0 changes marks; a click anywhere else returns false.
TEST_F(Marks, OtherColumnsChangeNoMark)
{
    click_check_mark(app, 1, 0, false);
    EXPECT_FALSE(click_check_mark(app, 3, 3, false));   // the Size cell
    EXPECT_EQ(marks(app), ".x......");
    // A plain click on another column leaves the anchor where it was.
    EXPECT_EQ(app.shift_anchor, 1);
    EXPECT_FALSE(click_check_mark(app, 5, 2, true));    // Shift on another column moves the anchor only
    EXPECT_EQ(marks(app), ".x......");
    EXPECT_EQ(app.shift_anchor, 5);
}

// Rows -1, 8 and 1000 lie outside the eight-row view; with or without Shift they return false,
// leave the anchor at 1 and change no mark.
TEST_F(Marks, ClicksOffTheListChangeNothing)
{
    click_check_mark(app, 1, 0, false);
    for (int32_t row : {-1, 8, 1000})
        for (bool shift : {false, true}) {
            EXPECT_FALSE(click_check_mark(app, row, 0, shift));
            EXPECT_EQ(app.shift_anchor, 1);
        }
    EXPECT_EQ(marks(app), ".x......");
}

// The anchor 7 outlives the narrower view; the Shift range from 7 down to 1 covers only rows that
// still exist, so rows 1..3 get checked and record 7 keeps the mark from the first click, for a
// total of 200+300+400+800.
TEST_F(Marks, AnchorBeyondANarrowerViewIsSkipped)
{
    click_check_mark(app, 7, 0, false);   // anchor 7
    app.custom_filter.size_on = true;
    app.custom_filter.size_kind = 1;
    app.custom_filter.size_limit = 450;   // rows 0..3 = files 0..3
    refresh_view(app);
    ASSERT_EQ(app.visible_rows.size(), 4u);
    click_check_mark(app, 1, 0, true);
    EXPECT_EQ(marks(app), ".xxx...x");
    EXPECT_EQ(app.checked_total, recount(app));
}

// visible_rows is set by hand, so row 0 is record 6, row 1 record 3 and row 2 record 0. The Shift
// range over rows 0..2 checks records 6, 3 and 0; toggling row 1 then clears record 3, and row 3,
// outside the view, returns false.
TEST_F(Marks, RowsMapThroughTheView)
{
    set_folder_filter(app, 0, 0, 0);
    app.visible_rows = {6, 3, 0};   // a view showing three records
    click_check_mark(app, 0, 0, false);
    click_check_mark(app, 2, 0, true);
    EXPECT_EQ(marks(app), "x..x..x.");
    EXPECT_TRUE(toggle_row(app, 1));
    EXPECT_EQ(marks(app), "x.....x.");
    EXPECT_FALSE(toggle_row(app, 3));
    EXPECT_EQ(app.checked_total, 100 + 700);
}

// Rows 1 and 3 point at records 99 and -4, which do not exist. A Shift click on row 3 does
// nothing, not even move the anchor, and the range over rows 0..2 skips row 1; the total still
// matches recount after select all and reverse.
TEST_F(Marks, StaleRowsInARangeAreSkipped)
{
    app.visible_rows = {0, 99, 2, -4};
    click_check_mark(app, 0, 0, false);
    click_check_mark(app, 3, 0, true);    // a row whose record is gone: nothing
    EXPECT_EQ(app.shift_anchor, 0);
    click_check_mark(app, 2, 0, true);    // row 1 points nowhere and is skipped
    EXPECT_EQ(marks(app), "x.x.....");
    select_all_files(app);
    reverse_selection(app);
    EXPECT_EQ(app.checked_total, recount(app));
}

// Selection commands act only on visible rows. Records 1 and 3 are checked first (200+4000), then
// the temporary file is hidden. Select all adds 100 and 300 for 4600; unselect all clears the
// three visible rows and leaves 4000; after record 1 is checked again, reversing leaves records 0
// and 2 plus the hidden one, 100+300+4000 = 4400, and two more reversals return to that state.
TEST(SelectionCommands, VisibleRowsOnlyAndTheTotal)
{
    AppState app;
    append_found_file(app.found, file("a", 100));
    append_found_file(app.found, file("b", 200));
    append_found_file(app.found, file("c", 300));
    append_found_file(app.found, file("hidden.tmp", 4000));
    set_folder_filter(app, 0, 0, 0);
    click_check_mark(app, 1, 0, false);
    click_check_mark(app, 3, 0, false);
    app.custom_filter.hide_temporary = true;
    refresh_view(app);
    ASSERT_EQ(app.visible_rows.size(), 3u);
    ASSERT_EQ(app.checked_total, 4200);

    select_all_files(app);
    EXPECT_EQ(app.checked_total, 4600);
    EXPECT_EQ(marks(app), "xxxx");

    unselect_all_files(app);
    EXPECT_EQ(marks(app), "...x");   // the hidden file keeps its mark and still counts
    EXPECT_EQ(app.checked_total, 4000);

    click_check_mark(app, 1, 0, false);
    reverse_selection(app);
    EXPECT_EQ(marks(app), "x.xx");
    EXPECT_EQ(app.checked_total, 4400);
    reverse_selection(app);
    reverse_selection(app);
    EXPECT_EQ(marks(app), "x.xx");
    EXPECT_EQ(app.checked_total, 4400);
}

// The label appears only while checked_total is above zero, and shows the total in bold.
TEST(TotalSizeLabel, ShownOnlyAboveZero)
{
    AppState app;
    append_found_file(app.found, file("a", 100));
    append_found_file(app.found, file("b", 200));
    append_found_file(app.found, file("c", 300));
    set_folder_filter(app, 0, 0, 0);
    EXPECT_FALSE(total_size_visible(app));
    EXPECT_EQ(total_size_label(app), "");
    click_check_mark(app, 1, 0, false);
    select_all_files(app);
    EXPECT_TRUE(total_size_visible(app));
    EXPECT_EQ(total_size_label(app), "Total file size:  <b>600 b</b>");
    unselect_all_files(app);
    EXPECT_FALSE(total_size_visible(app));

    // An empty file checked alone leaves the label hidden.
    append_found_file(app.found, file("empty", 0));
    // Rebuilds the view so the newly appended record gets row 3.
    set_folder_filter(app, 0, 0, 0);
    click_check_mark(app, 3, 0, false);
    EXPECT_EQ(app.found.files[3].checked, 1);
    EXPECT_FALSE(total_size_visible(app));
}

// Sixty files with random sizes under 100000; every fourth name ends in .tmp, so toggling
// hide_temporary changes the view during the run. After each of 3000 random commands the running
// total must equal recount.
TEST(CheckedTotal, StaysTheSumOfCheckedSizesThroughAnyMix)
{
    AppState app;
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i)
        append_found_file(app.found, file("f" + std::to_string(i) + (i % 4 == 0 ? ".tmp" : ".txt"), rng() % 100000));
    set_folder_filter(app, 0, 0, 0);
    for (int step = 0; step < 3000; ++step) {
        const int32_t rows = static_cast<int32_t>(app.visible_rows.size());
        // Draws rows from -2 up to two past the last row, so clicks off the view are mixed in;
        // rows + 4 is at least 4 even when the view is empty.
        const int32_t row = static_cast<int32_t>(rng() % (rows + 4)) - 2;
        switch (rng() % 9) {
        // Plain clicks land on columns 0..2 and Shift clicks on 0..1, so both the mark column and
        // other columns are exercised.
        case 0: case 1: case 2: click_check_mark(app, row, static_cast<int32_t>(rng() % 3), false); break;
        case 3: case 4: click_check_mark(app, row, static_cast<int32_t>(rng() % 2), true); break;
        case 5: toggle_row(app, row); break;
        // Both commands take only the state, so the conditional picks one of two functions of the
        // same type and calls it.
        case 6: (rng() % 2 ? reverse_selection : select_all_files)(app); break;
        case 7: unselect_all_files(app); break;
        case 8:
            app.custom_filter.hide_temporary = !app.custom_filter.hide_temporary;
            refresh_view(app);
            break;
        }
        ASSERT_EQ(app.checked_total, recount(app)) << "step " << step;
    }
}

// The two maximal sizes together exceed what int64_t holds. After all three are checked and the
// two large ones unchecked again, the total must come back to exactly 10.
TEST(CheckedTotal, AbsurdSizesDoNotOverflow)
{
    AppState app;
    append_found_file(app.found, file("a", std::numeric_limits<int64_t>::max()));
    append_found_file(app.found, file("b", std::numeric_limits<int64_t>::max()));
    append_found_file(app.found, file("c", 10));
    set_folder_filter(app, 0, 0, 0);
    select_all_files(app);
    click_check_mark(app, 0, 0, false);
    click_check_mark(app, 1, 0, false);
    EXPECT_EQ(app.checked_total, 10);
}

// Sorting: expected orders of equal keys follow the partition steps by hand.
struct SortCase {
    const char* what;
    // Sort kinds as these cases use them: 0 record number, 1 filename, 2 path, 3 status, 4 size, 5
    // created, 6 modified; 7 and -1 leave the order as it is.
    int kind;
    std::vector<FoundFile> in;
    // Expected names in storage order after the sort.
    std::vector<std::string> out;
};

// Test names show the case, not its bytes.
void PrintTo(const SortCase& c, std::ostream* os)
{
    *os << c.what;
}

FoundFile sized(const char* n, int64_t s)
{
    return file(n, s);
}
FoundFile graded(const char* n, int8_t g)
{
    return file(n, 0, g);
}
// record_no is stored unsigned; the record-number case reads it as a signed 32-bit value.
FoundFile numbered(const char* n, uint32_t r)
{
    FoundFile f = file(n);
    f.record_no = r;
    return f;
}
FoundFile pathed(const char* n, const char* p)
{
    FoundFile f = file(n);
    f.path = p;
    return f;
}
// Modified is the negative of created, so sorting by modified, newest first, gives the reverse of
// the created order.
FoundFile created_at(const char* n, double c)
{
    FoundFile f = file(n);
    f.created = c;
    f.modified = -c;
    return f;
}

// Ids on FAT and exFAT are places of entries, not the order of the scan:
// the unsorted order is the scan's there, and the record number elsewhere.
TEST(SortFiles, UnsortedOrderIsTheScansOnFatAndExfat)
{
    // On FAT32 and exFAT the kind-0 order follows scan_order, so the scan order comes back; on
    // NTFS it follows record_no, 20, 400, 900, giving second, third, first.
    for (const char* fs : {"FAT32", "exFAT", "NTFS"}) {
        AppState app;
        int32_t order = 0;
        for (auto [n, r] : {std::pair{"first", 900u}, std::pair{"second", 20u}, std::pair{"third", 400u}}) {
            FoundFile f = numbered(n, r);
            f.fs_name = fs;
            // Append order is the scan order here: 0, 1, 2.
            f.scan_order = order++;
            append_found_file(app.found, f);
        }
        // Sorting by path first, where every path is equal, makes the final order the kind-0
        // sort's own result whatever the path sort left.
        sort_files(app, 2);
        sort_files(app, 0);
        const std::vector<std::string> want = std::string(fs) == "NTFS"
                                                  ? std::vector<std::string>{"second", "third", "first"}
                                                  : std::vector<std::string>{"first", "second", "third"};
        EXPECT_EQ(names(app), want) << fs;
    }
}

class SortOrders : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortOrders, Order)
{
    // Records are appended in the order given, and the expected order of equal keys depends on
    // that starting order.
    const SortCase& c = GetParam();
    AppState app;
    for (const FoundFile& f : c.in)
        append_found_file(app.found, f);
    sort_files(app, c.kind);
    EXPECT_EQ(names(app), c.out) << c.what;
    // Sorting again by the same kind gives the same order.
    sort_files(app, c.kind);
    EXPECT_EQ(names(app), c.out) << c.what << " (again)";
}

// Equal keys take the order the partition leaves. For {a 5, b 0, c 5} by size, descending: the
// pivot is the middle b; the left scan passes a and stops on b, the right scan stops on c, they
// swap to a, c, b; the left part a, c then has pivot a, both scans stop at once and swap, giving
// c, a, b. Filenames compare without case, a prefix first; record numbers compare as signed 32
// bits, so 0x80000000 comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortOrders,
    ::testing::Values(
        SortCase{"size: two 5-byte files first", 4, {sized("a", 5), sized("b", 0), sized("c", 5)}, {"c", "a", "b"}},
        SortCase{"size: from 0, 5, 5", 4, {sized("b", 0), sized("a", 5), sized("c", 5)}, {"c", "a", "b"}},
        SortCase{"size: five equal keys and a smaller one",
                 4,
                 {sized("a", 7), sized("b", 7), sized("c", 7), sized("x", 1), sized("d", 7), sized("e", 7)},
                 {"d", "e", "c", "a", "b", "x"}},
        SortCase{"size: already in order, equal keys stay", 4,
                 {sized("a", 7), sized("b", 7), sized("c", 7), sized("d", 5)}, {"a", "b", "c", "d"}},
        SortCase{"size: above 4 GiB", 4, {sized("s", 1), sized("l", int64_t{1} << 33), sized("m", 1 << 20)},
                 {"l", "m", "s"}},
        SortCase{"status: 100 before 0 before -3",
                 3,
                 {graded("o", 0), graded("enc", -3), graded("vg", 100), graded("m", 50), graded("o2", 0)},
                 {"vg", "m", "o2", "o", "enc"}},
        SortCase{"filename: A.txt and a.txt are equal", 1,
                 {file("b.txt"), file("A.txt"), file("a.txt")}, {"a.txt", "A.txt", "b.txt"}},
        SortCase{"filename: equal keys keep the scheme's order", 1,
                 {file("a.txt"), file("b.txt"), file("A.txt")}, {"A.txt", "a.txt", "b.txt"}},
        SortCase{"filename: bytes beyond ASCII order by value", 1,
                 {file("\xC3\xA9.txt"), file("z.txt"), file("E.txt"), file("_x"), file("\xC3\xA9" "2")},
                 {"E.txt", "z.txt", "_x", "\xC3\xA9.txt", "\xC3\xA9" "2"}},
        SortCase{"filename: a prefix comes first", 1, {file("abc"), file("ab"), file("abd"), file("a")},
                 {"a", "ab", "abc", "abd"}},
        SortCase{"filename: differences past the eighth byte", 1,
                 {file("abcdefgh2"), file("ABCDEFGH1"), file("abcdefgh"), file("abcdefg"), file("abcdefgh\xC3\xA9"),
                  file("abcdefghZ")},
                 {"abcdefg", "abcdefgh", "ABCDEFGH1", "abcdefgh2", "abcdefghZ", "abcdefgh\xC3\xA9"}},
        SortCase{"filename: differences at and past the sixteenth byte", 1,
                 {file("abcdefghijklmnop2"), file("ABCDEFGHIJKLMNOP1"), file("abcdefghijklmnop"),
                  file(std::string("abcdefghijklmnop\0", 17)), file("abcdefghijklmno"),
                  file(std::string("abcdefghijklmno\0", 16)), file("abcdefghijklmnop\xC3\xA9"),
                  file("abcdefghijklmnopZ")},
                 {"abcdefghijklmno", std::string("abcdefghijklmno\0", 16), "abcdefghijklmnop",
                  std::string("abcdefghijklmnop\0", 17), "ABCDEFGHIJKLMNOP1", "abcdefghijklmnop2", "abcdefghijklmnopZ",
                  "abcdefghijklmnop\xC3\xA9"}},
        SortCase{"filename: a zero byte inside a name", 1,
                 {file(std::string("ab\0c", 4)), file("ab"), file(std::string("ab\0", 3))},
                 {"ab", std::string("ab\0", 3), std::string("ab\0c", 4)}},
        SortCase{"path ascending", 2,
                 {pathed("1", "C:\\b\\"), pathed("2", "C:\\A\\"), pathed("3", "D:\\"), pathed("4", "C:\\")},
                 {"4", "2", "1", "3"}},
        SortCase{"record number as signed 32 bits",
                 0,
                 {numbered("a", 3), numbered("neg", 0x80000000u), numbered("b", 1), numbered("c", 3), numbered("d", 2)},
                 {"neg", "b", "d", "c", "a"}},
        SortCase{"created: newest first", 5,
                 {created_at("old", 100), created_at("new", 300.5), created_at("mid", 300.25)},
                 {"new", "mid", "old"}},
        SortCase{"modified: newest first", 6,
                 {created_at("old", 100), created_at("new", 300.5), created_at("mid", 300.25)},
                 {"old", "mid", "new"}},
        SortCase{"kind 7 sorts nothing", 7, {sized("a", 1), sized("b", 2)}, {"a", "b"}},
        SortCase{"kind -1 sorts nothing", -1, {sized("a", 1), sized("b", 2)}, {"a", "b"}},
        SortCase{"one record", 4, {sized("a", 1)}, {"a"}},
        SortCase{"no record", 4, {}, {}}));

// The plain recursive form of the list's quicksort, to check that the form
// the program runs (explicit stack, smaller range first, deep ranges handed
// to a merge sort) leaves the same order on keys in an ordinary order.
void plain_scheme(std::vector<SortItem<int>>& a, int64_t l, int64_t r)
{
    // Hoare partition around the value of the middle element; keys equal to the pivot stop both
    // scans and get swapped, which decides where equal keys end up.
    int64_t i = l, j = r;
    // The pivot value is copied before any swap, so moving its element does not change what the
    // scans compare against.
    const int p = a[static_cast<std::size_t>((l + r) / 2)].key;
    do {
        while (a[static_cast<std::size_t>(i)].key < p)
            ++i;
        while (p < a[static_cast<std::size_t>(j)].key)
            --j;
        // Swaps even when i equals j, so both indices step past the meeting point and the loop
        // ends.
        if (i <= j)
            std::swap(a[static_cast<std::size_t>(i++)], a[static_cast<std::size_t>(j--)]);
    } while (i <= j);
    // Recurses into l..j and i..r; any element left between j and i already equals the pivot.
    if (l < j)
        plain_scheme(a, l, j);
    if (i < r)
        plain_scheme(a, i, r);
}

// Key ranges of 3, 50 and 100000 give heavy, moderate and almost no duplication among 30000 items;
// comparing the index field checks where each original item lands, not only the keys.
TEST(PartitionSort, SameOrderAsThePlainSchemeOnRandomKeys)
{
    std::mt19937 rng(21);
    for (int range : {3, 50, 100000}) {
        std::vector<SortItem<int>> a;
        for (int i = 0; i < 30000; ++i)
            a.push_back({static_cast<int>(rng() % static_cast<unsigned>(range)), i});
        std::vector<SortItem<int>> b = a;
        plain_scheme(a, 0, static_cast<int64_t>(a.size()) - 1);
        partition_sort(b, [](int x, int y) { return x < y; });
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(a[k].index, b[k].index) << "range " << range << " at " << k;
    }
}

TEST(PartitionSort, OrdersThatDefeatAMiddlePivotStillSort)
{
    // Two ascending runs (two drives' record numbers) and an organ pipe: the
    // middle pivot splits these badly; the result must still be in order and
    // hold every entry once.
    const int n = 200000;
    std::vector<std::vector<int>> inputs(2);
    for (int i = 0; i < n; ++i) {
        // Keys 0..99999, twice over.
        inputs[0].push_back(i % (n / 2));
        // Rises 0..99999, then falls from 100000 at i = n/2 down to 1 at the end.
        inputs[1].push_back(i < n / 2 ? i : n - i);
    }
    for (const auto& keys : inputs) {
        std::vector<SortItem<int>> items;
        for (int i = 0; i < n; ++i)
            items.push_back({keys[static_cast<std::size_t>(i)], i});
        partition_sort(items, [](int x, int y) { return x < y; });
        // Marks each original index once; a second sighting means an entry was duplicated.
        std::vector<bool> seen(n, false);
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (k) {
                ASSERT_LE(items[k - 1].key, items[k].key) << k;
            }
            ASSERT_FALSE(seen[static_cast<std::size_t>(items[k].index)]);
            seen[static_cast<std::size_t>(items[k].index)] = true;
        }
    }
}

// remove_found_file keeps the record in storage with an empty name, so it sorts first by filename,
// yet the rebuilt view lists only records 1..3 and row 0 shows "a".
TEST(SortFiles, RemovedRecordsAreSortedButNeverShown)
{
    AppState app;
    for (const char* n : {"d", "b", "x", "a"})
        append_found_file(app.found, file(n));
    // Removes record "x" (index 2) before the view is built.
    remove_found_file(app.found, app.found.files[2]);
    set_folder_filter(app, 0, 0, 0);
    ASSERT_TRUE(sort_command(app, sort_filename));
    EXPECT_EQ(names(app), (std::vector<std::string>{"", "a", "b", "d"}));
    EXPECT_EQ(app.visible_rows, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(list_cell(app, 0, 0), "a");
}

// Twenty thousand random records are checked after each of the seven kinds: neighbours must be in
// order, and the entry_offset values must still be 0..19999, each once.
TEST(SortFiles, LargeInputEndsSortedAndKeepsEveryRecord)
{
    AppState app;
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        FoundFile f = file("n" + std::to_string(rng() % 500), rng() % 50);
        // Full 32-bit values, so about half turn negative under the signed comparison of kind 0.
        f.record_no = rng();
        // Grades from -3 to 100.
        f.grade = static_cast<int8_t>(static_cast<int>(rng() % 104) - 3);
        f.created = (rng() % 1000) / 7.0;
        // The drive letter comes in either case, so path order must ignore case.
        f.path = (rng() % 2 ? "C:\\" : "c:\\") + std::to_string(rng() % 30) + "\\";
        f.entry_offset = static_cast<uint32_t>(i);   // identifies the record
        append_found_file(app.found, f);
    }
    // Folds ASCII letters to upper case; upper rather than lower matters because '_' lies between
    // 'Z' and 'a', and the filename cases expect "z.txt" before "_x".
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return s;
    };
    for (int kind = 0; kind <= 6; ++kind) {
        sort_files(app, kind);
        std::vector<uint32_t> ids;
        for (std::size_t i = 0; i < app.found.files.size(); ++i) {
            ids.push_back(app.found.files[i].entry_offset);
            if (i == 0)
                continue;
            const FoundFile& a = app.found.files[i - 1];
            const FoundFile& b = app.found.files[i];
            switch (kind) {
            // Kinds 0..2 ascend; kinds 3..6 descend.
            case 0: ASSERT_LE(static_cast<int32_t>(a.record_no), static_cast<int32_t>(b.record_no)); break;
            case 1: ASSERT_LE(upper(a.name), upper(b.name)); break;
            case 2: ASSERT_LE(upper(a.path), upper(b.path)); break;
            case 3: ASSERT_GE(a.grade, b.grade); break;
            case 4: ASSERT_GE(a.size, b.size); break;
            case 5: ASSERT_GE(a.created, b.created); break;
            case 6: ASSERT_GE(a.modified, b.modified); break;
            }
        }
        // Once sorted, each offset must equal its position, so no record was lost or duplicated.
        std::sort(ids.begin(), ids.end());
        for (uint32_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(ids[i], i) << "kind " << kind;
    }
}

// The folder filter keeps view folder 7 on drive c and the name filter drops d.doc; the sort must
// keep both filters, the mark on e.txt and its 10-byte total.
TEST(SortCommands, KeepViewFilterAndMarks)
{
    AppState app;
    const char* n[] = {"e.txt", "b.txt", "d.doc", "a.txt", "c.txt"};
    for (int i = 0; i < 5; ++i) {
        FoundFile f = file(n[i], 10 * (i + 1));
        f.parent_key = (i % 2 == 0) ? 7 : 5;   // e, d, c in folder 7
        append_found_file(app.found, f);
    }
    // Folder 7 holds e, d and c in that order, so row 0 is e.txt.
    set_folder_filter(app, 7, 'c', 0);
    click_check_mark(app, 0, 0, false);   // e.txt
    app.custom_filter.name_on = true;
    app.custom_filter.name_text = ".txt";
    refresh_view(app);

    // Returns true because the view has rows.
    ASSERT_TRUE(sort_command(app, sort_filename));
    EXPECT_EQ(app.view_folder_key, 7);
    std::vector<std::string> shown;
    for (int32_t i : app.visible_rows)
        shown.push_back(app.found.files[i].name);
    EXPECT_EQ(shown, (std::vector<std::string>{"c.txt", "e.txt"}));
    // After the sort c.txt is row 0, so the mark follows e.txt to row 1.
    EXPECT_EQ(list_row(app, 1).checked, 1);
    EXPECT_EQ(app.checked_total, 10);
}

// Header column c maps to sort kind c + 1 and box item c + 1 for columns 0..5.
TEST(SortCommands, HeaderClicksMapToKinds)
{
    AppState app;
    for (const char* p : {"C:\\b\\", "C:\\a\\", "C:\\c\\"}) {
        FoundFile f = file("x");
        f.path = p;
        append_found_file(app.found, f);
    }
    set_folder_filter(app, 0, 0, 0);
    for (int column = 0; column <= 5; ++column) {
        ColumnClick c = column_click(app, column);
        EXPECT_TRUE(c.done);
        EXPECT_EQ(c.kind, column + 1);
        EXPECT_EQ(c.box_item, column + 1);
    }
    // Column 1 is the path kind, which sorts ascending.
    column_click(app, 1);
    std::vector<std::string> paths;
    for (const FoundFile& f : app.found.files)
        paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\", "C:\\b\\", "C:\\c\\"}));
    // A second click on the same column gives the same order rather than reversing it.
    column_click(app, 1);
    std::vector<std::string> again;
    for (const FoundFile& f : app.found.files)
        again.push_back(f.path);
    EXPECT_EQ(again, paths);

    // The narrow last column: kind 7, nothing sorted, no item shown, list rebuilt.
    app.visible_rows.clear();
    app.visible_rows.push_back(0);
    // The view was cut to one row; this click rebuilds it to all three.
    ColumnClick last = column_click(app, 6);
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.kind, 7);
    EXPECT_EQ(last.box_item, -1);
    EXPECT_EQ(app.visible_rows.size(), 3u);
}

// With no visible rows neither sort_command nor column_click sorts, and storage keeps its order.
TEST(SortCommands, AnEmptyListIsNotSorted)
{
    AppState app;
    append_found_file(app.found, sized("a", 1));
    append_found_file(app.found, sized("b", 2));
    app.custom_filter.name_on = true;   // empty text: no row passes
    set_folder_filter(app, 0, 0, 0);
    ASSERT_TRUE(app.visible_rows.empty());
    EXPECT_FALSE(sort_command(app, sort_size));
    EXPECT_FALSE(column_click(app, 3).done);
    EXPECT_EQ(names(app), (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace fw
