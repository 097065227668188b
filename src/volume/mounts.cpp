#include "volume/mounts.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace fw {

namespace {

// mountinfo escapes blanks and a few other characters as \ooo.
std::string unescape(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                if (s[i + k] < '0' || s[i + k] > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (s[i + k] - '0');
            }
            if (ok) {
                r += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

std::string read_line(const std::string& path)
{
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the mounted source `dev` is the volume `src`.
bool source_matches(const std::string& dev, const VolumeSource& src, const struct stat& want)
{
    struct stat st {};
    if (::stat(dev.c_str(), &st) != 0)
        return false;
    if (S_ISBLK(want.st_mode)) {
        // The same block device; a partition of a whole-disk source has its
        // own device node, found through sysfs by start offset.
        if (S_ISBLK(st.st_mode) && st.st_rdev == want.st_rdev)
            return src.offset == 0;
        if (S_ISBLK(st.st_mode) && src.offset > 0) {
            std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
            std::string start = read_line(sys + "/start");
            std::string parent_dev = read_line(sys + "/../dev");
            if (!start.empty() && !parent_dev.empty() &&
                parent_dev == std::to_string(major(want.st_rdev)) + ":" + std::to_string(minor(want.st_rdev)))
                return std::stoll(start) * 512 == src.offset;
        }
        return false;
    }
    // An image file: mounted directly (FUSE drivers take a file), or through a loop device.
    if (S_ISREG(st.st_mode))
        return same_file(st, want) && src.offset == 0;
    if (S_ISBLK(st.st_mode) && major(st.st_rdev) == 7) {
        std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        std::string backing = read_line(sys + "/loop/backing_file");
        std::string offset = read_line(sys + "/loop/offset");
        struct stat bst {};
        if (backing.empty() || ::stat(backing.c_str(), &bst) != 0 || !same_file(bst, want))
            return false;
        return (offset.empty() ? 0 : std::stoll(offset)) == src.offset;
    }
    return false;
}

} // namespace

MountState mount_state(const VolumeSource& src)
{
    MountState m;
    struct stat want {};
    if (::stat(src.path.c_str(), &want) != 0)
        return m;
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    while (std::getline(f, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream in(line);
        std::vector<std::string> fields;
        std::string w;
        while (in >> w)
            fields.push_back(w);
        size_t dash = 0;
        for (size_t i = 6; i < fields.size(); ++i)
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 2 >= fields.size())
            continue;
        std::string dev = unescape(fields[dash + 2]);
        if (!source_matches(dev, src, want))
            continue;
        m.mounted = true;
        m.mount_point = unescape(fields[4]);
        std::string opts = "," + fields[5] + ",";
        if (opts.find(",rw,") != std::string::npos) {
            m.read_write = true;
            return m;
        }
    }
    return m;
}

std::string mounted_rw_refusal(const MountState& m)
{
    return " Error: the volume is mounted read-write at " + m.mount_point +
           "; writing under a mounted file system would corrupt it. Unmount it (or remount it read-only) first.";
}

} // namespace fw
