// The file list: the texts of its rows, the check marks with their running
// total, the selection commands, and the seven sort orders. The list shows
// app.visible_rows (rebuilt by set_folder_filter); row r is the record
// found.files[visible_rows[r]].
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/app_state.h"
#include "model/lang_text.h"

namespace fw {

// Status text of a grade (read as signed 8 bits): -1 "Error", -2
// "Compressed", -3 "Encrypted", 0 "Overwritten", 1..33 "Bad", 34..66
// "Middle", 67..99 "Good", 100 "Very Good" (texts 43..50); any other value
// gives an empty text.
std::string grade_text(int8_t grade, int32_t lang_base = english_base);

// A date-time as the list shows it, "yyyy-mm-dd hh:nn" with the given time
// separator in place of the colon. The time is rounded to the millisecond
// before minutes are cut, as the day count's fraction is rarely exact. A value
// that is not a finite date of the years 1 to 9999 gives an empty text.
std::string list_date_text(double date, std::string_view time_separator = ":");

// How a row's texts are written on this machine.
struct ListTextStyle {
    std::string time_separator = ":";
    char decimal_separator = 0;   // 0: the locale's (size_text)
};

inline constexpr int list_column_count = 7;

// The texts of list row `row`: file name, path, status, size, created,
// modified, and the empty seventh column; plus the record it shows and its
// check state (the row's state image). `record` is -1 for a row the list does
// not hold.
struct ListRow {
    int32_t record = -1;
    uint8_t checked = 0;
    std::array<std::string, list_column_count> cells;
};
ListRow list_row(const AppState& app, int32_t row, const ListTextStyle& style = {});
// One cell of row `row`; empty for a row or column the list does not hold.
std::string list_cell(const AppState& app, int32_t row, int column, const ListTextStyle& style = {});

// The record that list row `row` shows, or nullptr.
const FoundFile* record_of_row(const AppState& app, int32_t row);
FoundFile* record_of_row(AppState& app, int32_t row);

// Sets a record's check mark and keeps app.checked_total equal to the sum of
// the sizes of the checked records. Returns whether the mark changed.
bool set_checked(AppState& app, FoundFile& file, uint8_t value);

// A click on cell (row, column) of the list.
//  - Without Shift: a click on the Filename cell (column 0) of a row the list
//    holds toggles that record and makes the row the anchor; any other click
//    changes nothing.
//  - With Shift: the rows from `row` to app.shift_anchor (from `row` down to
//    0 when there is no anchor), rows the list no longer holds skipped; on
//    column 0 row `row` toggles and every other row of the range takes its new
//    value; the row becomes the anchor whatever the column.
// A click that is not on a row the list holds changes nothing, the anchor
// included. Returns whether any check mark changed.
bool click_check_mark(AppState& app, int32_t row, int32_t column, bool shift);

// The space bar on the selected row: toggles its record. Returns whether a
// mark changed (false when no row the list holds is selected).
bool toggle_row(AppState& app, int32_t row);

// The list's pop-up commands, over the visible rows only; records the view
// hides keep their marks.
void select_all_files(AppState& app);
void unselect_all_files(AppState& app);
void reverse_selection(AppState& app);

// Whether the total-size label is shown, and its HTML text: text 91 "Total
// file size: " + " <b>" + size_text(checked_total) + "</b>". Empty when the
// total is 0 (the label is hidden then).
bool total_size_visible(const AppState& app);
std::string total_size_label(const AppState& app, char decimal_separator = 0);

// Sort kinds: the items of the Sort By box, and header column k gives k + 1.
enum SortKind : int {
    sort_none = 0,          // signed 32 bits, ascending: NTFS record_no, FAT the order
                            // of the scan (scan_order)
    sort_filename = 1,      // name, a..z upper-cased, byte order, ascending
    sort_path = 2,          // path, likewise
    sort_status = 3,        // grade, descending
    sort_size = 4,          // size, descending
    sort_created = 5,       // newest first
    sort_modified = 6,      // newest first
};

// Reorders records 0 .. found_count - 1 (removed ones included) by a kind;
// any other kind does nothing. Records with equal keys end in the order the
// fixed quicksort leaves them; records that are already in the kind's order
// are left alone, so sorting twice by one kind gives one order. Visible rows and record indices taken before
// are stale afterwards: callers rebuild the view (sort_command does).
void sort_files(AppState& app, int kind);

// The Sort By box: when the list has rows, sort by `kind` and rebuild the kept
// view. Returns false (nothing done) when the list is empty.
bool sort_command(AppState& app, int kind);

// A header click on `column`: when the list has rows, sort by kind column + 1
// and rebuild the kept view. The last column gives kind 7, which sorts
// nothing but still rebuilds the list.
struct ColumnClick {
    bool done = false;   // false: the list was empty, nothing happened
    int kind = 0;
    int box_item = -1;   // the Sort By item to show, -1 for no selection
};
ColumnClick column_click(AppState& app, int column);

} // namespace fw
