#include "engine/recovery.h"

#include <cerrno>
#include <cstring>

namespace fw {

FileOutcome recover_into_path(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target,
                              RecoveryEngine engine)
{
    TargetFile out;
    if (!out.create(target)) {
        host.report({Message::error, 0, target.native(), std::strerror(errno)});
        return FileOutcome::failed;
    }
    FileOutcome outcome = engine(run, host, file, out);
    if (outcome != FileOutcome::ok)
        remove_if_empty(target);
    return outcome;
}

} // namespace fw
