// The sector reader: raw reads of one volume through a read-ahead window of
// whole 512-byte sectors, and whole-sector writes straight to the volume.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "volume/host.h"
#include "volume/source.h"

namespace fw {

class VolumeReader {
public:
    // Reads sector 0 and sizes the volume from it; test error_state before use.
    VolumeReader(Host& host, std::string drive, VolumeSource source, uint16_t capacity_sectors);
    virtual ~VolumeReader();
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;

    // 0 usable; 1 sector 0 gives 0 sectors per cluster; 2 sector 0 unreadable.
    uint32_t error_state = 0;
    std::string drive;
    uint32_t buffer_bytes = 0;
    int64_t window_start = 0;
    int64_t window_end = 0;
    int64_t window_count = 0;
    int64_t total_clusters = 0;
    int64_t sectors_per_cluster = 0;
    std::unique_ptr<uint8_t[]> buffer;

    // Always the direct path on this platform.
    static std::string os_family() { return "NT"; }

    // Reads count sectors at `start` into `buffer`; returns the bytes read
    // (never more than the buffer holds), 0 on a failure.
    int64_t read_sectors(uint16_t count, int64_t start);
    // Writes count whole sectors from `data` at `start`; bypasses the window.
    int64_t write_sectors(uint16_t count, const void* data, int64_t start);
    // Copies count bytes of the volume at `offset` into dst through the window.
    // Returns count, or 0 when the reload delivered nothing. Bytes the volume
    // could not deliver (its end, an oversized request) are zeroed.
    int64_t read_bytes(uint32_t count, void* dst, int64_t offset);
    // Copies len bytes at `offset` into dst through the window, a window's
    // worth at a time, for ranges longer than one window; false when a
    // piece could not be read.
    bool read_range(void* dst, int64_t len, int64_t offset);

    // Reads len bytes of the volume at `offset` straight into dst, past the
    // window (which keeps what it holds): for data read once, such as a
    // file's clusters. Returns the bytes read; 0 when the range leaves the
    // volume or nothing could be read.
    int64_t read_direct(void* dst, int64_t len, int64_t offset);
    // Bound of the range checks, in sectors.
    int64_t bound() const { return total_clusters * sectors_per_cluster; }
    uint32_t capacity_bytes() const { return capacity_bytes_; }
    const VolumeSource& source() const { return source_; }
    // Size of the volume in bytes as the source reports it (0 when unknown).
    int64_t volume_bytes() const { return volume_bytes_; }

private:
    Host& host_;
    VolumeSource source_;
    uint32_t capacity_bytes_ = 0;
    int64_t volume_bytes_ = 0;
    int fd_ = -1;
    int open_error_ = 0;
};

} // namespace fw
