// A volume source: a block device, an image file, or a partition inside one,
// given as a path with a byte offset and a length.
#pragma once
#include <cstdint>
#include <string>

namespace fw {

struct VolumeSource {
    std::string path;
    int64_t offset = 0;   // byte offset of the volume inside `path`
    int64_t length = 0;   // volume length in bytes; 0 = up to the end of `path`
};

// Size in bytes of a file or block device, or -1 with errno set.
int64_t source_file_size(const std::string& path);

// The volume's length: `length` when set, else the size of the file past `offset`.
int64_t source_length(const VolumeSource& src);

// Reads exactly `len` bytes at `pos` of the volume (pos relative to the
// volume start) from an open descriptor; returns the bytes read (short at the
// end of the volume) or -1 on an error.
int64_t pread_volume(int fd, const VolumeSource& src, void* dst, int64_t len, int64_t pos);
int64_t pwrite_volume(int fd, const VolumeSource& src, const void* data, int64_t len, int64_t pos);

} // namespace fw
