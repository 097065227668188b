// NTFS engine entry points.
#pragma once
#include <filesystem>

#include "engine/run.h"
#include "engine/data_sink.h"
#include "engine/free_space.h"
#include "engine/recovery.h"
#include "volume/host.h"

namespace fw {

// Scans the drive selected by run.current_drive for deleted files; > 0 when
// the volume was scanned.
int32_t scan_ntfs(EngineRun& run, Host& host);
// Writes the found file's data into `out` (a new file, or memory) and
// finishes it; the copy ends early, as a whole one, once `out` is full.
FileOutcome recover_ntfs_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out);
// The same into a new file at `target`, which must not exist yet.
FileOutcome recover_ntfs_file(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target);
// Overwrites the found file's MFT record on its volume.
FileOutcome wipe_ntfs_file(EngineRun& run, Host& host, const FoundFile& file);
// Free bytes from the volume bitmap, -1 when it cannot be read.
int64_t ntfs_free_bytes(Host& host, const DriveInfo& drive);
// The free clusters by the same table, numbered as the volume numbers them;
// false (the reason reported) when it cannot be read.
bool ntfs_free_space(Host& host, const DriveInfo& drive, FreeSpace& out);

} // namespace fw
