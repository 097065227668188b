// exFAT engine entry points.
#pragma once
#include <filesystem>

#include "engine/run.h"
#include "engine/data_sink.h"
#include "engine/free_space.h"
#include "engine/recovery.h"
#include "volume/host.h"

namespace fw {

class ExfatVolume;

// Scans the drive selected by run.current_drive for deleted files; > 0 when
// the volume was scanned.
int32_t scan_exfat(EngineRun& run, Host& host);
// Writes the found file's data into `out` and finishes it; the copy ends
// early, as a whole one, once `out` is full.
FileOutcome recover_exfat_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out);
// Overwrites the found file's deleted entry set on its volume.
FileOutcome wipe_exfat_file(EngineRun& run, Host& host, const FoundFile& file);
// Free bytes counted from the allocation bitmap, -1 when it cannot be read.
int64_t exfat_free_bytes(Host& host, const DriveInfo& drive);
// The free clusters by the same table, numbered as the volume numbers them;
// false (the reason reported) when it cannot be read.
bool exfat_free_space(Host& host, const DriveInfo& drive, FreeSpace& out);

// The share (0..100) of a file's clusters the allocation bitmap still shows
// free. A file that is one run (`contiguous`) has its clusters known: the
// free ones among them are counted. Otherwise its chain went with it, and
// the count goes as on FAT: size div cluster bytes + 1 consecutive clusters
// from the first are looked at, up to the first one in use. A first cluster
// outside the heap gives 0; one whose clusters reach past the end of a drive
// shorter than its boot sector gives grade_error.
int32_t exfat_grade(const ExfatVolume& vol, uint32_t first_cluster, int64_t size, bool contiguous);

} // namespace fw
