#include "engine/recovery.h"

#include <cerrno>
#include <cstring>

#include "volume/mounts.h"

namespace fw {

FileOutcome finish_copy(EngineRun& run, Host& host, DataSink& out, const std::string& where, bool ran_out,
                        int64_t written, int64_t size)
{
    if (!out.finish()) {
        host.report({Message::file_error, 0, where, std::strerror(out.write_error())});
        return FileOutcome::failed;
    }
    if (run.stopped()) {
        host.report({Message::file_stopped, 0, where});
        return FileOutcome::interrupted;
    }
    if (ran_out) {
        host.report({Message::file_error, 0, where, "the volume ends after " + std::to_string(written) + " of " +
                std::to_string(size) + " bytes"});
        return FileOutcome::failed;
    }
    host.report({Message::file_recovered, 0, where});
    return FileOutcome::ok;
}

DriveInfo* drive_to_wipe(EngineRun& run, Host& host, const FoundFile& file)
{
    DriveInfo* drive = drive_of(run.found, file);
    if (!drive) {
        host.report({Message::file_error, 0, file.name, std::string(volume_gone_text)});
        return nullptr;
    }
    MountState m = mount_state(drive->source);
    if (m.mounted && m.read_write) {
        host.report({Message::volume_mounted_rw, 0, m.mount_point});
        return nullptr;
    }
    return drive;
}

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
