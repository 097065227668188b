// The exFAT engine's picture of one volume: its boot sector checked against
// the drive, the allocation table and the allocation bitmap, the runs of
// clusters of folders, and the times of entry sets.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/run.h"
#include "volume/host.h"
#include "volume/volume_reader.h"

namespace fw {

struct ExfatGeometry {
    uint32_t bytes_per_sector = 0;
    uint32_t cluster_bytes = 0;
    int64_t volume_bytes = 0;      // the drive's size
    int64_t boot_bytes = 0;        // the volume's size as its boot sector gives it
    int64_t fat_pos = 0;           // byte position of the allocation table in use
    int64_t fat_bytes = 0;
    int64_t heap_pos = 0;          // byte position of cluster 2
    uint32_t cluster_count = 0;    // clusters of the heap by the boot sector
    uint32_t root_cluster = 0;
    uint32_t fat_count = 0;
    uint32_t active_fat = 0;       // 0 or 1
    // Last cluster whose data lies inside the drive; below 2 when none does.
    uint32_t max_cluster = 0;
    // The last cluster by the boot sector alone; above max_cluster when the
    // drive is shorter than its boot sector says.
    uint32_t boot_max_cluster = 0;

    bool valid_cluster(uint64_t c) const { return c >= 2 && c <= max_cluster; }
    int64_t cluster_pos(uint32_t c) const
    {
        return heap_pos + (static_cast<int64_t>(c) - 2) * static_cast<int64_t>(cluster_bytes);
    }
};

// Derives the geometry from the first 512 bytes of the volume and the drive's
// size in bytes (0 when not known: the boot sector's own length stands).
// Nothing, with the reason in `error`, when the boot sector does not describe
// an exFAT volume that fits.
std::optional<ExfatGeometry> make_exfat_geometry(std::span<const uint8_t> boot, int64_t volume_bytes,
                                                 std::string* error);

// An allocation-table entry that ends a chain, and the bad-cluster mark.
inline constexpr uint32_t exfat_end_of_chain = 0xFFFFFFF8u;

// An opened exFAT volume: the reader of folders and file data, the
// allocation table and the allocation bitmap held in memory. A recovery run
// keeps it from file to file.
class ExfatVolume : public KeptVolume {
public:
    // The drive it was opened for, when a run keeps it.
    const DriveInfo* owner = nullptr;

    // Opens the drive's source, checks the boot sector and loads the bitmap
    // found in the root folder. Nothing, with the reason in `why`, when the
    // volume is not usable; a source that cannot be opened has been reported.
    static std::unique_ptr<ExfatVolume> open(Host& host, const std::string& drive, const VolumeSource& source,
                                             int64_t total_bytes, uint16_t window_sectors, std::string& why);

    const ExfatGeometry& geometry() const { return geo_; }
    VolumeReader& reader() { return *reader_; }

    // The table's entry of cluster c; an end mark when it cannot be read.
    uint32_t fat_entry(uint32_t c);
    // Whether the bitmap shows cluster c free. A cluster past the end of the
    // bitmap, or outside the heap, is never free.
    bool cluster_free(uint32_t c) const;
    // How many of the `count` clusters from `first` on the bitmap shows free.
    int64_t free_in(uint32_t first, uint64_t count) const;
    // Clusters of the heap the bitmap covers (fewer than cluster_count when
    // it is too short).
    uint32_t bitmap_clusters() const { return bitmap_clusters_; }
    uint32_t bitmap_cluster() const { return bitmap_cluster_; }
    uint32_t upcase_cluster() const { return upcase_cluster_; }

    // The clusters of a folder or file, in order: `length` bytes of them (0:
    // up to the end of the chain), one run from `first` when `contiguous`,
    // else through the table. A live chain that leaves the heap or loops ends
    // there with the reason in `broken`. A deleted item's chain may have
    // been cleared: the table is followed while it names a free cluster not
    // passed yet. At most `max_clusters`.
    std::vector<uint32_t> clusters_of(uint32_t first, bool contiguous, int64_t length, bool deleted,
                                      size_t max_clusters, std::string* broken = nullptr);

private:
    ExfatVolume() = default;
    bool load_tables(std::string& why);

    ExfatGeometry geo_;
    std::unique_ptr<VolumeReader> reader_;
    std::unique_ptr<VolumeReader> fat_reader_;
    std::vector<uint8_t> fat_block_;
    int64_t fat_block_start_ = -1;
    std::vector<uint8_t> bitmap_;
    uint32_t bitmap_clusters_ = 0;
    uint32_t bitmap_cluster_ = 0;
    uint32_t upcase_cluster_ = 0;
};

// A timestamp of an entry set (DOS date and time in one word, hundredths of
// a second, UTC offset byte) as a day count in UTC; a time without a valid
// offset is taken as it stands. 0 for a date that does not exist.
double exfat_date_time(uint32_t stamp, uint8_t hundredths, uint8_t utc_offset);

} // namespace fw
