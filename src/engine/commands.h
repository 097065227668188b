// The three long commands as the window and the command-line program run
// them: scan the selected drives, recover the checked files, wipe the
// checked files. They only log and count; the caller shows the result.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/file_operations.h"
#include "volume/host.h"

namespace fw {

struct ScanRun {
    bool any_scanned = false;
    bool interrupted = false;
    std::vector<char> failed_drives;   // letters whose scan reported an error
};

// Clears the last result, then scans every selected drive in order.
ScanRun run_scan(AppState& app, Host& host);

struct FileReport {
    int32_t index = 0;                 // into FoundFiles
    FileOutcome outcome = FileOutcome::not_handled;
    // The file written (undelete only), under the name actually used, or
    // where the bytes of a file not written whole are kept (empty when none
    // are); kept as text, as a run may hold a million of them.
    std::string target;
};

struct UndeleteRun {
    bool nothing_to_do = false;
    bool interrupted = false;
    bool target_unusable = false;      // the target folder could not be opened for writing; nothing was done
    bool out_of_space = false;         // the target filled up; the run stopped there
    std::vector<FileReport> files;
};

// Recovers every checked record into target_folder. `keep_folder` is asked
// before each file, as the check box may change while the run goes on. With
// `on_file`, each file's report goes to it as soon as the file is done
// instead of into `files`, so a long run keeps nothing per file.
UndeleteRun run_undelete(AppState& app, Host& host, const std::filesystem::path& target_folder,
                         const std::function<bool()>& keep_folder,
                         const std::function<void(const FileReport&)>& on_file = {});

struct WipeRun {
    bool nothing_to_do = false;
    bool interrupted = false;
    std::vector<FileReport> files;
};

// Wipes every checked record. A record is removed from view only when its
// engine reports it wiped; one that was refused stays listed and checked.
WipeRun run_wipe(AppState& app, Host& host);

} // namespace fw
