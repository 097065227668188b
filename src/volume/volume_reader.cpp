#include "volume/volume_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fw {

namespace {

uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

VolumeReader::VolumeReader(Host& host, std::string drive_, VolumeSource source, uint16_t capacity_sectors)
    : drive(std::move(drive_)), host_(host), source_(std::move(source))
{
    if (capacity_sectors == 0)
        capacity_sectors = 1;
    capacity_bytes_ = static_cast<uint32_t>(capacity_sectors) * 512u;
    buffer_bytes = capacity_bytes_;
    buffer = std::make_unique<uint8_t[]>(capacity_bytes_);
    window_start = window_end = window_count = 0;

    fd_ = ::open(source_.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        open_error_ = errno;
    int64_t len = source_length(source_);
    volume_bytes_ = len > 0 ? len : 0;

    int64_t got = read_sectors(1, 0);
    if (got < 512) {
        host_.report(Message::drive_unreadable);
        error_state = 2;
        return;
    }
    const uint8_t* s0 = buffer.get();
    int64_t size = static_cast<int64_t>(le64(s0 + 40));
    if (size == 0 && s0[21] == 0xF0)
        size = static_cast<int64_t>(le16(s0 + 24)) * le16(s0 + 26) * 80;
    // Byte 40 is the sector count only on NTFS; on FAT it belongs to other
    // fields. The source knows the real size, and that is the bound that
    // never rejects a read inside the volume.
    if (volume_bytes_ > 0)
        size = volume_bytes_ / 512;
    int64_t spc = s0[13];
    if (spc == 0) {
        host_.report({Message::volume_fault, 0, {}, " Sector Per Cluster - Zero"});
        error_state = 1;
        return;
    }
    total_clusters = size / spc;
    sectors_per_cluster = spc;
}

VolumeReader::~VolumeReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t VolumeReader::read_sectors(uint16_t count, int64_t start)
{
    if (os_family() != "NT")
        return 0;
    if (fd_ < 0) {
        host_.report({Message::volume_fault, 0, {}, "Open disk error - " + std::to_string(open_error_) + " (" + std::strerror(open_error_) + ")"});
        return 0;
    }
    int64_t want = static_cast<int64_t>(count) * 512;
    want = std::min<int64_t>(want, capacity_bytes_);
    if (start < 0 || want <= 0)
        return 0;
    int64_t got = pread_volume(fd_, source_, buffer.get(), want, start * 512);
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

int64_t VolumeReader::read_direct(void* dst, int64_t len, int64_t offset)
{
    if (fd_ < 0 || len <= 0 || offset < 0 || offset / 512 > bound() || len > bound() * 512 - offset)
        return 0;
    int64_t got = pread_volume(fd_, source_, dst, len, offset);
    return got > 0 ? got : 0;
}

int64_t VolumeReader::write_sectors(uint16_t count, const void* data, int64_t start)
{
    if (os_family() != "NT" || start < 0)
        return 0;
    int fd = ::open(source_.path.c_str(), O_RDWR | O_CLOEXEC);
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
    const bool hit = buffer_bytes != 0 && offset >= 0 && (offset + count) / 512 + 1 <= window_end &&
                     offset / 512 >= window_start &&
                     (offset - window_start * 512) + static_cast<int64_t>(count) <= buffer_bytes;
    if (hit) {
        position = (offset % 512) + (offset / 512 - window_start) * 512;
    } else {
        // A new window always plans the full capacity, also after a short reload.
        window_start = offset / 512;
        window_end = window_start + capacity_bytes_ / 512;
        if (window_end > bnd + 1)
            window_end = bnd;
        window_count = window_end - window_start;
        if (window_count > capacity_bytes_ / 512)
            window_count = capacity_bytes_ / 512;
        auto numbers = [&](int64_t first) {
            return std::to_string(first) + "||" + std::to_string(offset) + "||" + std::to_string(total_clusters) +
                   "||" + std::to_string(sectors_per_cluster);
        };
        if (bnd < window_count || window_count < 0) {
            host_.report_diagnostic("Sector count invalid" + numbers(window_count));
            window_count = 0;
        }
        if (bnd < window_start || window_start < 0 || window_start > window_end) {
            host_.report_diagnostic("Start Sector invalid" + numbers(window_start));
            window_start = 0;
        }
        if (bnd < window_end || window_end < 0) {
            host_.report_diagnostic("End Sector invalid" + numbers(window_end));
            window_end = 0;
        }
        int64_t got = read_sectors(static_cast<uint16_t>(window_count & 0xFFFF), window_start);
        if (got <= 0) {
            buffer_bytes = 0;
            return 0;
        }
        buffer_bytes = static_cast<uint32_t>(got);
        position = offset % 512;
    }
    if (position > buffer_bytes || position < 0) {
        host_.report({Message::volume_fault, 0, {}, "Start Offset Error" + std::to_string(position) + "||" + std::to_string(offset) + "||512"});
        position = 0;
    }
    // Never copy past the bytes the window holds: what the volume could not
    // deliver is zeroed, and a request larger than the window is logged.
    int64_t avail = static_cast<int64_t>(buffer_bytes) - position;
    int64_t take = std::min<int64_t>(count, std::max<int64_t>(avail, 0));
    if (static_cast<int64_t>(count) + position > capacity_bytes_)
        host_.report_diagnostic("Request larger than window" + std::to_string(count) + "||" + std::to_string(offset) +
                                "||" + std::to_string(capacity_bytes_));
    auto* out = static_cast<uint8_t*>(dst);
    if (take > 0)
        std::memcpy(out, buffer.get() + position, static_cast<size_t>(take));
    if (take < count)
        std::memset(out + take, 0, count - static_cast<size_t>(take));
    return count;
}

} // namespace fw
