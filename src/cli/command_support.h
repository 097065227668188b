// What the command-line program's commands share: the options as parsed,
// the exit codes, the usage error, the state of one run, and the steps every
// command that reads volumes takes (open the sources, scan them, find the
// records named by id, choose the language, check the chosen records).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/filters.h"
#include "model/app_state.h"
#include "model/file_types.h"
#include "model/lang_text.h"
#include "volume/probe.h"

namespace fw::cli {

enum Exit : int {
    exit_ok = 0,
    exit_some_failed = 1,
    exit_usage = 2,
    exit_unreadable = 3,
    exit_stopped = 4,
    exit_target = 5,
    exit_cancelled = 6,
};

// Numbers of the command line's own texts in the language tables.
enum CliText : int {
    text_recovered_one = first_cli_text,
    text_recovered_many,
    text_interrupted,
    text_into,
    text_wiped_one,
    text_wiped_many,
    text_nothing_to_recover,
    text_nothing_to_wipe,
    text_about_to_wipe_one,
    text_about_to_wipe_many,
    text_drive_of,
    text_wipe_cancelled,
};

// A mistake in how the program was called: said on standard error, exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every option of every command, as parsed.
struct Options {
    std::vector<std::string> sources;
    bool json = false;
    bool csv = false;
    bool quiet = false;
    std::string lang = "en";
    FilterOptions filter;
    std::string sort;
    bool deep = false;   // list, recover, wipe: deep search
    bool carve = false;  // list, recover, wipe: carving
    // recover, wipe, read tools
    std::string out;
    bool keep_folders = false;
    bool preserve_times = false;
    bool all = false;
    std::vector<std::string> ids;
    bool yes = false;
    std::string id;
    std::string drive = "c";
    // clean
    bool free_space = false;
    bool cluster_tips = false;
    bool directory_entries = false;
    std::string mount_point;
};

// One run of the program: the drives and what their scan found, the
// file-type groups counted over that result, and the host the engines
// report to.
struct Session {
    AppState app;
    FileTypeTable file_types{};
    CliHost host{app};
};

// A text of the language tables with %1, %2, ... filled in.
std::string filled(int32_t lang_base, int n, const std::vector<std::string>& args);

// The file system as the drives listing and the messages name it.
std::string fs_text(const DriveInfo& d);

// Opens the named sources as the drive table; prints, one line each, why
// a source cannot be read or, when `need_file_system`, holds no volume
// this program reads. Returns exit_ok or exit_unreadable. Detected devices
// that cannot be opened are left out of the table and, when asked for, listed
// in `unreadable_devices`.
int open_sources(Session& s, const std::vector<std::string>& sources, bool detect, bool need_file_system = true,
                 std::vector<SourceError>* unreadable_devices = nullptr);

// Scans every drive of the table. Returns exit_ok, exit_unreadable when no
// drive could be scanned, or exit_stopped.
int scan_all(Session& s);

// Opens the named sources and scans them all; exit_ok or the exit code
// that stops the command.
int open_and_scan(Session& s, const std::vector<std::string>& sources);

// Indices of the records named by --id, in the order given.
std::vector<int32_t> records_by_id(const AppState& app, const std::vector<std::string>& ids);

// Sets the language of every text from its code; UsageError for a code no
// table has.
void set_lang(AppState& app, const std::string& code);

// Checks the chosen records for a recovery or a wipe, through the model, so
// the checked total stays the sum of the checked records' sizes.
void check_records(AppState& app, const std::vector<int32_t>& chosen);

} // namespace fw::cli
