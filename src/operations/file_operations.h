// The dispatch: routes a scan, a recovery or a wipe of one drive or file to
// the engine of its file system, and the administrator tools' raw reads.
#pragma once
#include <cstdint>
#include <filesystem>

#include "engine/names.h"
#include "engine/recovery.h"
#include "engine/run.h"
#include "volume/host.h"

namespace fw {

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

// Wipes the on-disk traces of one found file; always returns 1.
int32_t wipe_file(EngineRun& run, Host& host, const FoundFile& file, FileOutcome* result = nullptr);

// Administrator tools: the 1024 raw bytes of a found NTFS file's MFT record,
// and the first 512 bytes of a drive. False when nothing could be read.
bool read_mft_record(const FoundSet& found, Host& host, const FoundFile& file, uint8_t (&destination)[1024]);
bool read_first_sector(Host& host, const DriveInfo& drive, uint8_t (&destination)[512]);

// Free bytes of a volume that is not mounted, counted from its own
// allocation table or bitmap; -1 when they cannot be counted.
int64_t count_free_bytes(Host& host, const DriveInfo& drive);

} // namespace fw
