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
// Recovers one file with `engine` into a new file at `target`, which must not
// exist yet; what is left of a refused file that holds nothing is removed.
FileOutcome recover_into_path(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target,
                              RecoveryEngine engine);

} // namespace fw
