#include "engine/target_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

} // namespace

bool is_out_of_space(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

void remove_if_empty(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

bool TargetFile::create(const std::filesystem::path& path)
{
    fd_ = ::open(path.c_str(), create_flags, 0644);
    shown_ = path.native();
    return fd_ >= 0;
}

bool TargetFile::create_in(int folder_fd, const std::string& name, std::string shown)
{
    fd_ = ::openat(folder_fd, name.c_str(), create_flags, 0644);
    shown_ = std::move(shown);
    return fd_ >= 0;
}

TargetFile::~TargetFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TargetFile::failed(int error)
{
    if (write_error_ == 0)
        write_error_ = error;
    errno = error;
    return false;
}

bool TargetFile::write(const uint8_t* p, size_t n)
{
    if (buf_.size() + n > capacity && !flush())
        return false;
    if (n >= capacity) {
        if (!put(p, n))
            return false;
    } else {
        // The buffer grows with what is written: most recovered files are small.
        buf_.insert(buf_.end(), p, p + n);
    }
    pos_ += static_cast<int64_t>(n);
    if (n > 0)
        ends_in_hole_ = false;
    return true;
}

uint8_t* TargetFile::room(size_t n)
{
    if (buf_.size() + n > capacity && !flush())
        return nullptr;
    const size_t at = buf_.size();
    buf_.resize(at + n);
    pos_ += static_cast<int64_t>(n);
    if (n > 0)
        ends_in_hole_ = false;
    return buf_.data() + at;
}

void TargetFile::unfill(size_t n)
{
    n = std::min(n, buf_.size());
    buf_.resize(buf_.size() - n);
    pos_ -= static_cast<int64_t>(n);
}

bool TargetFile::zeros(int64_t n)
{
    if (n <= 0)
        return true;
    if (!flush())
        return false;
    if (::lseek(fd_, n, SEEK_CUR) < 0)
        return failed(errno);
    pos_ += n;
    ends_in_hole_ = true;
    return true;
}

bool TargetFile::finish()
{
    if (fd_ < 0) {   // closed already
        if (write_error_ != 0)
            errno = write_error_;
        return write_error_ == 0;
    }
    bool ok = flush();
    if (ok && ends_in_hole_ && ::ftruncate(fd_, pos_) != 0)
        ok = failed(errno);
    if (::close(fd_) != 0 && ok)
        ok = failed(errno);
    fd_ = -1;
    if (!ok)
        errno = write_error_;
    return ok;
}

bool TargetFile::put(const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return failed(w == 0 ? ENOSPC : errno);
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
