#include "clean/clean.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "operations/drive_list.h"
#include "volume/mounts.h"

namespace fw::clean {

namespace {

// Takes what the drive listing reports about sources that cannot be read;
// the cleaning says itself what keeps it from a drive.
class QuietHost : public Host {
public:
    void report(const Event&) override {}
};

// The file system a mount type names, for mounts whose source cannot be
// probed (a FUSE driver that names itself as the source).
std::string fs_name_of_mount_type(const std::string& type)
{
    if (type == "ntfs" || type == "ntfs3" || type == "fuse.ntfs-3g" || type == "fuse.lowntfs-3g")
        return "NTFS";
    if (type == "vfat" || type == "msdos" || type == "fuse.fusefat")
        return "FAT";
    if (type == "exfat")
        return "exFAT";
    return {};
}

const MountEntry* mount_at(const std::vector<MountEntry>& table, const std::string& point)
{
    // Mounts stacked on one point: the last one is what the path shows.
    const MountEntry* found = nullptr;
    for (const auto& m : table)
        if (m.point == point)
            found = &m;
    return found;
}

std::optional<CleanTarget> target_from_mount(const MountEntry& m, const DriveInfo* drive)
{
    CleanTarget t;
    t.mount_point = m.point;
    t.read_write = m.rw;
    t.mount_type = m.fstype;
    if (drive) {
        t.fs_name = drive->fs_name.str();
        t.source = drive->source;
        t.cluster_size = drive->cluster_size;
    }
    if (t.fs_name.empty())
        t.fs_name = fs_name_of_mount_type(m.fstype);
    return t;
}

// The listed drive of `source` that is mounted at `point`, if any.
std::optional<DriveInfo> drive_mounted_at(const std::string& source, const std::string& point)
{
    QuietHost quiet;
    FoundSet found;
    get_drives(found, quiet, {source}, false);
    for (const auto& d : found.drives) {
        const MountState state = mount_state(d.source);
        if (state.mounted && state.mount_point == point)
            return d;
    }
    return std::nullopt;
}

// The volume behind a FUSE mount whose driver names itself as the source
// (fusefat): among the files and devices its process holds open, the one
// mounted at `point`.
std::optional<DriveInfo> drive_of_fuse_driver(const std::string& driver, const std::string& point)
{
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(proc.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // The kernel keeps 15 characters of a process's name.
        if (name.empty() || name != driver.substr(0, 15))
            continue;
        std::error_code fd_ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
            struct stat st {};
            if (link_ec || target.empty() || target.string()[0] != '/' || ::stat(target.c_str(), &st) != 0 ||
                !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
                continue;
            if (auto d = drive_mounted_at(target.string(), point))
                return d;
        }
    }
    return std::nullopt;
}

CleanRun run(const std::optional<CleanTarget>& target, bool have_drive, const std::string& label,
             const CleanChoice& choice, Host& host, std::stop_token stop)
{
    CleanRun result;
    if (!have_drive) {
        host.report(Message::clean_no_drive);
        return result;
    }
    if (!choice.any()) {
        host.report(Message::clean_no_action);
        return result;
    }
    if (!target) {
        host.report(Event(Message::clean_not_mounted, 0, label));
        return result;
    }
    if (!target->read_write) {
        host.report(Event(Message::clean_read_only, 0, target->mount_point));
        return result;
    }
    // fusefat writes an overwrite inside a file's last cluster to the wrong
    // place (and, on a full volume, past the end of its image): the tips and
    // the cleanup files would damage the very files that are kept.
    if (target->mount_type == "fuse.fusefat") {
        host.report(Event(Message::clean_unsafe_driver, 0, target->mount_point, "fusefat"));
        return result;
    }
    result.started = true;
    CleanContext ctx(host, stop);
    // A cleaning that Stop cut short says so, whatever it returned: a
    // directory-entry cleaning stopped before the MFT grew is not a failure.
    auto outcome = [&](bool ok) {
        if (stop.stop_requested()) {
            host.report(Message::clean_interrupted);
        } else if (!ok) {
            result.failed = true;
            host.report(Message::clean_failed);
        } else {
            host.report(Message::clean_ok);
        }
    };
    if (choice.directory_entries) {
        host.report(Message::clean_directory_entries_started);
        outcome(clean_directory_entries(ctx, *target));
    }
    if (choice.cluster_tips && !stop.stop_requested()) {
        host.report(Message::clean_cluster_tips_started);
        int error = 0;
        const int64_t cluster = cluster_size_of(*target, &error);
        struct statvfs sv {};
        int64_t used = 0;
        if (::statvfs(target->mount_point.c_str(), &sv) == 0 && sv.f_blocks >= sv.f_bfree)
            used = static_cast<int64_t>(sv.f_blocks - sv.f_bfree) * static_cast<int64_t>(sv.f_frsize);
        if (cluster <= 0) {
            host.report(Event(Message::clean_no_cluster_size, 0, {}, {}, error));
            outcome(false);
        } else {
            clean_cluster_tips(ctx, *target, cluster, used);
            outcome(true);
        }
    }
    if (choice.free_space && !stop.stop_requested()) {
        host.report(Message::clean_free_space_started);
        outcome(clean_free_space(ctx, *target));
    }
    result.interrupted = stop.stop_requested();
    return result;
}

} // namespace

std::optional<CleanTarget> target_of_drive(const DriveInfo& drive)
{
    const MountState state = mount_state(drive.source);
    if (!state.mounted)
        return std::nullopt;
    const auto table = mount_table();
    const MountEntry* m = mount_at(table, state.mount_point);
    if (!m)
        return std::nullopt;
    auto t = target_from_mount(*m, &drive);
    // A FUSE driver that names itself as the source is writable only when it
    // holds the volume open for writing; mount_state has looked.
    t->read_write = state.read_write;
    return t;
}

std::optional<CleanTarget> target_of_path(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    QuietHost quiet;
    if (!S_ISDIR(st.st_mode)) {
        // An image file or a block device: the drive it holds, if mounted.
        FoundSet found;
        get_drives(found, quiet, {path}, false);
        for (const auto& d : found.drives)
            if (auto t = target_of_drive(d))
                return t;
        return std::nullopt;
    }
    std::error_code ec;
    const std::string point = std::filesystem::canonical(path, ec).string();
    if (ec)
        return std::nullopt;
    const auto table = mount_table();
    const MountEntry* m = mount_at(table, point);
    if (!m)
        return std::nullopt;
    // The drive behind the mount, when its source can be read: its file
    // system and cluster size come from the volume itself. (A driver's own
    // figures may not do: fusefat gives 1 KiB blocks whatever the cluster.)
    struct stat src {};
    std::optional<DriveInfo> drive;
    if (!m->source.empty() && m->source[0] == '/' && ::stat(m->source.c_str(), &src) == 0 &&
        (S_ISREG(src.st_mode) || S_ISBLK(src.st_mode)))
        drive = drive_mounted_at(m->source, point);
    else if (m->fstype.rfind("fuse", 0) == 0)
        drive = drive_of_fuse_driver(m->source, point);
    return target_from_mount(*m, drive ? &*drive : nullptr);
}

CleanRun run_clean_drive(const DriveInfo* drive, const CleanChoice& choice, Host& host, std::stop_token stop)
{
    std::optional<CleanTarget> target;
    std::string label;
    if (drive && choice.any()) {
        target = target_of_drive(*drive);
        label = drive_root_text(drive->letter);
        if (!drive->description.empty())
            label += " (" + drive->description + ")";
    }
    return run(target, drive != nullptr, label, choice, host, std::move(stop));
}

CleanRun run_clean_path(const std::string& path, const CleanChoice& choice, Host& host, std::stop_token stop)
{
    std::optional<CleanTarget> target;
    if (!path.empty() && choice.any())
        target = target_of_path(path);
    return run(target, !path.empty(), path, choice, host, std::move(stop));
}

int64_t cluster_size_of(const CleanTarget& target, int* error)
{
    if (target.cluster_size > 0)
        return target.cluster_size;
    struct statvfs sv {};
    if (::statvfs(target.mount_point.c_str(), &sv) != 0) {
        if (error)
            *error = errno;
        return 0;
    }
    return static_cast<int64_t>(sv.f_frsize ? sv.f_frsize : sv.f_bsize);
}

} // namespace fw::clean
