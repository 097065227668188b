// What the engines' recoveries and wipes share: the outcome of one file, and
// the recovery of one file into a new file at a path.
#pragma once
#include <filesystem>

#include "engine/run.h"
#include "engine/data_sink.h"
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

// An engine's recovery of one file into the sink it is given (a new file,
// or memory); the copy ends early, and counts as done, once the sink is full.
using RecoveryEngine = FileOutcome (*)(EngineRun&, Host&, const FoundFile&, DataSink&);
// The end of a copy whose clusters were read in order: the sink is finished,
// then a stop, or a volume that ended after `written` of the file's `size`
// bytes, is reported against `where`; ok when none of them happened.
FileOutcome finish_copy(EngineRun& run, Host& host, DataSink& out, const std::string& where, bool ran_out,
                        int64_t written, int64_t size);

// The drive a wipe of the file writes on, or nullptr, said to the host, when
// the drive is gone from the run or its volume is mounted read-write:
// writing under a mounted file system would corrupt it.
DriveInfo* drive_to_wipe(EngineRun& run, Host& host, const FoundFile& file);

// Recovers one file with `engine` into a new file at `target`, which must not
// exist yet; what is left of a refused file that holds nothing is removed.
FileOutcome recover_into_path(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target,
                              RecoveryEngine engine);

} // namespace fw
