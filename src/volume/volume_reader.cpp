#include "volume/volume_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace fw {

void report_open_failure(Host& host, const ReaderOpening& failed)
{
    if (failed.error == ReaderError::cannot_open)
        host.report({Message::volume_fault, 0, {},
                     "Open disk error - " + std::to_string(failed.system_error) + " (" +
                         std::strerror(failed.system_error) + ")"});
    std::string what_to_do = failed.why;
    if (what_to_do.empty() && failed.error == ReaderError::cannot_open &&
        (failed.system_error == EACCES || failed.system_error == EPERM) && ::geteuid() != 0)
        what_to_do = device_access_advice;
    host.report({Message::drive_unreadable, 0, {}, what_to_do});
}

VolumeReader::VolumeReader(Host& host, std::string drive, VolumeSource source, uint16_t capacity_sectors)
    : host_(host), drive_(std::move(drive)), source_(std::move(source))
{
    if (capacity_sectors == 0)
        capacity_sectors = 1;
    capacity_bytes_ = static_cast<uint32_t>(capacity_sectors) * 512u;
    buffer_bytes_ = capacity_bytes_;
    buffer_ = std::make_unique<uint8_t[]>(capacity_bytes_);
}

ReaderOpening VolumeReader::open(Host& host, std::string drive, VolumeSource source, uint16_t capacity_sectors)
{
    ReaderOpening result;
    std::unique_ptr<VolumeReader> r(new VolumeReader(host, std::move(drive), std::move(source), capacity_sectors));
    r->fd_ = open_source(r->source_.path, false, &result.why);
    if (r->fd_ < 0) {
        result.error = ReaderError::cannot_open;
        result.system_error = errno;
        return result;
    }
    int64_t len = source_length(r->source_, r->fd_);
    r->volume_bytes_ = len > 0 ? len : 0;
    r->total_clusters_ = r->volume_bytes_ / 512;
    if (r->read_sectors(1, 0) < 512) {
        result.error = ReaderError::first_unreadable;
        return result;
    }
    result.reader = std::move(r);
    return result;
}

void VolumeReader::set_clusters(int64_t sectors_per_cluster, int64_t sectors_if_unknown)
{
    sectors_per_cluster_ = sectors_per_cluster > 0 ? sectors_per_cluster : 1;
    // The source knows the real size, and that is the bound that never
    // rejects a read inside the volume; the file system's own count stands in
    // only when the source cannot tell.
    const int64_t sectors = volume_bytes_ > 0 ? volume_bytes_ / 512 : sectors_if_unknown;
    total_clusters_ = sectors / sectors_per_cluster_;
}

VolumeReader::~VolumeReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t VolumeReader::read_sectors(uint16_t count, int64_t start)
{
    int64_t want = static_cast<int64_t>(count) * 512;
    want = std::min<int64_t>(want, capacity_bytes_);
    if (start < 0 || want <= 0)
        return 0;
    int64_t got = pread_volume(fd_, source_, buffer_.get(), want, start * 512);
    return got > 0 ? got : 0;
}

bool VolumeReader::read_range(void* dst, int64_t len, int64_t offset)
{
    auto* out = static_cast<uint8_t*>(dst);
    const int64_t window = capacity_bytes_;
    while (len > 0) {
        const int64_t take = std::min(len, window - offset % 512);
        if (take <= 0 || read_bytes(static_cast<uint32_t>(take), out, offset) == 0)
            return false;
        out += take;
        offset += take;
        len -= take;
    }
    return true;
}

bool VolumeReader::read_direct(void* dst, int64_t len, int64_t offset)
{
    if (len <= 0 || offset < 0 || offset / 512 > bound() || len > bound() * 512 - offset)
        return false;
    return pread_volume(fd_, source_, dst, len, offset) == len;
}

int64_t VolumeReader::write_sectors(uint16_t count, const void* data, int64_t start)
{
    if (start < 0)
        return 0;
    int fd = open_source(source_.path, true);
    if (fd < 0)
        return 0;
    int64_t want = static_cast<int64_t>(count) * 512;
    int64_t put = pwrite_volume(fd, source_, data, want, start * 512);
    if (put > 0 && ::fsync(fd) != 0)
        put = 0;
    ::close(fd);
    return put > 0 ? put : 0;
}

int64_t VolumeReader::read_bytes(uint32_t count, void* dst, int64_t offset)
{
    const int64_t bnd = bound();
    int64_t position = 0;
    const bool hit = buffer_bytes_ != 0 && offset >= 0 && (offset + count) / 512 + 1 <= window_end_ &&
                     offset / 512 >= window_start_ &&
                     (offset - window_start_ * 512) + static_cast<int64_t>(count) <= buffer_bytes_;
    if (hit) {
        position = (offset % 512) + (offset / 512 - window_start_) * 512;
    } else {
        // A new window always plans the full capacity, also after a short reload.
        window_start_ = offset / 512;
        window_end_ = window_start_ + capacity_bytes_ / 512;
        if (window_end_ > bnd + 1)
            window_end_ = bnd;
        window_count_ = window_end_ - window_start_;
        if (window_count_ > capacity_bytes_ / 512)
            window_count_ = capacity_bytes_ / 512;
        auto numbers = [&](int64_t first) {
            return std::to_string(first) + "||" + std::to_string(offset) + "||" + std::to_string(total_clusters_) +
                   "||" + std::to_string(sectors_per_cluster_);
        };
        if (bnd < window_count_ || window_count_ < 0) {
            host_.report_diagnostic("Sector count invalid" + numbers(window_count_));
            window_count_ = 0;
        }
        if (bnd < window_start_ || window_start_ < 0 || window_start_ > window_end_) {
            host_.report_diagnostic("Start Sector invalid" + numbers(window_start_));
            window_start_ = 0;
        }
        if (bnd < window_end_ || window_end_ < 0) {
            host_.report_diagnostic("End Sector invalid" + numbers(window_end_));
            window_end_ = 0;
        }
        int64_t got = read_sectors(static_cast<uint16_t>(window_count_ & 0xFFFF), window_start_);
        if (got <= 0) {
            buffer_bytes_ = 0;
            return 0;
        }
        buffer_bytes_ = static_cast<uint32_t>(got);
        position = offset % 512;
    }
    if (position > buffer_bytes_ || position < 0) {
        host_.report({Message::volume_fault, 0, {},
                      "Start Offset Error" + std::to_string(position) + "||" + std::to_string(offset) + "||512"});
        position = 0;
    }
    // Never copy past the bytes the window holds: what the volume could not
    // deliver is zeroed, and a request larger than the window is logged.
    int64_t avail = static_cast<int64_t>(buffer_bytes_) - position;
    int64_t take = std::min<int64_t>(count, std::max<int64_t>(avail, 0));
    if (static_cast<int64_t>(count) + position > capacity_bytes_)
        host_.report_diagnostic("Request larger than window" + std::to_string(count) + "||" + std::to_string(offset) +
                                "||" + std::to_string(capacity_bytes_));
    auto* out = static_cast<uint8_t*>(dst);
    if (take > 0)
        std::memcpy(out, buffer_.get() + position, static_cast<size_t>(take));
    if (take < count)
        std::memset(out + take, 0, count - static_cast<size_t>(take));
    return count;
}

} // namespace fw
