#include "volume/source.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

std::mutex opener_mutex;
std::shared_ptr<const SourceOpener> installed_opener;

} // namespace

void set_source_opener(SourceOpener opener)
{
    std::lock_guard lock(opener_mutex);
    installed_opener = opener ? std::make_shared<const SourceOpener>(std::move(opener)) : nullptr;
}

int open_source(const std::string& path, bool for_writing, std::string* why)
{
    int fd = ::open(path.c_str(), (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int refused = errno;
    if (refused != EACCES && refused != EPERM && refused != ENOENT) {
        errno = refused;
        return -1;
    }
    std::shared_ptr<const SourceOpener> opener;
    {
        std::lock_guard lock(opener_mutex);
        opener = installed_opener;
    }
    // Called without the lock: the opener may wait a long time for a password.
    std::string said;
    if (opener)
        fd = (*opener)(path, for_writing, &said);
    if (fd >= 0)
        return fd;
    if (why)
        *why = said;
    errno = refused;
    return -1;
}

int64_t descriptor_size(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<int64_t>(bytes) : -1;
    }
    if (S_ISREG(st.st_mode))
        return st.st_size;
    errno = EINVAL;
    return -1;
}

int64_t source_length(const VolumeSource& src, int fd)
{
    if (src.length > 0)
        return src.length;
    int64_t whole = descriptor_size(fd);
    if (whole < 0)
        return -1;
    return whole > src.offset ? whole - src.offset : 0;
}

static int64_t clamp_to_volume(const VolumeSource& src, int64_t len, int64_t pos)
{
    if (pos < 0 || len < 0)
        return -1;
    if (src.length > 0) {
        if (pos >= src.length)
            return 0;
        if (len > src.length - pos)
            len = src.length - pos;
    }
    return len;
}

int64_t pread_volume(int fd, const VolumeSource& src, void* dst, int64_t len, int64_t pos)
{
    len = clamp_to_volume(src, len, pos);
    if (len <= 0)
        return len;
    auto* out = static_cast<char*>(dst);
    int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, out + done, static_cast<size_t>(len - done), src.offset + pos + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t pwrite_volume(int fd, const VolumeSource& src, const void* data, int64_t len, int64_t pos)
{
    len = clamp_to_volume(src, len, pos);
    if (len <= 0)
        return len;
    auto* in = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, in + done, static_cast<size_t>(len - done), src.offset + pos + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace fw
