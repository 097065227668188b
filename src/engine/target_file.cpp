#include "engine/target_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fw {

bool TargetFile::create(const std::filesystem::path& path)
{
    // The buffer grows with what is written: most recovered files are small.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_ >= 0;
}

TargetFile::~TargetFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TargetFile::write(const uint8_t* p, size_t n)
{
    if (buf_.size() + n > capacity && !flush())
        return false;
    if (n >= capacity) {
        if (!put(p, n))
            return false;
    } else {
        buf_.insert(buf_.end(), p, p + n);
    }
    pos_ += static_cast<int64_t>(n);
    if (n > 0)
        ends_in_hole_ = false;
    return true;
}

bool TargetFile::zeros(int64_t n)
{
    if (n <= 0)
        return true;
    if (!flush() || ::lseek(fd_, n, SEEK_CUR) < 0)
        return false;
    pos_ += n;
    ends_in_hole_ = true;
    return true;
}

bool TargetFile::finish()
{
    bool ok = flush() && (!ends_in_hole_ || ::ftruncate(fd_, pos_) == 0);
    int saved = errno;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok && saved)
        errno = saved;
    return ok;
}

bool TargetFile::put(const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool TargetFile::flush()
{
    bool ok = put(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
}

} // namespace fw
