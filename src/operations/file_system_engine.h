// The engines, one per file system, behind one table: a scan, a recovery, a
// wipe or a free-space count is routed by the kind of the drive's or the
// record's file system, never by comparing names.
#pragma once
#include <cstdint>

#include "engine/run.h"
#include "engine/data_sink.h"
#include "engine/free_space.h"
#include "operations/file_operations.h"
#include "volume/host.h"

namespace fw {

struct FileSystemEngine {
    // Scans the drive selected by run.current_drive; > 0 when it was scanned.
    int32_t (*scan)(EngineRun& run, Host& host);
    // Writes a found file's data into `out` (a new file, or memory) and
    // finishes it; the copy ends early, as a whole one, once `out` is full.
    FileOutcome (*recover)(EngineRun& run, Host& host, const FoundFile& file, DataSink& out);
    // Overwrites what still names a found file on its volume.
    FileOutcome (*wipe)(EngineRun& run, Host& host, const FoundFile& file);
    // Free bytes counted from the volume's own tables; -1 when they cannot be.
    int64_t (*free_bytes)(Host& host, const DriveInfo& drive);
    // The free clusters by the same tables, for a carving; false when they
    // cannot be read.
    bool (*free_space)(Host& host, const DriveInfo& drive, FreeSpace& out);
};

// The engine of a kind of file system, or nullptr when there is none.
const FileSystemEngine* engine_for(FileSystemKind kind);
// The engine that recovers and wipes a found file: its file system's, or
// the carving's for a file found by its content (which has no scan and no
// free space of its own).
const FileSystemEngine* engine_for(const FoundFile& file);

} // namespace fw
