// Free-space cleaning: cleanup files take every free cluster and, on NTFS,
// every free MFT record, each byte written three times; closing them gives
// the space back.
//
// No cleanup file may outlive the run, whatever ends it (Stop, an error, a
// crash, a kill). Each is made with O_TMPFILE where the file system has it
// (it never has a name), else made under its name and unlinked at once:
// the space stays taken while the descriptor is open and returns when it
// closes, which the kernel does for a killed process too. A FUSE file system
// keeps an unlinked open file under a hidden name and removes it when the
// descriptor closes, with the same effect.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "clean/clean.h"

namespace fw::clean {

namespace {

class CleanupFiles {
public:
    explicit CleanupFiles(int dirfd) : dirfd_(dirfd) {}
    ~CleanupFiles() { close_all(); }
    CleanupFiles(const CleanupFiles&) = delete;
    CleanupFiles& operator=(const CleanupFiles&) = delete;

    // Creates a cleanup file; `replace` lets it take the place of a file of
    // that name. Nothing with errno set when it cannot be made.
    PatternFile* create(const std::string& name, int flags, bool replace)
    {
        int fd = open_tmpfile(flags);
        if (fd < 0) {
            if (replace)
                ::unlinkat(dirfd_, name.c_str(), 0);
            fd = open_named(name, flags);
            if (fd < 0)
                return nullptr;
            // Should the unlink fail, the file goes at the end of the run.
            if (::unlinkat(dirfd_, name.c_str(), 0) != 0)
                named_.push_back(name);
        }
        PatternFile f;
        f.fd = fd;
        f.direct = (::fcntl(fd, F_GETFL) & O_DIRECT) != 0;
        files_.push_back(f);
        return &files_.back();
    }

    // Closes every file in the order made (which frees their space) and
    // removes those still named.
    void close_all()
    {
        for (auto& f : files_)
            if (f.fd >= 0) {
                ::close(f.fd);
                f.fd = -1;
            }
        files_.clear();
        for (const auto& name : named_)
            ::unlinkat(dirfd_, name.c_str(), 0);
        named_.clear();
    }

    size_t size() const { return files_.size(); }

private:
    int open_tmpfile(int flags)
    {
        if (tmpfile_refused_)
            return -1;
        int fd = ::openat(dirfd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | flags, 0600);
        if (fd < 0 && errno == EINVAL && (flags & O_DIRECT))
            fd = ::openat(dirfd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | (flags & ~O_DIRECT), 0600);
        // A file system without unnamed files says so once; it is not asked again.
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT))
            tmpfile_refused_ = true;
        return fd;
    }

    int open_named(const std::string& name, int flags)
    {
        const int base = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(dirfd_, name.c_str(), base | flags, 0600);
        // A file system that refuses direct I/O gets buffered writes.
        if (fd < 0 && errno == EINVAL && (flags & O_DIRECT))
            fd = ::openat(dirfd_, name.c_str(), base | (flags & ~O_DIRECT), 0600);
        return fd;
    }

    int dirfd_;
    bool tmpfile_refused_ = false;
    // A deque would do as well; the pointers handed out are used only until
    // the next create.
    std::vector<PatternFile> files_;
    std::vector<std::string> named_;
};

std::string small_file_name(int64_t n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%012lld", static_cast<long long>(n));
    return name;
}

// The room the user's block quota on this file system still leaves, when it
// sets a limit. quotactl_fd needs no device name, so it works for any mount.
std::optional<int64_t> quota_room(int dirfd, int* error)
{
#ifdef SYS_quotactl_fd
    struct dqblk q {};
    if (::syscall(SYS_quotactl_fd, dirfd, QCMD(Q_GETQUOTA, USRQUOTA), ::geteuid(), &q) != 0) {
        // No quota on this file system, or none the kernel can tell about.
        if (errno != ENOSYS && errno != ESRCH && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL &&
            errno != ENOTTY && errno != ENOENT && errno != EPERM)
            *error = errno;
        return std::nullopt;
    }
    if (!(q.dqb_valid & QIF_BLIMITS))
        return std::nullopt;
    uint64_t limit = q.dqb_bhardlimit;
    if (q.dqb_bsoftlimit && (limit == 0 || q.dqb_bsoftlimit < limit))
        limit = q.dqb_bsoftlimit;
    if (limit == 0)
        return std::nullopt;
    const uint64_t limit_bytes = limit * 1024;   // quota blocks are 1 KiB
    return limit_bytes > q.dqb_curspace ? static_cast<int64_t>(limit_bytes - q.dqb_curspace) : 0;
#else
    return std::nullopt;
#endif
}

} // namespace

int64_t reachable_free_bytes(const SpaceFigures& f)
{
    return f.privileged ? f.free_bytes : std::min(f.available_bytes, f.free_bytes);
}

bool quota_limits_cleaning(const SpaceFigures& f)
{
    if (f.privileged || !f.quota_room)
        return false;
    return *f.quota_room < reachable_free_bytes(f);
}

