// What the main window and the command-line program show and change: the
// found set of the last scan and the view of it (visible rows, check marks
// and their total, the filter, the language).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "operations/commands.h"
#include "engine/records.h"
#include "engine/run.h"

namespace fw {

struct CustomFilter {
    bool name_on = false;
    std::string name_text;
    bool date_on = false;
    uint8_t date_kind = 0;        // 0 modified, 1 created
    double date_from = 0;
    double date_to = 0;
    bool size_on = false;
    uint8_t size_kind = 0;        // 0 at least, 1 at most
    int64_t size_limit = 0;
    bool hide_overwritten = false;
    bool hide_temporary = false;
};

// Everything the main window owns. Nothing mutable lives in globals.
struct AppState {
    FoundSet found;

    std::vector<int32_t> visible_rows;
    CustomFilter custom_filter;
    int32_t view_folder_key = 0;
    char view_drive_letter = 0;
    uint16_t view_type_id = 0;
    int64_t checked_total = 0;
    int32_t shift_anchor = -1;

    int32_t lang_base = 10000;
    ReaderSizes reader_sizes;
    // Scans also read the free space for what is left of deleted folders.
    bool deep_search = false;
    // Scans also read the free space for files by their content.
    bool carve = false;
};

// Forgets the view of the last result: visible rows, check marks' total,
// the anchor of shift-clicks.
void reset_view(AppState& app);

// The indices of the checked records, in list order.
std::vector<int32_t> checked_records(const AppState& app);

// The long commands on the caller's thread, over the app's found set: scan
// the selected drives (the view is reset first), recover or wipe the checked
// records. A recovered file loses its check mark; a wiped one leaves the
// list; one the engine refused to wipe stays listed and checked.
ScanRun scan_selected(AppState& app, Host& host, std::stop_token stop = {});
UndeleteRun undelete_checked(AppState& app, Host& host, std::stop_token stop,
                             const std::filesystem::path& target_folder, const std::function<bool()>& keep_folder,
                             const std::function<void(const FileReport&)>& on_file = {});
WipeRun wipe_checked(AppState& app, Host& host, std::stop_token stop = {});

// Applies one file's report of a finished run to the view.
void apply_undelete_report(AppState& app, const FileReport& report);
void apply_wipe_report(AppState& app, const FileReport& report);

} // namespace fw
