// An NTFS volume's geometry, read once from its boot sector: sector and
// cluster sizes, the volume's length, where the MFT and its mirror start,
// and the sizes of MFT and index records.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ntfs/ntfs_layout.h"
#include "volume/host.h"
#include "volume/source.h"
#include "volume/volume_reader.h"

namespace fw::ntfs {

struct NtfsGeometry {
    int64_t bytes_per_sector = 512;   // the boot sector's; 512 when it gives 0
    // A byte up to 0x80 is the count itself; above it, the cluster holds
    // 2^(256 - byte) sectors (clusters larger than 64 KiB).
    int64_t sectors_per_cluster = 1;
    int64_t cluster_bytes = 512;
    int64_t total_sectors = 0;        // the volume's sectors by the boot sector
    int64_t boot_clusters = 0;        // total_sectors in whole clusters
    int64_t mft_cluster = 0;
    int64_t mft_mirror_cluster = 0;
    // MFT record size; 0 when the boot sector gives none this engine reads:
    // sectors other than 256 to 4096 bytes (a power of two), a record size
    // outside 512 to 64 KiB or not whole sectors of 512, or one larger than
    // the clusters fetched for a record.
    int32_t record_size = 0;
    // Clusters fetched around one record: the boot sector's count of clusters
    // per record, or 1 when it gives the record size in bytes.
    int64_t record_clusters = 1;
    // Index record size by the same rules as record_size's own, 0 when unusable.
    int32_t index_record_size = 0;
};

enum class NtfsGeometryFault {
    none,
    zero_cluster,        // 0 sectors per cluster
    cluster_too_large,   // a cluster over 2 MiB, the largest NTFS has
};

// The geometry a boot sector gives, or nothing with the reason in `fault`.
std::optional<NtfsGeometry> make_ntfs_geometry(const BootSector& boot, NtfsGeometryFault* fault = nullptr);

// A reader on an NTFS volume with the geometry of its sector 0, reads bounded
// by the clusters it gives.
struct NtfsReader {
    std::unique_ptr<VolumeReader> reader;
    NtfsGeometry geometry;
};
// Nothing when the reader cannot be opened or sector 0 gives no usable
// cluster size; either is shown to the user.
std::optional<NtfsReader> open_ntfs_reader(Host& host, char letter, const VolumeSource& source,
                                           uint16_t capacity_sectors);

} // namespace fw::ntfs
