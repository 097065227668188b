// The carving pass of a scan: one sequential read over a drive's free space
// (or the whole of a source without a file system), trying every format's
// signature where a cluster begins, and following a match to the file's end
// by the format's own rule. What it finds is listed under "Carved" as
// f<cluster>.<extension>, or under the name a deleted entry of the volume
// still gives the file that begins there.
#pragma once
#include <cstdint>

#include "engine/data_sink.h"
#include "engine/free_space.h"
#include "engine/recovery.h"
#include "engine/run.h"
#include "volume/host.h"

namespace fw {

// Grades of carved files: the format checked to its end; its end found but
// a check failed on the way; its end not found.
inline constexpr int8_t carved_grade_whole = 100;
inline constexpr int8_t carved_grade_damaged = 50;
inline constexpr int8_t carved_grade_cut = 20;

// The whole of a drive's source as free space, in sectors: what is carved
// when no file system on it can be read.
FreeSpace whole_source_space(const DriveInfo& drive);

// Carves `space` of the drive run.current_drive and appends what it finds to
// the run's found set; the number of files it carved, or -1 when the source
// could not be read at all.
int32_t carve_drive(EngineRun& run, Host& host, const FreeSpace& space);

// Writes a carved file's pieces into `out`, after checking that its first
// bytes still begin a file of its format.
FileOutcome recover_carved_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out);

// A carved file has no entry on its volume to wipe: refused, with the reason.
FileOutcome wipe_carved_file(EngineRun& run, Host& host, const FoundFile& file);

} // namespace fw
