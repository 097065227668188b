#include "operations/file_operations.h"

#include <cerrno>
#include <cstring>

#include "engine/carve/carve_scan.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "engine/target_folder.h"
#include "engine/volume_open.h"
#include "operations/file_system_engine.h"
#include "volume/volume_reader.h"

namespace fw {

int32_t scan_drive(EngineRun& run, Host& host)
{
    if (run.current_drive < 0 || run.current_drive >= static_cast<int32_t>(run.found.drives.size()))
        return 0;
    DriveInfo& drive = run.found.drives[run.current_drive];
    const FileSystemEngine* engine = engine_for(drive.fs_name.kind());
    int32_t scanned = engine ? engine->scan(run, host) : 0;
    if (!run.carve || run.stopped())
        return scanned;
    // The carving reads the free space of the file system that was scanned;
    // a source whose file system cannot be read is carved whole.
    FreeSpace space;
    if (scanned > 0 && engine->free_space(host, drive, space))
        carve_drive(run, host, space);
    if (scanned > 0)
        return scanned;
    host.report({Message::drive_note, drive.letter, {},
                 engine ? "its file system cannot be read, so the whole drive is carved"
                        : "it holds no file system Fennowick reads, so the whole drive is carved"});
    return carve_drive(run, host, whole_source_space(drive)) >= 0 ? 1 : 0;
}

int32_t undelete_file(EngineRun& run, Host& host, const FoundFile& file, bool keep_folder,
                      const std::filesystem::path& target_folder, UndeleteResult* result)
{
    UndeleteResult r;
    // A run opens its target folder once; a single file opens it for itself.
    std::unique_ptr<TargetFolder> own;
    TargetFolder* folder = nullptr;
    if (run.cache && run.cache->target && run.cache->target->path() == target_folder) {
        folder = run.cache->target.get();
    } else {
        own = TargetFolder::open(target_folder);
        if (!own) {
            r.write_error = errno;
            host.report({Message::error, 0, target_folder.native(), std::strerror(r.write_error)});
            r.outcome = FileOutcome::failed;
            if (result)
                *result = std::move(r);
            return 1;
        }
        folder = own.get();
    }
    TargetFile out;
    if (!folder->create_file(file, keep_folder, out)) {
        r.write_error = errno;
        host.report({Message::error, 0, out.shown(), std::strerror(r.write_error)});
        r.outcome = FileOutcome::failed;
        r.target = out.shown();
    } else {
        if (const FileSystemEngine* engine = engine_for(file))
            r.outcome = engine->recover(run, host, file, out);
        out.finish();   // the engines have closed it already; this only makes sure
        r.write_error = out.write_error();
        r.target = out.shown();
        if (r.outcome != FileOutcome::ok) {
            // A file that was not written whole must not pass for a good copy.
            std::string kept = folder->set_aside();
            if (!kept.empty())
                host.report({Message::file_error, 0, out.shown(), "not written whole; the bytes read are kept in " +
                        kept});
            r.target = kept;
        }
    }
    if (result)
        *result = std::move(r);
    return 1;
}

int32_t wipe_file(EngineRun& run, Host& host, const FoundFile& file, FileOutcome* result)
{
    FileOutcome o = FileOutcome::not_handled;
    if (const FileSystemEngine* engine = engine_for(file))
        o = engine->wipe(run, host, file);
    if (result)
        *result = o;
    return 1;
}

bool read_mft_record(const FoundSet& found, Host& host, const FoundFile& file, uint8_t (&destination)[1024])
{
    if (file.fs_name.kind() != FileSystemKind::ntfs || file.entry_cluster <= 0)
        return false;
    const DriveInfo* d = drive_of(found, file);
    if (!d)
        return false;
    auto opened = ntfs::open_ntfs_reader(host, file.drive_letter, d->source, 64);
    if (!opened)
        return false;
    // The record's exact byte place: a record need not start on a sector
    // boundary when sectors are larger than 1024 bytes.
    int64_t offset = file.entry_cluster * opened->geometry.cluster_bytes + file.entry_offset;
    return opened->reader->read_bytes(1024, destination, offset) == 1024;
}

bool read_first_sector(Host& host, const DriveInfo& drive, uint8_t (&destination)[512])
{
    host.process_events();
    auto reader = open_reader(host, std::string(1, drive.letter), drive.source, 64);
    if (!reader)
        return false;
    // Straight from the device: a volume whose sector 0 gives no cluster
    // size has no bound for the window, but its first sector is still wanted.
    if (reader->data()[13] == 0)
        report_zero_cluster(host);
    if (reader->read_sectors(1, 0) < 512)
        return false;
    std::memcpy(destination, reader->data(), 512);
    return true;
}

int64_t count_free_bytes(Host& host, const DriveInfo& drive)
{
    const FileSystemEngine* engine = engine_for(drive.fs_name.kind());
    return engine ? engine->free_bytes(host, drive) : -1;
}

} // namespace fw
