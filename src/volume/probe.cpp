#include "volume/probe.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>


namespace fw {

namespace {

std::string probe_value(blkid_probe pr, const char* name)
{
    const char* v = nullptr;
    if (blkid_probe_lookup_value(pr, name, &v, nullptr) == 0 && v)
        return v;
    return {};
}

// File system of the bytes [offset, offset + size) of an open source.
void probe_filesystem(int fd, ProbedVolume& vol)
{
    blkid_probe pr = blkid_new_probe();
    if (!pr)
        return;
    if (blkid_probe_set_device(pr, fd, vol.source.offset, vol.source.length) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_enable_partitions(pr, 0);
        if (blkid_do_safeprobe(pr) == 0) {
            vol.fs_type = probe_value(pr, "TYPE");
            vol.fs_version = probe_value(pr, "VERSION");
        }
    }
    blkid_free_probe(pr);
}

std::string read_first_line(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::string s;
    std::getline(f, s);
    return s;
}

} // namespace

std::string fs_name_for(const std::string& fs_type, const std::string& fs_version)
{
    auto upper = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::string t = upper(fs_type);
    if (t == "EXFAT")
        return "exFAT";
    if (t == "VFAT" || t == "MSDOS" || t.find("FAT") != std::string::npos) {
        if (upper(fs_version).find("FAT32") != std::string::npos || t.find("FAT32") != std::string::npos)
            return "FAT32";
        return "FAT";
    }
    if (t.find("NTFS") != std::string::npos)
        return "NTFS";
    return {};
}

std::string fs_label_for(const std::string& fs_type, const std::string& fs_version)
{
    std::string name = fs_name_for(fs_type, fs_version);
    if (name == "FAT") {
        for (const char* v : {"FAT12", "FAT16"})
            if (fs_version.find(v) != std::string::npos)
                return v;
        return "FAT";
    }
    if (!name.empty())
        return name;
    return fs_type;
}

bool probe_source(const std::string& path, std::vector<ProbedVolume>& out, std::string& error, int* system_error)
{
    std::string why;
    int fd = open_source(path, false, &why);
    if (fd < 0) {
        const int refused = errno;
        if (system_error)
            *system_error = refused;
        error = std::strerror(refused);
        if (!why.empty())
            error += " (" + why + ")";
        else if ((refused == EACCES || refused == EPERM) && ::geteuid() != 0)
            error += " (reading a device needs root)";
        return false;
    }
    int64_t size = descriptor_size(fd);
    if (size < 0) {
        error = "not a file or block device";
        ::close(fd);
        return false;
    }
    uint8_t probe_byte;
    if (size > 0 && ::pread(fd, &probe_byte, 1, 0) != 1) {
        error = std::string("cannot read: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }

    std::vector<ProbedVolume> parts;
    blkid_probe pr = blkid_new_probe();
    if (pr && blkid_probe_set_device(pr, fd, 0, size) == 0) {
        blkid_probe_enable_superblocks(pr, 0);
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
        if (blkid_do_safeprobe(pr) == 0) {
            blkid_partlist ls = blkid_probe_get_partitions(pr);
            int n = ls ? blkid_partlist_numof_partitions(ls) : 0;
            for (int i = 0; i < n; ++i) {
                blkid_partition par = blkid_partlist_get_partition(ls, i);
                int64_t start = blkid_partition_get_start(par) * 512;
                int64_t len = blkid_partition_get_size(par) * 512;
                // Extended-partition containers hold no file system of their own.
                if (blkid_partition_is_extended(par) || len <= 0 || start + len > size)
                    continue;
                ProbedVolume v;
                v.source = {path, start, len};
                v.partition = blkid_partition_get_partno(par);
                parts.push_back(v);
            }
        }
    }
    if (pr)
        blkid_free_probe(pr);
    if (parts.empty()) {
        ProbedVolume v;
        v.source = {path, 0, size};
        parts.push_back(v);
    }
    for (auto& v : parts) {
        probe_filesystem(fd, v);
        out.push_back(v);
    }
    ::close(fd);
    return true;
}

std::vector<std::string> detect_block_devices()
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator("/sys/class/block", ec))
        entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& p : entries) {
        std::string name = p.filename().string();
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("sr", 0) == 0)
            continue;
        fs::path real = fs::canonical(p, ec);
        if (ec)
            continue;
        bool is_partition = fs::exists(real / "partition");
        if (!is_partition) {
            // A whole disk with partitions is listed through its partitions.
            bool has_parts = false;
            for (const auto& sub : fs::directory_iterator(real, ec))
                if (fs::exists(sub.path() / "partition"))
                    has_parts = true;
            if (has_parts)
                continue;
        }
        std::string sectors = read_first_line(real / "size");
        if (sectors.empty() || std::stoll(sectors) * 512 < 1048576)
            continue;
        found.push_back("/dev/" + name);
    }
    return found;
}

} // namespace fw
