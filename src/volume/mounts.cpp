#include "volume/mounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// Where a volume's bytes lie in the end: in a regular file (device and inode
// of the file) or on a block device that is neither a partition nor a loop
// device, at a byte offset. Partitions lead to their disk, loop devices to
// their backing file, so a volume reached through /dev/loop0p1 and the same
// volume named as an image file with an offset have one origin.
struct Origin {
    bool ok = false;
    bool file = false;
    dev_t dev = 0;       // file: the device holding it; block: the device itself
    ino_t ino = 0;
    int64_t offset = 0;
    bool operator==(const Origin& o) const
    {
        return ok && o.ok && file == o.file && dev == o.dev && ino == o.ino && offset == o.offset;
    }
};

bool parse_number(const std::string& s, int64_t& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || n < 0)
        return false;
    v = n;
    return true;
}

bool parse_dev(const std::string& s, dev_t& d)
{
    unsigned maj = 0, min = 0;
    if (std::sscanf(s.c_str(), "%u:%u", &maj, &min) != 2)
        return false;
    d = makedev(maj, min);
    return true;
}

Origin origin_of(const struct stat& st, int64_t offset)
{
    Origin o;
    if (S_ISREG(st.st_mode)) {
        o = {true, true, st.st_dev, st.st_ino, offset};
        return o;
    }
    if (!S_ISBLK(st.st_mode))
        return o;
    dev_t d = st.st_rdev;
    // A loop device may be backed by another loop device or a partition;
    // a few steps are all a real stack needs.
    for (int step = 0; step < 8; ++step) {
        const std::string sys = "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
        int64_t start = 0;
        dev_t parent = 0;
        if (!read_line(sys + "/partition").empty()) {
            if (!parse_number(read_line(sys + "/start"), start) || !parse_dev(read_line(sys + "/../dev"), parent))
                return o;
            offset += start * 512;
            d = parent;
            continue;
        }
        const std::string backing = read_line(sys + "/loop/backing_file");
        if (!backing.empty()) {
            int64_t loop_offset = 0;
            const std::string off = read_line(sys + "/loop/offset");
            if (!off.empty() && !parse_number(off, loop_offset))
                return o;
            struct stat bst {};
            // A backing file deleted since ("... (deleted)") cannot be a source.
            if (::stat(backing.c_str(), &bst) != 0)
                return o;
            offset += loop_offset;
            if (S_ISREG(bst.st_mode))
                return {true, true, bst.st_dev, bst.st_ino, offset};
            if (!S_ISBLK(bst.st_mode))
                return o;
            d = bst.st_rdev;
            continue;
        }
        return {true, false, d, 0, offset};
    }
    return o;
}

// Whether the mounted source `dev` (a path from mountinfo) is the volume.
bool source_matches(const std::string& dev, const Origin& want)
{
    // Sources such as "tmpfs" or "fusefat" are names, not files.
    struct stat st {};
    if (dev.empty() || dev[0] != '/' || ::stat(dev.c_str(), &st) != 0)
        return false;
    return origin_of(st, 0) == want;
}

} // namespace

std::vector<MountEntry> mount_table()
{
    std::vector<MountEntry> out;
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
        MountEntry m;
        m.point = unescape(fields[4]);
        m.fstype = fields[dash + 1];
        m.source = unescape(fields[dash + 2]);
        m.rw = ("," + fields[5] + ",").find(",rw,") != std::string::npos;
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

// A FUSE driver that does not give its device as the mount's source (fusefat
// names itself) is found as the process of that name holding the volume
// open: through one of its open files whose origin is the volume's.
struct Holder {
    bool found = false;
    bool writable = false;
    std::vector<std::string> args;
};

// The entries of a folder of /proc, where a process may end at any time.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        out.push_back(it->path());
    return out;
}

Holder find_holder(const std::string& name, const Origin& want)
{
    Holder h;
    for (const auto& proc : entries_of("/proc")) {
        const std::string pid = proc.filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The kernel keeps 15 characters of a process's name.
        if (read_line(proc / "comm") != name.substr(0, 15))
            continue;
        std::ifstream cf(proc / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(cf)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t a = 0; a < cmdline.size();) {
            size_t z = cmdline.find('\0', a);
            if (z == std::string::npos)
                z = cmdline.size();
            args.push_back(cmdline.substr(a, z - a));
            a = z + 1;
        }
        for (const auto& fd : entries_of(proc / "fd")) {
            struct stat st {};
            if (::stat(fd.c_str(), &st) != 0 || !(origin_of(st, 0) == want))
                continue;
            h.found = true;
            h.args = args;
            std::ifstream info(proc / "fdinfo" / fd.filename());
            std::string key;
            std::string flags;
            while (info >> key >> flags)
                if (key == "flags:")
                    break;
            const long mode = std::strtol(flags.c_str(), nullptr, 8) & O_ACCMODE;
            if (mode != O_RDONLY) {
                h.writable = true;
                return h;
            }
        }
    }
    return h;
}

} // namespace

MountState mount_state(const VolumeSource& src)
{
    MountState m;
    struct stat want_st {};
    if (::stat(src.path.c_str(), &want_st) != 0)
        return m;
    const Origin want = origin_of(want_st, src.offset);
    if (!want.ok)
        return m;
    const std::vector<MountEntry> mounts = mount_table();
    std::vector<const MountEntry*> unnamed_fuse;
    for (const MountEntry& line : mounts) {
        if (!source_matches(line.source, want)) {
            if (line.fstype.rfind("fuse", 0) == 0 && line.source.find('/') == std::string::npos)
                unnamed_fuse.push_back(&line);
            continue;
        }
        m.mounted = true;
        m.mount_point = line.point;
        if (line.rw) {
            m.read_write = true;
            return m;
        }
    }
    if (m.mounted)
        return m;
    // The drivers that name themselves as the source: the mount whose point
    // the holder was started with, else the first of its name.
    std::map<std::string, Holder> holders;
    for (const MountEntry* line : unnamed_fuse) {
        auto it = holders.find(line->source);
        if (it == holders.end())
            it = holders.emplace(line->source, find_holder(line->source, want)).first;
        const Holder& h = it->second;
        if (!h.found)
            continue;
        bool named = false;
        for (size_t a = 1; a < h.args.size() && !named; ++a) {
            named = h.args[a] == line->point ||
                    std::filesystem::path(line->point).filename() == std::filesystem::path(h.args[a]).filename();
        }
        if (!m.mounted || named) {
            m.mounted = true;
            m.mount_point = line->point;
            m.read_write = line->rw && h.writable;
        }
        if (named)
            break;
    }
    return m;
}

} // namespace fw
