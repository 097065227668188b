// Clean Disk: erases what deleted files left behind on a mounted drive,
// working through its file system, never under it.
//
//  - free space: cleanup files fill every free cluster (and, on NTFS, every
//    free MFT record), each byte written with zeros, 0xFF and random bytes;
//  - cluster tips: the slack after each file's end, up to the end of its
//    last cluster, overwritten the same way;
//  - directory entries (NTFS): empty files in temporary folders take every
//    free MFT record, so the names of deleted files there are replaced.
//
// The cleanings run on the caller's thread, which may be a worker thread:
// they report through the host (messages, progress 0..100, process_events
// between units of work) and end at the next unit of work once `stop` is
// requested. No cleanup file outlives a run, however it ends (see
// free_space.cpp for how).
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "clean/patterns.h"
#include "engine/records.h"
#include "volume/host.h"
#include "volume/source.h"

namespace fw::clean {

// A mounted file system to clean.
struct CleanTarget {
    std::string mount_point;
    bool read_write = false;
    std::string mount_type;     // as the mount table has it: "fuseblk", "fuse.fusefat", "vfat", ...
    std::string fs_name;        // "NTFS", "FAT32", "FAT", or empty when not known
    VolumeSource source;        // the volume's bytes, when known (path empty when not)
    int64_t cluster_size = 0;   // from the volume's boot sector, 0 when not known
};

// The mount of a listed drive, looked up now (not taken from the listing);
// nothing when the drive is not mounted.
std::optional<CleanTarget> target_of_drive(const DriveInfo& drive);
// The mount named by a path: the mount point itself, or an image file or
// block device that is mounted. Nothing when the path is neither.
std::optional<CleanTarget> target_of_path(const std::string& path);

struct CleanChoice {
    bool directory_entries = false;
    bool cluster_tips = false;
    bool free_space = false;
    bool any() const { return directory_entries || cluster_tips || free_space; }
};

struct CleanRun {
    bool started = false;       // a cleaning was begun (drive, choice and mount were fine)
    bool failed = false;        // some cleaning finished with errors
    bool interrupted = false;   // Stop was asked for
};

// The Start Clean of the Clean Disk window for a listed drive (nullptr: none
// chosen): " No drive to clean", " No action selected", or the drive not
// mounted (or mounted read-only, or through fusefat, which cannot be written
// through safely), each logged and nothing done; else the
// chosen cleanings in the fixed order directory entries, cluster tips, free
// space, each announced and followed by its outcome line (" Ok", " Process
// interrupted" or " Operation have been finished with errors"). A cleaning
// not yet begun when Stop comes is skipped. The mount is looked up now.
CleanRun run_clean_drive(const DriveInfo* drive, const CleanChoice& choice, Host& host, std::stop_token stop);
// The same for a path the user named (see target_of_path); empty: none.
CleanRun run_clean_path(const std::string& path, const CleanChoice& choice, Host& host, std::stop_token stop);

// ---- the single cleanings ----

// The cluster size to clean with: the boot sector's when known, else what
// statvfs gives; 0 when neither.
int64_t cluster_size_of(const CleanTarget& target, int* error = nullptr);

// Free space and free MFT records. True when the cleaning ran to its end
// (also when stopped); false when it could not begin (the reason logged).
bool clean_free_space(CleanContext& ctx, const CleanTarget& target);

// The space a cleaning can reach, and whether a quota keeps it from all of
// the free space. Blocks a file system keeps back for root (ext4's reserve)
// are not a quota: they are left out of the free space for other users and
// writable by root.
struct SpaceFigures {
    int64_t free_bytes = 0;         // statvfs f_bfree × f_frsize
    int64_t available_bytes = 0;    // statvfs f_bavail × f_frsize
    bool privileged = false;        // may write into the reserve, and is bound by no quota
    std::optional<int64_t> quota_room;   // bytes the user's block quota still allows, when a limit is set
};
// The free space this user could write if no quota applied.
int64_t reachable_free_bytes(const SpaceFigures& f);
// True when a quota would stop the cleaning short of the free space.
bool quota_limits_cleaning(const SpaceFigures& f);

// Cluster tips of every file below the mount point, on the same file system,
// never following a symbolic link. `used_bytes` is the progress denominator.
void clean_cluster_tips(CleanContext& ctx, const CleanTarget& target, int64_t cluster_size, int64_t used_bytes);

// Directory entries (NTFS only): true when the MFT grew, i.e. every record
// that was free has been taken. Logs " Is not a NTFS drive" on other file
// systems.
bool clean_directory_entries(CleanContext& ctx, const CleanTarget& target);

// Deletes a folder with everything in it, never following a symbolic link;
// true when it is gone.
bool delete_tree(const std::string& path);

// The MFT's figures as the volume itself holds them: its record size and
// the valid (initialised) length of its data.
struct MftFigures {
    int32_t record_size = 0;
    int64_t valid_length = 0;
};
std::optional<MftFigures> read_mft_figures(const VolumeSource& source);

} // namespace fw::clean