bool clean_free_space(CleanContext& ctx, const CleanTarget& target)
{
    Host& host = ctx.host;
    const int dirfd = ::open(target.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statvfs sv {};
    if (dirfd < 0 || ::fstatvfs(dirfd, &sv) != 0) {
        host.report(Event(Message::clean_no_cluster_size, 0, {}, {}, errno));
        if (dirfd >= 0)
            ::close(dirfd);
        return false;
    }
    struct DirCloser {
        int fd;
        ~DirCloser() { ::close(fd); }
    } dir_closer{dirfd};
    const int64_t cluster = cluster_size_of(target);
    if (cluster <= 0) {
        host.report(Event(Message::clean_no_cluster_size, 0, {}, {}, EINVAL));
        return false;
    }
    SpaceFigures space;
    const int64_t unit = static_cast<int64_t>(sv.f_frsize ? sv.f_frsize : sv.f_bsize);
    // A driver that gives no size for its file system cannot be trusted to
    // say when it is full either: nothing is written.
    if (sv.f_blocks == 0 || unit <= 0) {
        host.report(Event(Message::clean_no_free_space, 0, {}, {}, EOPNOTSUPP));
        return false;
    }
    // Cleanup data never exceeds the file system's own size, whatever the
    // driver accepts.
    const int64_t size_limit = static_cast<int64_t>(sv.f_blocks) * unit;
    space.free_bytes = static_cast<int64_t>(sv.f_bfree) * unit;
    space.available_bytes = static_cast<int64_t>(sv.f_bavail) * unit;
    // Root writes into the reserve and past any quota (CAP_SYS_RESOURCE).
    space.privileged = ::geteuid() == 0;
    if (!space.privileged) {
        int error = 0;
        space.quota_room = quota_room(dirfd, &error);
        if (error != 0) {
            host.report(Event(Message::clean_no_free_space, 0, {}, {}, error));
            return false;
        }
    }
    if (quota_limits_cleaning(space)) {
        host.report(Message::clean_quota);
        return false;
    }
    const int64_t total_free = std::max<int64_t>(reachable_free_bytes(space), 1);

    CleanupFiles files(dirfd);
    PatternFile* first = files.create("DELTEMP00000", O_DIRECT, true);
    if (!first) {
        host.report(Event(Message::clean_no_cleanup_file, 0, {}, {}, errno));
        return false;
    }

    // Phase 1: 256 clusters at a time, past the page cache.
    const int64_t chunk = 256 * cluster;
    host.set_progress_max(100);
    host.set_progress(0);
    ctx.patterns.invalidate();
    int64_t written = 0;
    int64_t count = 0;
    {
        PatternFile f = *first;
        while (chunk > cluster && written + chunk <= size_limit && !ctx.stopped()) {
            const int64_t n = write_patterns(ctx, f, written, chunk);
            written += n;
            if (n != chunk)
                break;
            ++count;
            if (count % 10 == 0)
                host.set_progress(std::min<int64_t>(100, written * 100 / total_free));
        }
    }

    // Phase 2: what the large writes could not reach, from one cluster less
    // than they wrote down to single clusters, through the page cache and
    // written through. A file of that name already there makes this phase
    // give way, as the name is not taken over.
    if (!ctx.stopped()) {
        if (PatternFile* second = files.create("DELTEMP00001", O_DSYNC, false)) {
            PatternFile f = *second;
            int64_t size = chunk - cluster;
            int64_t at = 0;
            while (size >= cluster && !ctx.stopped()) {
                if (written + size > size_limit) {
                    size -= cluster;
                    continue;
                }
                const int64_t n = write_patterns(ctx, f, at, size);
                at += n;
                written += n;
                if (n != size)
                    size -= cluster;
            }
        }
    }

    // Phase 3: small files until no file and no byte more fits. On NTFS
    // these take the free MFT records, with data kept inside them.
    struct rlimit old_limit {};
    const bool limit_known = ::getrlimit(RLIMIT_NOFILE, &old_limit) == 0;
    if (limit_known) {
        struct rlimit raised = old_limit;
        raised.rlim_cur = old_limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    int64_t size = 4096;
    for (int64_t n = 1; !ctx.stopped(); ++n) {
        PatternFile* small = files.create(small_file_name(n), 0, false);
        if (!small)
            break;
        PatternFile f = *small;
        bool took = false;
        int64_t at = 0;
        int64_t cur = size;
        while (cur > 0 && written + cur <= size_limit && !ctx.stopped()) {
            const int64_t w = write_patterns(ctx, f, at, cur);
            at += w;
            written += w;
            if (w == cur) {
                size = cur;
                took = true;
            } else {
                --cur;
            }
        }
        if (!took)
            break;
    }
    files.close_all();
    if (limit_known)
        ::setrlimit(RLIMIT_NOFILE, &old_limit);
    host.set_progress(100);
    return true;
}

} // namespace fw::clean
