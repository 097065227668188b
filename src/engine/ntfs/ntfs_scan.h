// The deleted-file scan of one NTFS volume: the walk over the MFT records
// that the MFT's own $BITMAP marks free, folder paths through the drive's
// folder cache, and grading against the volume bitmap.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ntfs/ntfs_volume.h"
#include "engine/run.h"

namespace fw::ntfs {

class NtfsScan {
public:
    NtfsScan(EngineRun& run, Host& host, NtfsVolume& vol);

    // Appends a found file for every free record that still holds a deleted,
    // non-directory file with a usable name.
    void record_walk();

    // "C:\a\b\" for the folder with MFT record a; "Error" when an ancestor
    // cannot be read. Adds the folders it meets to the folder cache.
    std::string ntfs_folder_path(uint32_t a);

    // The grade of a file's data: 100 resident, −3 encrypted, −1 no data,
    // otherwise the rounded share of its allocated clusters that are free.
    int8_t grade_of(const DataStream& data);

    // First cluster the bitmap window covers (for tests).
    int64_t window_first_cluster() const { return window_first_cluster_; }

private:
    // Makes the bitmap window cover cluster c; false when $Bitmap is unusable.
    bool cover(int64_t c);
    bool load_volume_bitmap();

    EngineRun& run_;
    Host& host_;
    NtfsVolume& vol_;
    std::vector<uint8_t> bitmap_window_;
    int64_t window_first_cluster_ = 0;
    // $Bitmap's own stream, read from MFT record 6 once per scan.
    std::optional<DataStream> volume_bitmap_;
    bool volume_bitmap_tried_ = false;
    std::vector<uint8_t> bitmap_bytes_;   // the whole bitmap, when small enough
    bool bitmap_in_memory_ = false;
    std::vector<uint8_t> folder_record_;
    // Paths already built this scan, by folder record number: most files
    // share their folder with many others.
    std::unordered_map<uint32_t, SharedText> paths_;   // folder key -> the path its files share
};

} // namespace fw::ntfs
