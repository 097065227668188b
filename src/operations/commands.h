// The three long commands as the window and the command-line program run
// them: scan the selected drives, recover a list of found files, wipe a list
// of found files. They report through the host and return what happened to
// each file; the caller changes its view of the list from that.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "operations/file_operations.h"
#include "engine/run.h"
#include "volume/host.h"

namespace fw {

struct ScanRun {
    bool any_scanned = false;
    bool interrupted = false;
    std::vector<char> failed_drives;   // letters whose scan reported an error
    std::vector<int32_t> started_drives;   // indices of the drives the run began to scan, in order
};

// Clears the run's found set, then scans every selected drive of it in order.
ScanRun run_scan(EngineRun& run, Host& host);

struct FileReport {
    int32_t index = 0;                 // into the found files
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

// Recovers the found files of `work` (indices) into target_folder.
// `keep_folder` is asked before each file, as the check box may change while
// the run goes on. With `on_file`, each file's report goes to it as soon as
// the file is done instead of into `files`, so a long run keeps nothing per
// file. Files after a stop request get no report.
UndeleteRun run_undelete(EngineRun& run, Host& host, const std::vector<int32_t>& work,
                         const std::filesystem::path& target_folder,
                         const std::function<bool()>& keep_folder,
                         const std::function<void(const FileReport&)>& on_file = {});

struct WipeRun {
    bool nothing_to_do = false;
    bool interrupted = false;
    std::vector<FileReport> files;
};

// Wipes the traces of the found files of `work` (indices). The found set is
// not changed: the caller takes a record out of its list only when its
// report says it was wiped.
WipeRun run_wipe(EngineRun& run, Host& host, const std::vector<int32_t>& work);

} // namespace fw
