// The FAT engine's picture of one volume: where the allocation table, the
// fixed root directory and each cluster lie, how one allocation-table entry is
// read, the free-cluster search, and the dates of directory entries.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volume/host.h"
#include "volume/volume_reader.h"

namespace fw {

// Width in bits of an allocation-table entry. "FAT32" is always 32. On "FAT"
// the count of data clusters decides (below 4085: 12 bits) when the boot
// sector gives the volume's size; otherwise the estimate from the drive's size
// in clusters does, with 4087 as the threshold. data_clusters < 0: unknown.
int fat_width(std::string_view fs_name, int64_t volume_clusters, int64_t data_clusters);

// Positions and sizes of one volume, derived from its boot sector.
struct FatGeometry {
    bool fat32 = false;
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t root_entry_count = 0;
    uint32_t fat_sectors = 0;        // sectors per allocation table
    uint32_t root_cluster = 0;       // FAT32 root directory's first cluster
    int64_t volume_bytes = 0;        // the drive's size
    int64_t volume_clusters = 0;     // volume_bytes div SPC div BPS
    int64_t data_clusters = -1;      // clusters of the data region, -1 when the boot sector gives no size
    int width = 0;                   // 12, 16 or 32
    int64_t fat_start = 0;           // byte position of the first allocation table
    int64_t fat_bytes = 0;           // its size in bytes
    int64_t root_sector = 0;         // first sector of the fixed root region (FAT12/16)
    int64_t root_bytes = 0;          // size of the fixed root region in bytes (FAT12/16)
    int64_t data_sector = 0;         // first sector of the data region
    uint32_t cluster_bytes = 0;
    // Last cluster that has both an allocation-table entry and data inside
    // the volume; below 2 when there is none.
    uint32_t max_cluster = 0;
    // The last cluster by the boot sector's own size alone; above max_cluster
    // when the drive is shorter than its boot sector says (an image cut short).
    uint32_t boot_max_cluster = 0;

    // One past the last usable cluster: the limit of every cluster walk.
    uint32_t cluster_limit() const { return max_cluster + 1; }
    bool valid_cluster(uint64_t c) const { return c >= 2 && c <= max_cluster; }
    int64_t cluster_sector(uint32_t c) const
    {
        return data_sector + (static_cast<int64_t>(c) - 2) * static_cast<int64_t>(sectors_per_cluster);
    }
    int64_t cluster_pos(uint32_t c) const { return cluster_sector(c) * static_cast<int64_t>(bytes_per_sector); }
    int64_t root_pos() const { return root_sector * static_cast<int64_t>(bytes_per_sector); }
    // The smallest entry value that ends a chain: 0xFF8, 0xFFF8 or 0x0FFFFFF8.
    uint32_t end_mark() const { return width == 12 ? 0xFF8u : width == 16 ? 0xFFF8u : 0x0FFFFFF8u; }
    bool is_end_of_chain(uint32_t v) const { return v >= end_mark(); }
};

// Derives the geometry from the first 512 bytes of the volume. fs_name is the
// drive's "FAT" or "FAT32"; volume_bytes its size. Returns nothing, with the
// reason in `error`, when the boot sector cannot describe a usable volume.
std::optional<FatGeometry> make_geometry(std::span<const uint8_t> boot, std::string_view fs_name,
                                         int64_t volume_bytes, std::string* error);

// A reader on a FAT volume, or nullptr when it cannot be opened or its
// sector 0 gives clusters of no sectors (either is shown to the user). Its
// reads are bounded by the clusters sector 0 gives.
std::unique_ptr<VolumeReader> open_fat_reader(Host& host, std::string drive, const VolumeSource& source,
                                              uint16_t capacity_sectors);

// Reads the boot sector of the drive through `reader` (afresh, at position 0)
// and derives the geometry, sizing the volume by the drive's total_bytes or,
// when that is not known, by its source.
std::optional<FatGeometry> load_geometry(VolumeReader& reader, std::string_view fs_name, int64_t total_bytes,
                                         std::string* error);

// Reads one allocation table through one sector reader: the first one, or
// with `copy` 1 the second, which starts fat_bytes after it. Blocks of the
// reader's capacity are kept in a few slots, so that chains and grades that
// jump about the table do not reload the same block over and over.
class FatTable {
public:
    FatTable(const FatGeometry& geometry, VolumeReader& reader, size_t slots, uint32_t copy = 0);

    // The entry of cluster c masked to the table's width (a 32-bit entry to
    // its low 28 bits). A cluster without an entry in the table, or whose
    // entry cannot be read, reads as an end-of-chain mark: never free.
    uint32_t entry(uint32_t c);
    const FatGeometry& geometry() const { return geo_; }

private:
    struct Slot {
        int64_t start = -1;
        uint64_t last_use = 0;
        bool readable = false;
        std::vector<uint8_t> bytes;
    };
    const Slot& block(int64_t start);
    bool read_le(int64_t pos, int count, uint32_t& value);

    const FatGeometry& geo_;
    VolumeReader& reader_;
    int64_t start_;   // byte position of the table read
    int64_t block_bytes_;
    uint64_t clock_ = 0;
    std::vector<Slot> slots_;
};

// The second allocation table of a volume, for the chains of live folders
// that the first one breaks. It is opened on first use, so a volume whose
// first table is sound never reads it.
class SecondFatTable {
public:
    using Opener = std::function<std::unique_ptr<VolumeReader>()>;
    SecondFatTable(const FatGeometry& geometry, Opener open);

    // Whether the volume has a second table.
    bool present() const { return geo_.fat_count >= 2; }
    // The number of clusters of this table's chain from `first` when that
    // chain is whole: it passes only clusters of the data region, none of
    // them twice, and ends in an end-of-chain mark. 0 when it is not whole,
    // or there is no second table or no reader for it.
    int64_t whole_chain_clusters(uint32_t first);
    // The cluster after c on this table's chain that `take` accepts, passing
    // over those it refuses; an end-of-chain mark when the chain ends first.
    // Meant for a chain whole_chain_clusters found whole; on any other, at
    // most max_cluster entries are looked at.
    uint32_t next_taken(uint32_t c, const std::function<bool(uint32_t)>& take);

private:
    FatTable* table();

    const FatGeometry& geo_;
    Opener open_;
    bool opened_ = false;
    std::unique_ptr<VolumeReader> reader_;
    std::unique_ptr<FatTable> table_;
};

// The next cluster of a chain: the entry of c. In deleted mode a free entry
// reads as an end-of-chain mark (0x0FFFFFF8 on FAT32, 0xFFF8 otherwise), so
// that a deleted directory ends where its clusters are free.
uint32_t next_cluster(FatTable& table, uint32_t c, bool deleted_mode);

// The first cluster after c whose entry is 0 and that lies below limit (and
// inside the data region), or 0.
uint32_t next_free_cluster(FatTable& table, uint32_t c, uint32_t limit);

// A directory entry's date and time words as a day count since 1899-12-30;
// 0 for a date that does not exist or lies after 2050. An impossible time of
// day gives the date at midnight.
double fat_date_time(uint16_t date, uint16_t time);

// Overwrites one 32-byte entry image so that it names no file: byte 0 becomes
// the deleted mark, bytes 1-10 the letter Z, and the first cluster (bytes
// 20-21, 26-27) and the size (28-31) zero. Attributes and dates stay.
void mark_entry_wiped(uint8_t* entry);

} // namespace fw
