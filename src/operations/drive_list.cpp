#include "operations/drive_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/byte_fields.h"
#include "operations/file_operations.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "volume/mounts.h"

namespace fw {

namespace {

// Bytes per cluster from the boot sector; 0 when it cannot be read.
int32_t boot_cluster_size(const VolumeSource& src, FileSystemKind kind)
{
    int fd = open_source(src.path, false);
    if (fd < 0)
        return 0;
    uint8_t s0[512];
    int64_t got = pread_volume(fd, src, s0, 512, 0);
    ::close(fd);
    if (got < 512)
        return 0;
    if (kind == FileSystemKind::ntfs) {
        auto geo = ntfs::make_ntfs_geometry(*load<ntfs::BootSector>(s0, 0));
        return geo ? static_cast<int32_t>(geo->cluster_bytes) : 0;
    }
    if (kind == FileSystemKind::exfat) {
        // Sector and cluster sizes as powers of two at bytes 108 and 109.
        const unsigned shift = static_cast<unsigned>(s0[108]) + s0[109];
        return s0[108] >= 9 && s0[108] <= 12 && shift <= 25 ? static_cast<int32_t>(1u << shift) : 0;
    }
    const int32_t bps = s0[11] | (s0[12] << 8);
    return bps * s0[13];
}

// Letter of the next drive: after the last one listed, from c.
char next_letter(const FoundSet& found)
{
    return found.drives.empty() ? 'c' : static_cast<char>(found.drives.back().letter + 1);
}

// The mount state of a drive whose source is set, and its free space when mounted (else -1).
void fill_mount_state(DriveInfo& d)
{
    MountState m = mount_state(d.source);
    d.mount_point = m.mount_point;
    d.mounted_rw = m.read_write;
    d.free_bytes = -1;
    if (m.mounted) {
        struct statvfs sv {};
        if (::statvfs(m.mount_point.c_str(), &sv) == 0)
            d.free_bytes = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
    }
}

// Appends the volumes probed in one source, as long as letters are left.
void add_probed(FoundSet& found, Host& host, const std::string& path, const std::vector<ProbedVolume>& vols,
                std::string_view about, std::vector<SourceError>* errors)
{
    // Taken once per source: every partition of it shares the node.
    struct stat st {};
    const bool stated = ::stat(path.c_str(), &st) == 0;
    for (const auto& v : vols) {
        const char letter = next_letter(found);
        if (letter > 'z') {
            if (errors)
                errors->push_back({path, "no drive letter left"});
            return;
        }
        DriveInfo d;
        d.source = v.source;
        if (stated && v.source.path == path) {
            d.source_device = static_cast<uint64_t>(st.st_dev);
            d.source_inode = static_cast<uint64_t>(st.st_ino);
        }
        d.total_bytes = v.source.length;
        d.size_mb = static_cast<double>(d.total_bytes / 1048576);
        d.letter = letter;
        d.selected = letter == 'c';
        // Shown in the drives listing and messages, in the program's own
        // names rather than libblkid's ("vfat").
        d.fs_type = fs_label_for(v.fs_type, v.fs_version);
        d.fs_name = fs_name_for(v.fs_type, v.fs_version);
        d.description = path + (v.partition > 0 ? " partition " + std::to_string(v.partition) : "");
        if (!about.empty())
            d.description += " " + std::string(about);
        d.cluster_size = d.fs_name.empty() ? 0 : boot_cluster_size(d.source, d.fs_name.kind());
        fill_mount_state(d);
        if (d.free_bytes < 0 && !d.fs_name.empty())
            d.free_bytes = count_free_bytes(host, d);
        found.drives.push_back(std::move(d));
    }
}

} // namespace

void get_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
                std::vector<SourceError>* errors, std::vector<SourceError>* unreadable_devices)
{
    keep_record_volumes(found);
    found.drives.clear();
    std::vector<std::string> all = sources;
    if (detect_devices)
        for (auto& d : detect_block_devices())
            all.push_back(d);
    const size_t named = sources.size();

    for (const auto& path : all) {
        std::vector<ProbedVolume> vols;
        std::string err;
        int system_error = 0;
        const bool is_named = static_cast<size_t>(&path - all.data()) < named;
        if (!probe_source(path, vols, err, &system_error)) {
            // A detected device that cannot be read is left out of the list,
            // as a drive whose size cannot be asked is; a named source is an
            // error.
            auto* to = is_named ? errors : unreadable_devices;
            if (to)
                to->push_back({path, err, system_error});
            continue;
        }
        add_probed(found, host, path, vols, {}, errors);
    }
}

void add_described_devices(FoundSet& found, Host& host, const std::vector<DescribedDevice>& devices,
                           std::vector<SourceError>* errors)
{
    keep_record_volumes(found);
    for (const auto& dev : devices) {
        // Opened here only when no one has to be asked.
        if (int fd = ::open(dev.path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::close(fd);
            std::vector<ProbedVolume> vols;
            std::string err;
            int system_error = 0;
            if (!probe_source(dev.path, vols, err, &system_error)) {
                if (errors)
                    errors->push_back({dev.path, err, system_error});
                continue;
            }
            add_probed(found, host, dev.path, vols, dev.about, errors);
            continue;
        }
        const char letter = next_letter(found);
        if (letter > 'z') {
            if (errors)
                errors->push_back({dev.path, "no drive letter left"});
            continue;
        }
        DriveInfo d;
        d.source = {dev.path, 0, dev.size};
        struct stat st {};
        if (::stat(dev.path.c_str(), &st) == 0) {
            d.source_device = static_cast<uint64_t>(st.st_dev);
            d.source_inode = static_cast<uint64_t>(st.st_ino);
        }
        d.total_bytes = dev.size;
        d.size_mb = static_cast<double>(d.total_bytes / 1048576);
        d.letter = letter;
        d.selected = letter == 'c';
        d.fs_type = fs_label_for(dev.fs_type, dev.fs_version);
        d.fs_name = fs_name_for(dev.fs_type, dev.fs_version);
        d.description = dev.path + (dev.about.empty() ? "" : " " + dev.about);
        fill_mount_state(d);
        found.drives.push_back(std::move(d));
    }
}

namespace {

// The device of the file system that holds `path`, or of the nearest folder
// above it that exists; false when not even the root can be looked at.
bool device_holding(std::filesystem::path path, dev_t& device)
{
    std::error_code ec;
    path = std::filesystem::absolute(path, ec);
    if (ec)
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        if (!path.has_relative_path())
            return false;
        path = path.parent_path();
    }
}

} // namespace

std::vector<int32_t> drives_holding_folder(const std::vector<DriveInfo>& drives, const std::filesystem::path& folder)
{
    std::vector<int32_t> holding;
    dev_t target = 0;
    if (!device_holding(folder, target))
        return holding;
    for (size_t i = 0; i < drives.size(); ++i) {
        const MountState m = mount_state(drives[i].source);
        struct stat st {};
        if (m.mounted && ::stat(m.mount_point.c_str(), &st) == 0 && st.st_dev == target)
            holding.push_back(static_cast<int32_t>(i));
    }
    return holding;
}

std::string target_on_source_warning(const std::vector<DriveInfo>& drives, const std::vector<int32_t>& holding,
                                     const std::filesystem::path& folder)
{
    std::string text;
    for (int32_t i : holding) {
        const DriveInfo& d = drives[i];
        if (!text.empty())
            text += "\n";
        text += "Warning: the target folder " + folder.string() + " lies on drive " + std::string(1, d.letter) + " (" +
                d.description + "), the volume being recovered from; writing there may overwrite the deleted data itself.";
    }
    return text;
}

} // namespace fw
