// A volume source: a block device, an image file, or a partition inside one,
// given as a path with a byte offset and a length.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace fw {

struct VolumeSource {
    std::string path;
    int64_t offset = 0;   // byte offset of the volume inside `path`
    int64_t length = 0;   // volume length in bytes; 0 = up to the end of `path`
};

// Whoever opens for this process the sources it may not open itself (a
// service that asks for the administrator's password, say). It is asked only
// after open(2) refused the path with EACCES or EPERM, or with ENOENT (a
// device node this process does not see), and returns a new descriptor the
// caller owns, or -1 with `why` saying what went wrong (left empty when the
// path is none of its business).
using SourceOpener = std::function<int(const std::string& path, bool for_writing, std::string* why)>;
// Installs the opener for the whole process; an empty function removes it.
void set_source_opener(SourceOpener opener);

// Opens a source for reading, or for reading and writing (the opener's
// descriptor may be write-only then): with open(2), else through the opener.
// Returns a descriptor the caller closes, or -1 with errno set to what
// open(2) said and `why`, when given, to what the opener said.
int open_source(const std::string& path, bool for_writing, std::string* why = nullptr);

// Size in bytes of an open file or block device, or -1 with errno set.
int64_t descriptor_size(int fd);

// The volume's length: `length` when set, else the size past `offset` of the
// source `fd` has open.
int64_t source_length(const VolumeSource& src, int fd);

// Reads exactly `len` bytes at `pos` of the volume (pos relative to the
// volume start) from an open descriptor; returns the bytes read (short at the
// end of the volume) or -1 on an error.
int64_t pread_volume(int fd, const VolumeSource& src, void* dst, int64_t len, int64_t pos);
int64_t pwrite_volume(int fd, const VolumeSource& src, const void* data, int64_t len, int64_t pos);

} // namespace fw
