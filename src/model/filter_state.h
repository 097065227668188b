// The user's filter and the visible rows: which found files the list shows for
// the chosen view (all files, one folder of one drive, or one file-type group)
// and the filter set in the filter dialog, and what the status bar says.
#pragma once
#include <cstdint>
#include <string>

#include "model/app_state.h"

namespace fw {

// Whether one found file passes the filter. Every active test must pass:
//  - name: the text, upper-cased (a..z only), occurs in the upper-cased name;
//    an empty text occurs in no name, so it lets no file through;
//  - date: date_from < d < date_to, both exclusive, d being `created` when
//    date_kind is 1 and `modified` otherwise;
//  - size: "at most" (size_kind 1) needs size < size_limit, "at least" (any
//    other kind) size > size_limit, so a file of exactly size_limit fails both;
//  - hide_overwritten drops grade 0 only (negative status codes stay);
//  - hide_temporary drops names containing "TEMP" or "TMP" and paths
//    containing "TEMP"; the path alone is not searched for "TMP", so a file
//    in C:\Tmp\ stays unless its own name says otherwise.
bool passes_filter(const CustomFilter& filter, const FoundFile& file);
bool passes_filter(const AppState& app, const FoundFile& file);

// Rebuilds app.visible_rows for a view and app.custom_filter, and keeps the
// view in app.view_folder_key / view_drive_letter / view_type_id.
//  - folder_key != 0: the files directly in that folder (parent_key) of the
//    drive with that (lower-case) letter; type_id is not used;
//  - folder_key == 0: all files, or those of group type_id when it is not 0;
//    drive_letter is not used.
// Removed records (empty name) never appear. Rows stay in the order of the found files.
// Returns the number of visible rows.
int32_t set_folder_filter(AppState& app, uint32_t folder_key, char drive_letter, uint16_t type_id);

// Rebuilds the rows of the view kept by the last set_folder_filter; used after
// a sort, a wipe and a new filter.
int32_t refresh_view(AppState& app);

// Whether any of the five filter settings is on.
bool filter_is_on(const CustomFilter& filter);

// Status bar panel 1: text 7 "Filter ON" when filter_is_on, else text 8
// "Filter OFF". The language switch uses the same rule as the Set button, so
// the panel never says "Filter OFF" while a hide option is still in force.
std::string filter_panel_text(const CustomFilter& filter, int32_t lang_base);

// Status bar panel 2: text 9 "Files: " and the number of files found and not
// wiped (found_count - removed_count), whatever the view and filter.
std::string files_panel_text(const AppState& app);

// The state of the filter dialog's controls, as the user left them. The
// dialog keeps its controls between openings; Set copies them into the filter.
struct FilterDialogState {
    bool name_checked = false;
    std::string name_text;         // at most 255 characters, as typed
    bool date_checked = false;
    int date_item = 0;             // 0 "Modified Date", 1 "Created Date"
    double from_date = 0;          // day counts as the date boxes hold them
    double to_date = 0;
    bool size_checked = false;
    int size_item = 0;             // 0 "at least", 1 "at most"
    int32_t size_value = 0;        // kilobytes, at most six characters
    bool overwritten_checked = false;
    bool temporary_checked = false;
};

// The controls as the program starts: nothing checked, empty name, both
// dates 26 June 2007, size 0.
FilterDialogState initial_filter_dialog();

// Day count of a calendar date (proleptic Gregorian, 1899-12-30 is day 0).
int32_t day_count_of(int year, unsigned month, unsigned day);

// What Set stores: the three test switches, the name as typed, the date kind,
// date_from = the From day with its time removed (truncated toward zero),
// date_to = the To day with its time removed + 0.99999999, the size kind, the
// size in bytes (kilobytes × 1024, kept signed), and the two hide options.
CustomFilter filter_from_dialog(const FilterDialogState& dialog);

// The Set button: stores the dialog's values in app.custom_filter, rebuilds
// the kept view, and returns the new text of status panel 1.
std::string apply_filter_dialog(AppState& app, const FilterDialogState& dialog);

} // namespace fw
