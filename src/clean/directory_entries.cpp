// Directory entries on NTFS: a deleted file's name stays in its MFT record
// until the record is used again. Empty files made in temporary folders take
// the free records one by one; NTFS hands out free records before it makes
// the MFT longer, so once the MFT's valid length grows, every record that was
// free has been taken and its old name replaced. Then the folders go.
//
// The MFT's valid length is read from the volume itself: its boot sector
// and MFT record 0, after syncfs. statvfs cannot stand in: ntfs-3g's file
// count is derived from the MFT bitmap and the free clusters and stays the
// same while the MFT grows.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "clean/clean.h"
#include "engine/ntfs/ntfs_volume.h"

namespace fw::clean {

namespace {

class QuietHost : public Host {
public:
    void report(const Event&) override {}
};

std::string numbered(const char* format, int64_t n)
{
    char s[40];
    std::snprintf(s, sizeof s, format, static_cast<long long>(n));
    return s;
}

// The hidden attribute of NTFS, through ntfs-3g; other file systems have none.
void hide_folder(const std::string& path)
{
    uint8_t b[4];
    if (::getxattr(path.c_str(), "system.ntfs_attrib_be", b, sizeof b) != static_cast<ssize_t>(sizeof b))
        return;
    b[3] |= 0x02;
    ::setxattr(path.c_str(), "system.ntfs_attrib_be", b, sizeof b, 0);
}

} // namespace

std::optional<MftFigures> read_mft_figures(const VolumeSource& source)
{
    if (source.path.empty())
        return std::nullopt;
    QuietHost quiet;
    DriveInfo drive;
    drive.source = source;
    ntfs::NtfsVolume vol(quiet, drive);
    if (!vol.open() || !vol.load_mft() || !vol.mft_data.present || vol.record_size <= 0)
        return std::nullopt;
    return MftFigures{vol.record_size, vol.mft_data.init_size};
}

bool delete_tree(const std::string& path)
{
    // remove_all does not follow symbolic links; it removes the link.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool clean_directory_entries(CleanContext& ctx, const CleanTarget& target)
{
    Host& host = ctx.host;
    if (target.fs_name != "NTFS") {
        host.report(Message::clean_not_ntfs);
        return false;
    }
    const int rootfd = ::open(target.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto figures = [&]() -> std::optional<MftFigures> {
        if (rootfd >= 0)
            ::syncfs(rootfd);
        return read_mft_figures(target.source);
    };
    const auto start = figures();
    if (!start) {
        host.report_diagnostic(" The MFT of " + target.mount_point + " could not be read from " +
                               (target.source.path.empty() ? std::string("its volume") : target.source.path));
        if (rootfd >= 0)
            ::close(rootfd);
        host.set_progress(100);
        return false;
    }
    const int64_t estimate = std::max<int64_t>(1, start->valid_length / start->record_size);
    host.set_progress_max(100);
    host.set_progress(0);
    const std::string root = target.mount_point.back() == '/' ? target.mount_point : target.mount_point + "/";
    std::vector<std::string> folders;
    std::string folder;
    int64_t m = 0;
    int64_t k = 0;
    int64_t length = start->valid_length;
    int64_t shown = 0;
    for (;;) {
        host.process_events();
        if (m % 3000 == 0) {
            folder = root + numbered("TMPDIR%06lld", k++);
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
                delete_tree(folder);
            if (::mkdir(folder.c_str(), 0700) != 0)
                break;
            hide_folder(folder);
            folders.push_back(folder);
        }
        const std::string file = folder + "/" + numbered("%012lld", m);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        ++m;
        if (m % 500 == 0) {
            shown = std::min<int64_t>(50, m * 3000 / estimate);
            host.set_progress(shown);
        }
        ::close(fd);
        bool read_failed = false;
        if (m % 20 == 0) {
            if (auto now = figures())
                length = now->valid_length;
            else
                read_failed = true;
        }
        if (read_failed || length > start->valid_length || ctx.stop.stop_requested())
            break;
    }
    const bool grew = length > start->valid_length;
    // The folders go, with the bar moving from where it stands to the end.
    const int64_t p = shown;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folders[i], ec)))
            continue;
        host.set_progress(p + (100 - p) * static_cast<int64_t>(i + 1) / static_cast<int64_t>(folders.size()));
        delete_tree(folders[i]);
        host.process_events();
    }
    if (rootfd >= 0)
        ::close(rootfd);
    host.set_progress(100);
    return grew;
}

} // namespace fw::clean
