#include "engine/ntfs/ntfs_geometry.h"

#include "engine/checked_math.h"
#include "engine/volume_open.h"

namespace fw::ntfs {

namespace {

constexpr int64_t largest_cluster = 2 * 1024 * 1024;

// A record size field: a low byte below 0 gives 2^-byte bytes, otherwise the
// field counts clusters. 0 when the size is not one a record can have.
int32_t record_bytes(uint32_t field, int64_t cluster_bytes)
{
    auto low = static_cast<int8_t>(field & 0xFF);
    int64_t size;
    if (low < 0) {
        int shift = 256 - static_cast<int>(field & 0xFF);
        if (shift < 9 || shift > 16)
            return 0;
        size = int64_t{1} << shift;
    } else {
        size = static_cast<int64_t>(field) * cluster_bytes;
    }
    if (size < 512 || size > 65536 || size % 512 != 0)
        return 0;
    return static_cast<int32_t>(size);
}

} // namespace

std::optional<NtfsGeometry> make_ntfs_geometry(const BootSector& boot, NtfsGeometryFault* fault)
{
    auto fail = [fault](NtfsGeometryFault why) -> std::optional<NtfsGeometry> {
        if (fault)
            *fault = why;
        return std::nullopt;
    };
    NtfsGeometry g;
    g.bytes_per_sector = boot.bytes_per_sector.get();
    if (g.bytes_per_sector == 0)
        g.bytes_per_sector = 512;
    const unsigned spc = boot.sectors_per_cluster;
    if (spc == 0)
        return fail(NtfsGeometryFault::zero_cluster);
    if (spc <= 0x80) {
        g.sectors_per_cluster = spc;
    } else {
        const int shift = 256 - static_cast<int>(spc);
        // bytes_per_sector < 2^16: a shift above 21 gives more than 2 MiB anyway.
        if (shift > 21 || (g.bytes_per_sector << shift) > largest_cluster)
            return fail(NtfsGeometryFault::cluster_too_large);
        g.sectors_per_cluster = int64_t{1} << shift;
    }
    g.cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
    g.total_sectors = static_cast<int64_t>(boot.total_sectors.get() & INT64_MAX);
    g.boot_clusters = g.total_sectors / g.sectors_per_cluster;
    g.mft_cluster = static_cast<int64_t>(boot.mft_lcn.get() & INT64_MAX);
    g.mft_mirror_cluster = static_cast<int64_t>(boot.mftmirr_lcn.get() & INT64_MAX);

    const uint32_t per_record = boot.clusters_per_record.get();
    g.record_clusters = per_record > 128 ? 1 : per_record;
    const int64_t bps = g.bytes_per_sector;
    const bool bps_ok = bps >= 256 && bps <= 4096 && (bps & (bps - 1)) == 0;
    g.record_size = bps_ok ? record_bytes(per_record, g.cluster_bytes) : 0;
    // A record must fit the clusters read_file_record fetches for it.
    if (g.record_clusters * g.cluster_bytes < g.record_size)
        g.record_size = 0;
    g.index_record_size = record_bytes(boot.clusters_per_index.get(), g.cluster_bytes);
    if (fault)
        *fault = NtfsGeometryFault::none;
    return g;
}

std::optional<NtfsReader> open_ntfs_reader(Host& host, char letter, const VolumeSource& source,
                                           uint16_t capacity_sectors)
{
    NtfsReader r;
    r.reader = open_reader(host, std::string(1, letter), source, capacity_sectors);
    if (!r.reader)
        return std::nullopt;
    // Sector 0 is in the reader's buffer: open read it.
    const BootSector boot = *load<BootSector>(std::span<const uint8_t>(r.reader->data(), sizeof(BootSector)), 0);
    NtfsGeometryFault fault = NtfsGeometryFault::none;
    auto g = make_ntfs_geometry(boot, &fault);
    if (!g) {
        if (fault == NtfsGeometryFault::zero_cluster)
            report_zero_cluster(host);
        else
            host.report({Message::volume_fault, 0, {}, "NTFS cluster larger than 2 MiB"});
        return std::nullopt;
    }
    r.geometry = *g;
    // In 512-byte units the reader counts the boot sector's sectors only when
    // the source cannot give its own length.
    r.reader->set_clusters(g->sectors_per_cluster, sat_mul(g->total_sectors, g->bytes_per_sector) / 512);
    return r;
}

} // namespace fw::ntfs
