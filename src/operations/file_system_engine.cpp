#include "operations/file_system_engine.h"

#include "engine/carve/carve_scan.h"
#include "engine/exfat/exfat_engine.h"
#include "engine/fat/fat_engine.h"
#include "engine/ntfs/ntfs_engine.h"

namespace fw {

namespace {

constexpr FileSystemEngine fat_engine{scan_fat, recover_fat_file, wipe_fat_file, fat_free_bytes, fat_free_space};
constexpr FileSystemEngine ntfs_engine{scan_ntfs, recover_ntfs_file, wipe_ntfs_file, ntfs_free_bytes,
                                       ntfs_free_space};
constexpr FileSystemEngine exfat_engine{scan_exfat, recover_exfat_file, wipe_exfat_file, exfat_free_bytes,
                                        exfat_free_space};
constexpr FileSystemEngine carved_files{nullptr, recover_carved_file, wipe_carved_file, nullptr, nullptr};

} // namespace

const FileSystemEngine* engine_for(FileSystemKind kind)
{
    switch (kind) {
    case FileSystemKind::fat:
        return &fat_engine;
    case FileSystemKind::ntfs:
        return &ntfs_engine;
    case FileSystemKind::exfat:
        return &exfat_engine;
    case FileSystemKind::unknown:
        break;
    }
    return nullptr;
}

const FileSystemEngine* engine_for(const FoundFile& file)
{
    return is_carved(file) ? &carved_files : engine_for(file.fs_name.kind());
}

} // namespace fw
