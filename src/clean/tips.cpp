// Cluster tips: the bytes between a file's end and the end of its last
// cluster may still hold what an earlier file left there. Each file's tip is
// written with the three patterns past its end, then the file is cut back to
// its size and given back its times and attributes.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "clean/clean.h"

namespace fw::clean {

namespace {

// NTFS file attributes as ntfs-3g gives them (system.ntfs_attrib_be).
enum : uint32_t {
    ntfs_read_only = 0x01,
    ntfs_sparse = 0x200,
    ntfs_compressed = 0x800,
    ntfs_encrypted = 0x4000,
};

constexpr const char* attrib_xattr = "system.ntfs_attrib_be";
constexpr const char* crtime_xattr = "system.ntfs_crtime";

std::optional<uint32_t> ntfs_attributes(int fd)
{
    uint8_t b[4];
    if (::fgetxattr(fd, attrib_xattr, b, sizeof b) != static_cast<ssize_t>(sizeof b))
        return std::nullopt;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

bool set_ntfs_attributes(int fd, uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    return ::fsetxattr(fd, attrib_xattr, b, sizeof b, 0) == 0;
}

struct TipsWalk {
    CleanContext& ctx;
    dev_t device;
    int64_t cluster;
    int64_t used_bytes;
    int64_t bytes_done = 0;
    uint32_t files_done = 0;
};

void report_error(CleanContext& ctx, int error, const std::string& path)
{
    ctx.host.report(Event(Message::clean_tip_error, 0, path, {}, error));
}

// Erases the tip of the open file `fd` of `size` bytes.
void erase_tip(CleanContext& ctx, int fd, const struct stat& st, int64_t cluster)
{
    const int64_t size = st.st_size;
    const int64_t tip = (size / cluster + 1) * cluster - size;
    if (tip <= 0 || tip >= cluster)
        return;
    uint8_t crtime[8];
    const bool have_crtime = ::fgetxattr(fd, crtime_xattr, crtime, sizeof crtime) == static_cast<ssize_t>(sizeof crtime);
    PatternFile f{fd, false};
    write_patterns(ctx, f, size, tip);
    // Cut back to the old end whatever the writes did.
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
    ::fdatasync(fd);
    if (have_crtime)
        ::fsetxattr(fd, crtime_xattr, crtime, sizeof crtime, 0);
    // The change time cannot be set back; access and modification times can.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

// One file of the walk, by its name in the open folder `dirfd`.
void clean_file_tip(TipsWalk& w, int dirfd, const char* name, const std::string& path)
{
    CleanContext& ctx = w.ctx;
    int fd = ::openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int open_error = errno;
    // A read-only file: write access given for the cleaning and taken back
    // after it. A read-only NTFS file says so in its attributes; elsewhere it
    // is the mode, which holds back anyone but root.
    mode_t restore_mode = 0;
    bool mode_changed = false;
    if (fd < 0 && (open_error == EACCES || open_error == EPERM)) {
        struct stat st {};
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::fchmodat(dirfd, name, (st.st_mode & 07777) | S_IWUSR, 0) == 0) {
            restore_mode = st.st_mode & 07777;
            mode_changed = true;
            fd = ::openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
    }
    if (fd < 0) {
        report_error(ctx, mode_changed ? errno : open_error, path);
        if (mode_changed)
            ::fchmodat(dirfd, name, restore_mode, 0);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == w.device) {
        const auto attributes = ntfs_attributes(fd);
        const uint32_t a = attributes.value_or(0);
        // Compressed, encrypted and sparse files are left alone: their last
        // cluster is not where the size says. Allocated blocks short of the
        // size show a sparse file (or, on NTFS, data kept inside the MFT
        // record, which has no tip).
        const bool skip = (a & (ntfs_compressed | ntfs_encrypted | ntfs_sparse)) != 0 ||
                          static_cast<int64_t>(st.st_blocks) * 512 < st.st_size;
        if (!skip) {
            ++w.files_done;
            const bool read_only = (a & ntfs_read_only) != 0;
            if (read_only)
                set_ntfs_attributes(fd, a & ~uint32_t{ntfs_read_only});
            erase_tip(ctx, fd, st, w.cluster);
            if (read_only)
                set_ntfs_attributes(fd, a);
        }
        w.bytes_done += st.st_size;
        if (!skip && w.files_done % 500 == 0 && w.used_bytes > 0)
            ctx.host.set_progress(std::min<int64_t>(100, (w.bytes_done * 100 + w.used_bytes / 2) / w.used_bytes));
    }
    ::close(fd);
    if (mode_changed)
        ::fchmodat(dirfd, name, restore_mode, 0);
}

// The walk of one open folder; takes `dirfd` over.
void clean_folder_tips(TipsWalk& w, int dirfd, const std::string& path)
{
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        ::close(dirfd);
        return;
    }
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    while (!w.ctx.stopped()) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are never followed, and the walk stays on this file system.
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != w.device)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                report_error(w.ctx, errno, prefix + name);
                continue;
            }
            clean_folder_tips(w, sub, prefix + name);
        } else if (S_ISREG(st.st_mode)) {
            clean_file_tip(w, dirfd, e->d_name, prefix + name);
        }
    }
    ::closedir(dir);
}

} // namespace

void clean_cluster_tips(CleanContext& ctx, const CleanTarget& target, int64_t cluster_size, int64_t used_bytes)
{
    ctx.host.set_progress_max(100);
    ctx.host.set_progress(0);
    const int root = ::open(target.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (root < 0 || ::fstat(root, &st) != 0) {
        report_error(ctx, errno, target.mount_point);
        if (root >= 0)
            ::close(root);
        ctx.host.set_progress(100);
        return;
    }
    TipsWalk w{ctx, st.st_dev, cluster_size, used_bytes};
    clean_folder_tips(w, root, target.mount_point);
    ctx.host.set_progress(100);
}

} // namespace fw::clean
