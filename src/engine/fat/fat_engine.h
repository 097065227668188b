// FAT12/16/32 engine entry points.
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
int32_t scan_fat(EngineRun& run, Host& host);
// Writes the found file's data into `out` (a new file, or memory) and
// finishes it; the copy ends early, as a whole one, once `out` is full.
FileOutcome recover_fat_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out);
// The same into a new file at `target`, which must not exist yet.
FileOutcome recover_fat_file(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target);
// Marks the found file's directory-entry set as wiped on its volume.
FileOutcome wipe_fat_file(EngineRun& run, Host& host, const FoundFile& file);
// Free bytes counted from the first allocation table, -1 when it cannot be read.
int64_t fat_free_bytes(Host& host, const DriveInfo& drive);
// The free clusters by the same table, numbered as the volume numbers them;
// false (the reason reported) when it cannot be read.
bool fat_free_space(Host& host, const DriveInfo& drive, FreeSpace& out);

} // namespace fw
