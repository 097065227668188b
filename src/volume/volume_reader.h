// The sector reader: raw reads of one volume through a read-ahead window of
// whole 512-byte sectors, and whole-sector writes straight to the volume.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "volume/host.h"
#include "volume/source.h"

namespace fw {

class VolumeReader;

// Why a reader could not be opened.
enum class ReaderError {
    none,
    cannot_open,        // the source could not be opened; system_error holds errno
    first_unreadable,   // sector 0 could not be read whole
};

// What VolumeReader::open gives: a reader, or the reason there is none.
struct ReaderOpening {
    std::unique_ptr<VolumeReader> reader;
    ReaderError error = ReaderError::none;
    int system_error = 0;
    std::string why;   // what the source's opener said, when it was asked

    explicit operator bool() const { return reader != nullptr; }
};

// What to do about a device this process may not open, when nobody opened
// it for us.
inline constexpr const char* device_access_advice =
    "Run as root, or install udisks2 so that the window can ask for the administrator's password.";

// Shows why a reader could not be opened: the system's error when the source
// could not be opened, then " Unable to read drive. Administrator rights may
// be required." followed by what the opener said or, when the system refused
// a process not running as root and no opener answered, device_access_advice.
void report_open_failure(Host& host, const ReaderOpening& failed);

// Reads of a volume come in three kinds, each for its own use:
//  - read_bytes: one request served from the window, at most as long as the
//    window; what the volume cannot deliver is zeroed.
//  - read_range: any length through the window, a window's worth at a time;
//    for data that is read again soon (tables, records, entries).
//  - read_direct: any length straight from the volume, the window kept as it
//    is; for data read once, such as a file's clusters.
// All of them refuse what lies past bound().
class VolumeReader {
public:
    // Opens the source and reads its sector 0 (left in data() until the next
    // read), with a window of capacity_sectors (at least 1).
    static ReaderOpening open(Host& host, std::string drive, VolumeSource source, uint16_t capacity_sectors);
    ~VolumeReader();
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;

    // The volume's cluster size in sectors as its file system gives it, and
    // its length in sectors for when the source could not tell it (ignored
    // when it could). From then on reads are bounded by whole clusters, and
    // the range messages name the cluster count and size. Until it is called
    // the clusters are single sectors.
    void set_clusters(int64_t sectors_per_cluster, int64_t sectors_if_unknown);
    // Bound of the range checks, in sectors: the whole clusters of the volume.
    int64_t bound() const { return total_clusters_ * sectors_per_cluster_; }

    // Reads count sectors at `start` into the reader's own buffer, past the
    // window; returns the bytes read (never more than the buffer holds), 0 on
    // a failure. The bytes are in data() until the next read.
    int64_t read_sectors(uint16_t count, int64_t start);
    // The reader's buffer: what read_sectors (or open) read last.
    const uint8_t* data() const { return buffer_.get(); }
    // Drops what the window holds, so that the next read through it reloads.
    void forget_window() { window_start_ = window_end_ = window_count_ = 0; }

    // Copies count bytes of the volume at `offset` into dst through the window.
    // Returns count, or 0 when the reload delivered nothing. Bytes the volume
    // could not deliver (its end, a request larger than the window) are zeroed.
    int64_t read_bytes(uint32_t count, void* dst, int64_t offset);
    // Copies len bytes at `offset` into dst through the window, in requests
    // that each fit it; false when a piece could not be read.
    bool read_range(void* dst, int64_t len, int64_t offset);
    // Reads len bytes at `offset` straight into dst; the window keeps what it
    // holds. False when the range leaves the volume or is not read whole.
    bool read_direct(void* dst, int64_t len, int64_t offset);

    // Writes count whole sectors from `data` at `start`; bypasses the window.
    int64_t write_sectors(uint16_t count, const void* data, int64_t start);

    const std::string& drive() const { return drive_; }
    uint32_t capacity_bytes() const { return capacity_bytes_; }
    // Size of the volume in bytes as the source reports it (0 when unknown).
    int64_t volume_bytes() const { return volume_bytes_; }
    // The sectors the window covers, [window_start, window_end), and the
    // bytes it holds.
    int64_t window_start() const { return window_start_; }
    int64_t window_end() const { return window_end_; }
    uint32_t window_bytes() const { return buffer_bytes_; }

private:
    VolumeReader(Host& host, std::string drive, VolumeSource source, uint16_t capacity_sectors);

    Host& host_;
    std::string drive_;
    VolumeSource source_;
    uint32_t capacity_bytes_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t buffer_bytes_ = 0;
    int64_t window_start_ = 0;
    int64_t window_end_ = 0;
    int64_t window_count_ = 0;
    int64_t volume_bytes_ = 0;
    int64_t total_clusters_ = 0;
    int64_t sectors_per_cluster_ = 1;
    int fd_ = -1;
};

} // namespace fw
