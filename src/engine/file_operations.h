// The dispatch: routes a scan, a recovery or a wipe to the engine of the
// drive's file system, composes recovery targets, and the small text helpers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run.h"
#include "engine/target_file.h"
#include "volume/host.h"

namespace fw {

// What a recovery or a wipe of one file came to.
enum class FileOutcome { not_handled, ok, failed, interrupted };

struct UndeleteResult {
    FileOutcome outcome = FileOutcome::not_handled;
    // The file written, under the name actually used; for a file not written
    // whole, where its bytes are kept ("….partial"), or empty when nothing
    // of it was kept.
    std::filesystem::path target;
    // errno of the write that failed, 0 when none did; is_out_of_space()
    // tells whether the rest of the run can be written at all.
    int write_error = 0;
};

// Scans the drive selected by run.current_drive; > 0 when it was scanned,
// 0 when its file system is not handled.
int32_t scan_drive(EngineRun& run, Host& host);

// Recovers one found file into target_folder as a new file: a name already
// taken there gets a number ("name (2).ext"), and a file not written whole is
// removed or kept as "….partial". Always returns 1, as the engines report
// success and failure in the log. `result` (optional) says what happened and
// where the file went.
int32_t undelete_file(EngineRun& run, Host& host, const FoundFile& file, bool keep_folder,
                      const std::filesystem::path& target_folder, UndeleteResult* result = nullptr);

// An engine's recovery of one file into a new file it is given.
using RecoveryEngine = FileOutcome (*)(EngineRun&, Host&, const FoundFile&, TargetFile&);
// Recovers one file with `engine` into a new file at `target`, which must not
// exist yet; what is left of a refused file that holds nothing is removed.
FileOutcome recover_into_path(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target,
                              RecoveryEngine engine);

// Wipes the on-disk traces of one found file; always returns 1.
int32_t wipe_file(EngineRun& run, Host& host, const FoundFile& file, FileOutcome* result = nullptr);

// The " b" / " Kb" / " Mb" text of a size, with the given decimal separator
// (0: the locale's).
std::string size_text(int64_t size, char decimal_separator = 0);

// UTF-16LE text to the system code page (UTF-8): stops at a NUL; unpaired
// surrogates and 0xFFFF become "?".
std::string wide_to_ansi(std::u16string_view text, uint16_t code_page = 0);

// One piece of a path made from volume data, safe to use as one file or
// folder name here: no "/", no NUL, never ".", ".." or empty, at most 255 bytes.
std::string safe_name_piece(std::string_view piece);

// The record's folders below its drive root ("C:\a\b\" gives a, b), each
// made safe as one name.
std::vector<std::string> record_folder_pieces(const FoundFile& file);

// The file a recovery would write to when no name is taken: target folder,
// optionally the record's folders, then its name; every piece made safe.
std::filesystem::path compose_target(const std::filesystem::path& target_folder, const FoundFile& file,
                                     bool keep_folder);

// Administrator tools: the 1024 raw bytes of a found NTFS file's MFT record,
// and the first 512 bytes of a drive. False when nothing could be read.
bool read_mft_record(const FoundSet& found, Host& host, const FoundFile& file, uint8_t (&destination)[1024]);
bool read_first_sector(Host& host, const DriveInfo& drive, uint8_t (&destination)[512]);

// Free bytes of a volume that is not mounted, counted from its own
// allocation table or bitmap; -1 when they cannot be counted.
int64_t count_free_bytes(Host& host, const DriveInfo& drive);

} // namespace fw
