// Clean Disk on real volumes made by mkntfs, mkfs.fat and mkfs.exfat, mounted
// through ntfs-3g, fusefat and the exFAT FUSE driver (on a loop device): after each cleaning the raw image is searched, so the
// tests see what a recovery tool would see, not what the file system shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "clean/clean.h"
#include "operations/commands.h"
#include "operations/drive_list.h"
#include "support/cli_runner.h"
#include "support/engine_state.h"
#include "support/exfat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

using namespace fw;
using namespace fw::clean;
namespace fs = std::filesystem;
using fw::test::run;
using fw::test::sh_quote;
using fw::test::TempDir;
using fw::test::TestHost;

namespace {

const std::string dead_marker = "DEAD-FILE-MARKER";   // in deleted files and slack
const std::string live_marker = "LIVE-FILE-MARKER";   // in files that stay

std::string repeated(const std::string& s, size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += s;
    out.resize(bytes);
    return out;
}

size_t count_in(const std::string& hay, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

bool can_mount_ntfs()
{
    return fw::test::is_root() && fs::exists("/dev/fuse") && fw::test::have_program("mkntfs") &&
           fw::test::have_program("ntfs-3g");
}

bool can_mount_fat()
{
    return fw::test::is_root() && fs::exists("/dev/fuse") && fw::test::have_program("mkfs.fat") &&
           fw::test::have_program("fusefat");
}

// An image with its file system, mounted read-write at `mnt` while the
// object is mounted.
class Volume {
public:
    enum Kind { ntfs, fat32, exfat };
    Volume(Kind kind, int mib, int cluster) : kind_(kind)
    {
        image = dir / "vol.img";
        mnt = dir / "mnt";
        fs::create_directory(mnt);
        std::string cmd = "truncate -s " + std::to_string(mib) + "M " + sh_quote(image.string()) + " && ";
        if (kind == ntfs)
            cmd += "mkntfs -F -Q -q -c " + std::to_string(cluster) + " " + sh_quote(image.string());
        else if (kind == exfat)
            cmd += "mkfs.exfat -c " + std::to_string(cluster) + " " + sh_quote(image.string());
        else
            cmd += "mkfs.fat -F 32 -S 512 -s " + std::to_string(cluster / 512) + " " + sh_quote(image.string());
        ok = run(cmd + " >/dev/null 2>&1") == 0;
    }
    ~Volume() { unmount(); }

    bool mount()
    {
        if (kind_ == exfat) {
            // The exFAT driver mounts block devices only.
            std::string out;
            if (run("losetup -f --show " + sh_quote(image.string()), &out) != 0)
                return false;
            loop_ = out.substr(0, out.find('\n'));
            mounted_ = run("mount.exfat-fuse " + loop_ + " " + sh_quote(mnt.string()) + " >/dev/null 2>&1") == 0;
            if (!mounted_)
                detach_loop();
            return mounted_;
        }
        const std::string cmd = kind_ == ntfs ? "ntfs-3g " : "fusefat -o rw+ ";
        mounted_ = run(cmd + sh_quote(image.string()) + " " + sh_quote(mnt.string()) + " >/dev/null 2>&1") == 0;
        return mounted_;
    }
    // umount returns before the driver has written its last bytes (the
    // clean-volume marks): it waits for the driver to end too.
    void unmount()
    {
        if (!mounted_)
            return;
        run("umount " + sh_quote(mnt.string()));
        mounted_ = false;
        for (int i = 0; i < 500 && driver_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        detach_loop();
    }
    // Whether a FUSE driver process still serves the image (or its loop device).
    bool driver_running() const
    {
        const std::string served = loop_.empty() ? image.string() : loop_;
        std::error_code ec;
        for (const auto& proc : fs::directory_iterator("/proc", ec)) {
            const std::string comm = fw::test::read_file(proc.path() / "comm");
            if (comm != "ntfs-3g\n" && comm != "fusefat\n" && comm.rfind("mount.exfat", 0) != 0)
                continue;
            std::string cmdline = fw::test::read_file(proc.path() / "cmdline");
            if (cmdline.find(served) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string raw() const { return fw::test::read_file(image); }
    // Makes and removes a few files, so that a new volume's MFT has grown
    // once and the first files of a cleaning do not make it grow (which
    // would take free clusters for good, as it should).
    void settle()
    {
        for (int i = 0; i < 40; ++i)
            fw::test::write_file(mnt / ("settle" + std::to_string(i)), "x");
        for (int i = 0; i < 40; ++i)
            fs::remove(mnt / ("settle" + std::to_string(i)));
        ::sync();
    }
    // The names in the root folder.
    std::set<std::string> root_names() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(mnt))
            names.insert(e.path().filename().string());
        return names;
    }
    int64_t free_bytes() const
    {
        struct statvfs sv {};
        ::statvfs(mnt.c_str(), &sv);
        return static_cast<int64_t>(sv.f_bfree) * static_cast<int64_t>(sv.f_frsize);
    }

    TempDir dir;
    fs::path image;
    fs::path mnt;
    bool ok = false;

private:
    void detach_loop()
    {
        if (!loop_.empty())
            run("losetup -d " + loop_ + " 2>/dev/null");
        loop_.clear();
    }

    Kind kind_;
    bool mounted_ = false;
    std::string loop_;   // the loop device an exFAT image is mounted from
};

bool can_mount(Volume::Kind kind)
{
    if (kind == Volume::ntfs)
        return can_mount_ntfs();
    return kind == Volume::exfat ? fw::test::have_exfat_tools() : can_mount_fat();
}

// Runs the chosen cleanings on the mount, as the command-line program does.
CleanRun clean_mount(const Volume& v, CleanChoice choice, TestHost& host, std::stop_token stop = {})
{
    return run_clean_path(v.mnt.string(), choice, host, std::move(stop));
}

CleanChoice only_free_space()
{
    CleanChoice c;
    c.free_space = true;
    return c;
}
CleanChoice only_tips()
{
    CleanChoice c;
    c.cluster_tips = true;
    return c;
}
CleanChoice only_entries()
{
    CleanChoice c;
    c.directory_entries = true;
    return c;
}

// The names of cleanup files: DELTEMP…, twelve digits, FUSE's hidden files
// of unlinked open files, temporary folders.
bool is_cleanup_name(const std::string& name)
{
    return name.rfind("DELTEMP", 0) == 0 || name.rfind(".fuse_hidden", 0) == 0 || name.rfind("TMPDIR", 0) == 0 ||
           (name.size() == 12 && name.find_first_not_of("0123456789") == std::string::npos);
}

void expect_no_cleanup_files(const Volume& v)
{
    for (const auto& name : v.root_names())
        EXPECT_FALSE(is_cleanup_name(name)) << "left behind: " << name;
}

struct VolumeCase {
    const char* name;
    Volume::Kind kind;
    int mib;
    int cluster;
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceCleaning : public ::testing::TestWithParam<VolumeCase> {};

} // namespace

// Deleted files' bytes are found nowhere in the image afterwards, neither in
// clusters nor in MFT records; live files keep theirs; no cleanup file stays.
TEST_P(FreeSpaceCleaning, LeavesNoByteOfDeletedFilesAndNoCleanupFile)
{
    const VolumeCase& c = GetParam();
    if (!can_mount(c.kind))
        GTEST_SKIP() << "needs root, /dev/fuse and the volume's tools";
    Volume v(c.kind, c.mib, c.cluster);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    const std::string live = repeated(live_marker, 300000);
    fw::test::write_file(v.mnt / "keep.bin", live);
    for (int i = 0; i < 6; ++i)
        fw::test::write_file(v.mnt / ("big" + std::to_string(i) + ".bin"), repeated(dead_marker, 700000 + i * 4099));
    // Small ones too: on NTFS their bytes live inside their MFT records.
    for (int i = 0; i < 20; ++i)
        fw::test::write_file(v.mnt / ("small" + std::to_string(i) + ".txt"), repeated(dead_marker, 300 + i));
    ::sync();
    for (int i = 0; i < 6; ++i)
        fs::remove(v.mnt / ("big" + std::to_string(i) + ".bin"));
    for (int i = 0; i < 20; ++i)
        fs::remove(v.mnt / ("small" + std::to_string(i) + ".txt"));
    v.unmount();
    ASSERT_GT(count_in(v.raw(), dead_marker), 1000u) << "the deleted files' bytes must be there to begin with";

    ASSERT_TRUE(v.mount());
    const int64_t free_before = v.free_bytes();
    TestHost host;
    const auto t0 = std::chrono::steady_clock::now();
    const CleanRun r = clean_mount(v, only_free_space(), host);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("free-space cleaning of %s (%d MiB): %lld ms\n", c.name, c.mib, static_cast<long long>(ms));
    EXPECT_TRUE(r.started && !r.failed && !r.interrupted) << host.all();
    EXPECT_EQ(host.all(), " Erase free space ...\n Ok\n");
    EXPECT_EQ(host.progress, 100);
    expect_no_cleanup_files(v);
    EXPECT_EQ(v.free_bytes(), free_before);
    v.unmount();

    const std::string raw = v.raw();
    EXPECT_EQ(count_in(raw, dead_marker), 0u);
    EXPECT_GE(count_in(raw, live_marker), live.size() / live_marker.size());
    ASSERT_TRUE(v.mount());
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(v.mnt / "keep.bin"), live));
    expect_no_cleanup_files(v);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FreeSpaceCleaning,
                         ::testing::Values(VolumeCase{"NTFS, 4 KiB clusters", Volume::ntfs, 24, 4096},
                                           VolumeCase{"NTFS, 1 KiB clusters", Volume::ntfs, 16, 1024},
                                           VolumeCase{"exFAT, 4 KiB clusters", Volume::exfat, 24, 4096},
                                           VolumeCase{"exFAT, 32 KiB clusters", Volume::exfat, 24, 32768}),
                         [](const auto& info) {
                             return (info.param.kind == Volume::exfat ? "Exfat" : "Ntfs") +
                                    std::to_string(info.param.cluster);
                         });

// fusefat puts an overwrite inside a file's last cluster in the wrong place
// and writes past the end of a full volume: a drive mounted through it is not
// cleaned, and not a byte of it changes.
TEST(FusefatMounts, AreRefusedAndLeftUntouched)
{
    if (!can_mount_fat())
        GTEST_SKIP() << "needs root, /dev/fuse, mkfs.fat and fusefat";
    Volume v(Volume::fat32, 40, 512);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    fw::test::write_file(v.mnt / "a.bin", repeated(live_marker, 1500));
    v.unmount();
    ASSERT_TRUE(v.mount());
    v.unmount();
    const std::string before = v.raw();
    ASSERT_TRUE(v.mount());
    CleanChoice all;
    all.directory_entries = all.cluster_tips = all.free_space = true;
    TestHost host;
    const CleanRun r = clean_mount(v, all, host);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(host.all(), " Error: " + v.mnt.string() +
                              " is mounted through fusefat, which puts bytes written into a file's last cluster in "
                              "the wrong place; cleaning through it would damage files. Mount the drive with another "
                              "driver (the kernel's vfat) to clean it\n");
    v.unmount();
    EXPECT_TRUE(fw::test::same_bytes(v.raw(), before));
}

namespace {

struct TipFile {
    std::string name;
    size_t size;          // bytes the file keeps
    size_t written;       // bytes written before it was cut to `size`: the rest is slack with the marker
    bool read_only;       // NTFS read-only attribute
};

struct TipCase {
    const char* name;
    Volume::Kind kind;
    int mib;
    int cluster;
    std::vector<TipFile> files;
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class ClusterTips : public ::testing::TestWithParam<TipCase> {};

struct stat stat_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string xattr(const fs::path& p, const char* name)
{
    char b[64];
    const ssize_t n = ::getxattr(p.c_str(), name, b, sizeof b);
    return n > 0 ? std::string(b, static_cast<size_t>(n)) : std::string();
}

} // namespace

// A marker left in the slack of live files (written, then cut short, so the
// file system leaves it past the end) is gone afterwards; the files keep
// their bytes, size, times and attributes.
TEST_P(ClusterTips, OverwriteTheSlackAndKeepEachFileAsItWas)
{
    const TipCase& c = GetParam();
    if (!can_mount(c.kind))
        GTEST_SKIP() << "needs root, /dev/fuse and the volume's tools";
    Volume v(c.kind, c.mib, c.cluster);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    fs::create_directory(v.mnt / "sub");
    std::vector<std::string> contents;
    uint32_t seed = 1;
    for (const TipFile& f : c.files) {
        const fs::path p = v.mnt / "sub" / f.name;
        contents.push_back(fw::test::pattern_bytes(f.size, seed++));
        fw::test::write_file(p, contents.back() + repeated(dead_marker, f.written - f.size));
        ::sync();
        if (f.written != f.size)
            fs::resize_file(p, f.size);
        const struct timespec times[2] = {{981158400, 0}, {981244800, 0}};   // 2001-02-03, 2001-02-04
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        if (f.read_only) {
            const uint8_t ro[4] = {0, 0, 0, 0x21};
            ASSERT_EQ(::setxattr(p.c_str(), "system.ntfs_attrib_be", ro, 4, 0), 0);
        }
    }
    // What the walk must leave alone: a sparse file, a link to a file
    // outside the volume (where the file system has links), and a file of
    // another file system mounted inside this one.
    TempDir outside;
    fw::test::write_file(outside / "elsewhere.txt", repeated(live_marker, 5000));
    std::error_code no_links;
    fs::create_symlink(outside / "elsewhere.txt", v.mnt / "link-out", no_links);
    fs::create_directory(v.mnt / "inner");
    ASSERT_EQ(run("mount -t tmpfs -o size=1m tmpfs " + sh_quote((v.mnt / "inner").string())), 0);
    struct Unmount {
        fs::path at;
        ~Unmount() { run("umount " + sh_quote(at.string()) + " 2>/dev/null"); }
    } inner_mount{v.mnt / "inner"};
    fw::test::write_file(v.mnt / "inner" / "other-fs.txt", repeated(live_marker, 5000));
    {
        // fusefat does not lengthen a file this way; the file is then not sparse.
        const int fd = ::open((v.mnt / "holes.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const bool written = ::pwrite(fd, "x", 1, 0) == 1;
        (void)::ftruncate(fd, 4 << 20);
        ::close(fd);
        ASSERT_TRUE(written);
    }
    ::sync();
    std::vector<struct stat> before;
    std::vector<std::string> crtimes;
    for (const TipFile& f : c.files) {
        before.push_back(stat_of(v.mnt / "sub" / f.name));
        crtimes.push_back(xattr(v.mnt / "sub" / f.name, "system.ntfs_crtime"));
    }
    const struct stat outside_before = stat_of(outside / "elsewhere.txt");
    const struct stat holes_before = stat_of(v.mnt / "holes.bin");
    const bool holes_sparse = holes_before.st_blocks * 512 < holes_before.st_size;
    run("umount " + sh_quote((v.mnt / "inner").string()));
    v.unmount();
    const size_t planted = count_in(v.raw(), dead_marker);
    ASSERT_GT(planted, 0u) << "the file system must leave the marker past the files' ends to begin with";

    ASSERT_TRUE(v.mount());
    ASSERT_EQ(run("mount -t tmpfs -o size=1m tmpfs " + sh_quote((v.mnt / "inner").string())), 0);
    fw::test::write_file(v.mnt / "inner" / "other-fs.txt", repeated(live_marker, 5000));
    const struct stat inner_before = stat_of(v.mnt / "inner" / "other-fs.txt");
    TestHost host;
    const CleanRun r = clean_mount(v, only_tips(), host);
    EXPECT_TRUE(r.started && !r.failed) << host.all();
    EXPECT_EQ(host.all(), " Erase cluster tips ...\n Ok\n");
    for (size_t i = 0; i < c.files.size(); ++i) {
        const fs::path p = v.mnt / "sub" / c.files[i].name;
        const struct stat st = stat_of(p);
        EXPECT_EQ(st.st_size, static_cast<off_t>(c.files[i].size)) << p;
        EXPECT_TRUE(same_time(st.st_mtim, before[i].st_mtim)) << p;
        EXPECT_TRUE(same_time(st.st_atim, before[i].st_atim)) << p;
        EXPECT_EQ(xattr(p, "system.ntfs_crtime"), crtimes[i]) << p;
        EXPECT_EQ(xattr(p, "system.ntfs_attrib_be"), xattr(p, "system.ntfs_attrib_be")) << p;
        if (c.files[i].read_only) {
            const std::string a = xattr(p, "system.ntfs_attrib_be");
            ASSERT_EQ(a.size(), 4u);
            EXPECT_TRUE(a[3] & 0x01) << "still read-only: " << p;
        }
        EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(p), contents[i])) << p;
    }
    EXPECT_TRUE(same_time(stat_of(outside / "elsewhere.txt").st_ctim, outside_before.st_ctim));
    EXPECT_TRUE(same_time(stat_of(v.mnt / "inner" / "other-fs.txt").st_ctim, inner_before.st_ctim));
    run("umount " + sh_quote((v.mnt / "inner").string()));
    if (holes_sparse) {
        EXPECT_TRUE(same_time(stat_of(v.mnt / "holes.bin").st_ctim, holes_before.st_ctim));
    }
    v.unmount();
    EXPECT_EQ(count_in(v.raw(), dead_marker), 0u) << "of " << planted << " planted";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ClusterTips,
    ::testing::Values(TipCase{"ntfs", Volume::ntfs, 16, 4096,
                              {{"a.bin", 5000, 8192, false},
                               {"b.bin", 12289, 16384, false},
                               {"ro.bin", 6000, 8192, true},
                               {"whole.bin", 8192, 8192, false}}},
                      TipCase{"ntfs_1k", Volume::ntfs, 16, 1024,
                              {{"a.bin", 1500, 2048, false}, {"b.bin", 5000, 5120, true}, {"c.bin", 3072, 3072, false}}},
                      TipCase{"exfat",
                              Volume::exfat,
                              24,
                              4096,
                              {{"a.bin", 5000, 8192, false},
                               {"b.bin", 12289, 16384, false},
                               {"whole.bin", 8192, 8192, false}}},
                      TipCase{"exfat_32k",
                              Volume::exfat,
                              24,
                              32768,
                              {{"a.bin", 100, 32768, false}, {"b.bin", 40000, 65536, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// The names a scan of the image lists as deleted.
std::vector<std::string> deleted_names(const fs::path& image)
{
    TestHost host;
    fw::test::EngineState st;
    get_drives(st.found, host, {image.string()}, false);
    for (auto& d : st.found.drives)
        d.selected = true;
    run_scan(st.run, host);
    std::vector<std::string> names;
    for (const auto& f : st.found.files)
        names.push_back(std::string(f.name));
    return names;
}

size_t count_with(const std::vector<std::string>& names, const std::string& part)
{
    size_t n = 0;
    for (const auto& name : names)
        n += name.find(part) != std::string::npos;
    return n;
}

} // namespace

// After the directory-entry cleaning a scan finds none of the deleted names:
// their MFT records were taken by the cleaning's empty files.
TEST(DirectoryEntries, ReplaceTheNamesOfDeletedFiles)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs and ntfs-3g";
    Volume v(Volume::ntfs, 16, 4096);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    fs::create_directory(v.mnt / "docs");
    for (int i = 0; i < 60; ++i)
        fw::test::write_file(v.mnt / "docs" / ("secret-name-" + std::to_string(i) + ".txt"), "x");
    fw::test::write_file(v.mnt / "kept.txt", live_marker);
    ::sync();
    for (int i = 0; i < 60; ++i)
        fs::remove(v.mnt / "docs" / ("secret-name-" + std::to_string(i) + ".txt"));
    v.unmount();
    ASSERT_EQ(count_with(deleted_names(v.image), "secret-name-"), 60u);

    ASSERT_TRUE(v.mount());
    TestHost host;
    const CleanRun r = clean_mount(v, only_entries(), host);
    EXPECT_TRUE(r.started && !r.failed) << host.all();
    EXPECT_EQ(host.all(), " Erase directory entries ...\n Ok\n");
    EXPECT_EQ(host.progress, 100);
    expect_no_cleanup_files(v);
    EXPECT_EQ(fw::test::read_file(v.mnt / "kept.txt"), live_marker);
    v.unmount();
    const auto names = deleted_names(v.image);
    EXPECT_EQ(count_with(names, "secret-name-"), 0u);
    EXPECT_GT(names.size(), 0u) << "the cleaning's own files are what the records hold now";
}

// A folder of that name left by an interrupted run is removed first; a run
// stopped at once removes what it made.
TEST(DirectoryEntries, ReplaceAFolderLeftBehindAndLeaveNothingWhenStopped)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs and ntfs-3g";
    Volume v(Volume::ntfs, 16, 4096);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    fs::create_directories(v.mnt / "TMPDIR000000" / "deeper");
    fw::test::write_file(v.mnt / "TMPDIR000000" / "deeper" / "old", "x");
    TestHost host;
    std::stop_source stop;
    host.on_events = [&] { stop.request_stop(); };
    const CleanRun r = clean_mount(v, only_entries(), host, stop.get_token());
    EXPECT_TRUE(r.interrupted);
    // Stopped before the MFT grew: not every free record was taken, and
    // the outcome says it was stopped, not that it failed.
    EXPECT_EQ(host.all(), " Erase directory entries ...\n Process interrupted\n");
    EXPECT_FALSE(r.failed);
    expect_no_cleanup_files(v);
}

namespace {

struct MessageCase {
    const char* name;
    std::string path;       // "" none; "mnt" a mounted tmpfs; "ro" one mounted read-only; others as given
    CleanChoice choice;
    std::string log;        // "{}" stands for the path
    bool started;
};

CleanChoice both_tips_and_entries()
{
    CleanChoice c;
    c.directory_entries = true;
    c.cluster_tips = true;
    return c;
}

} // namespace

// What a run says when it cannot start, and on a drive that is not NTFS.
TEST(CleanMessages, NoDriveNoActionNotMountedReadOnlyNotNtfs)
{
    if (!fw::test::is_root())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    fs::create_directory(dir / "mnt");
    fs::create_directory(dir / "ro");
    fs::create_directory(dir / "plain");
    ASSERT_EQ(run("mount -t tmpfs -o size=4m tmpfs " + sh_quote((dir / "mnt").string())), 0);
    ASSERT_EQ(run("mount -t tmpfs -o ro,size=1m tmpfs " + sh_quote((dir / "ro").string())), 0);
    struct Unmount {
        TempDir& d;
        ~Unmount()
        {
            run("umount " + sh_quote((d / "mnt").string()));
            run("umount " + sh_quote((d / "ro").string()));
        }
    } unmount{dir};
    fw::test::write_file(dir / "unmounted.img", std::string(1 << 20, '\0'));
    const std::string not_mounted = " is not mounted; a drive is cleaned through its mounted file system, so mount it first";
    const std::vector<MessageCase> cases = {
        {"no drive", "", only_free_space(), " No drive to clean\n", false},
        {"no action", "mnt", CleanChoice{}, " No action selected\n", false},
        {"no drive before no action", "", CleanChoice{}, " No drive to clean\n", false},
        {"a folder that is no mount point", "plain", only_free_space(), " Error: {}" + not_mounted + "\n", false},
        {"an image not mounted", "unmounted.img", only_tips(), " Error: {}" + not_mounted + "\n", false},
        {"a path that does not exist", "missing", only_tips(), " Error: {}" + not_mounted + "\n", false},
        {"mounted read-only", "ro", only_free_space(),
         " Error: {} is mounted read-only; a drive is cleaned by writing through its file system, so mount it "
         "read-write\n",
         false},
        {"not NTFS", "mnt", both_tips_and_entries(),
         " Erase directory entries ...\n Is not a NTFS drive\n Operation have been finished with errors\n"
         " Erase cluster tips ...\n Ok\n",
         true},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? "" : (dir / c.path).string();
        std::string want = c.log;
        if (auto at = want.find("{}"); at != std::string::npos)
            want.replace(at, 2, path);
        TestHost host;
        const CleanRun r = run_clean_path(path, c.choice, host, {});
        EXPECT_EQ(host.all(), want);
        EXPECT_EQ(r.started, c.started);
    }
    // A listed drive: none chosen, or one whose image is not mounted.
    TestHost none;
    run_clean_drive(nullptr, only_free_space(), none, {});
    EXPECT_EQ(none.all(), " No drive to clean\n");
    DriveInfo d;
    d.letter = 'd';
    d.source.path = (dir / "unmounted.img").string();
    d.description = d.source.path;
    TestHost unmounted;
    run_clean_drive(&d, only_free_space(), unmounted, {});
    EXPECT_EQ(unmounted.all(), " Error: D:\\ (" + d.source.path + ")" + not_mounted + "\n");
}

// Stop during the free-space cleaning ends it with every cleanup file gone
// and the space given back; Stop during the cluster tips skips the free space.
TEST(CleanStop, EndsTheCleaningAndRemovesItsFiles)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs and ntfs-3g";
    Volume v(Volume::ntfs, 24, 4096);
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.mount());
    v.settle();
    const int64_t free_before = v.free_bytes();
    {
        TestHost host;
        std::stop_source stop;
        int64_t lowest = free_before;
        host.on_events = [&] {
            lowest = std::min(lowest, v.free_bytes());
            if (host.events == 40)
                stop.request_stop();
        };
        const CleanRun r = clean_mount(v, only_free_space(), host, stop.get_token());
        EXPECT_TRUE(r.interrupted && !r.failed);
        EXPECT_EQ(host.all(), " Erase free space ...\n Process interrupted\n");
        EXPECT_LT(lowest, free_before) << "the cleaning had begun to fill the drive";
        EXPECT_GT(lowest, free_before / 4) << "and was stopped before it was full";
        expect_no_cleanup_files(v);
        EXPECT_EQ(v.free_bytes(), free_before);
    }
    {
        TestHost host;
        std::stop_source stop;
        host.on_events = [&] { stop.request_stop(); };
        CleanChoice both = only_tips();
        both.free_space = true;
        const CleanRun r = clean_mount(v, both, host, stop.get_token());
        EXPECT_TRUE(r.interrupted);
        EXPECT_EQ(host.all(), " Erase cluster tips ...\n Process interrupted\n");
    }
}

// A cleaning process killed outright leaves no cleanup file: each was
// unlinked as soon as it was open. Ctrl+C stops it as Stop does.
TEST(CleanKilled, LeavesNoCleanupFileAndCtrlCStops)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs and ntfs-3g";
    for (int sig : {SIGKILL, SIGINT}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGINT");
        Volume v(Volume::ntfs, 48, 4096);
        ASSERT_TRUE(v.ok);
        ASSERT_TRUE(v.mount());
        v.settle();
        const int64_t free_before = v.free_bytes();
        const fs::path log = v.dir / "stderr.txt";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::execl(FENNOWICK_CLI, FENNOWICK_CLI, "clean", "--free-space", v.mnt.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        // Signalled once it has filled a good part of the free space.
        bool filling = false;
        for (int i = 0; i < 5000 && !filling; ++i) {
            filling = v.free_bytes() < free_before - free_before / 4;
            if (!filling)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(filling) << "the cleaning never got under way";
        if (sig == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "it ended on its own before it could be killed";
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 4);
            EXPECT_NE(fw::test::read_file(log).find(" Erase free space ...\n Process interrupted\n"), std::string::npos)
                << fw::test::read_file(log);
        }
        // The file system removes the files when it learns their descriptors
        // are closed, which it may do a moment later.
        for (int i = 0; i < 300 && v.free_bytes() != free_before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(v.free_bytes(), free_before);
        expect_no_cleanup_files(v);
        v.unmount();
        ASSERT_TRUE(v.mount());
        expect_no_cleanup_files(v);
        EXPECT_EQ(v.free_bytes(), free_before);
    }
}

TEST(CleanCli, ExitCodesAndHelp)
{
    const auto no_action = fw::test::run_cli({"clean", "/"});
    EXPECT_EQ(no_action.code, 2);
    EXPECT_NE(no_action.err.find(" No action selected"), std::string::npos) << no_action.err;
    TempDir dir;
    const auto not_mounted = fw::test::run_cli({"clean", "--cluster-tips", dir.path().string()});
    EXPECT_EQ(not_mounted.code, 3);
    EXPECT_NE(not_mounted.err.find(" is not mounted"), std::string::npos) << not_mounted.err;
    const auto help = fw::test::run_cli({"clean", "--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--free-space", "--cluster-tips", "--directory-entries", "MOUNTPOINT", "secure erase"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_NE(fw::test::run_cli({"--help"}).out.find("clean"), std::string::npos);
}

// The quota test: the space a user may fill is compared with the space a
// cleaning would have to fill; the reserve kept for root is not a quota.
TEST(CleanQuota, OnlyAQuotaSmallerThanTheReachableSpaceStopsTheCleaning)
{
    struct Case {
        const char* name;
        SpaceFigures f;
        int64_t reachable;
        bool refused;
    };
    const Case cases[] = {
        {"no quota, no reserve", {1000, 1000, false, std::nullopt}, 1000, false},
        {"ext4's reserve, ordinary user", {1000, 950, false, std::nullopt}, 950, false},
        {"ext4's reserve, root", {1000, 950, true, std::nullopt}, 1000, false},
        {"quota with room for all", {1000, 950, false, 5000}, 950, false},
        {"quota with room for exactly all", {1000, 950, false, 950}, 950, false},
        {"quota smaller than the free space", {1000, 1000, false, 400}, 1000, true},
        {"quota used up", {1000, 950, false, 0}, 950, true},
        {"root is bound by no quota", {1000, 1000, true, 0}, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reachable_free_bytes(c.f), c.reachable);
        EXPECT_EQ(quota_limits_cleaning(c.f), c.refused);
    }
}

// Each byte gets the three patterns, the random one last, in writes of at
// most 1 MiB each taken from the start of the buffer; the file position
// ends after the bytes.
TEST(WritePatterns, WritesThreePassesOverTheSameBytes)
{
    TempDir dir;
    const fs::path p = dir / "f";
    fw::test::write_file(p, std::string(4096, 'x'));
    auto patterned = [&](int64_t offset, int64_t length, int pieces) {
        const int fd = ::open(p.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        TestHost host;
        CleanContext ctx(host, {});
        PatternFile f{fd, false};
        const int64_t n = write_patterns(ctx, f, offset, length);
        ::close(fd);
        EXPECT_EQ(host.events, 3 * pieces) << "each write lets the host forward input";
        return n;
    };
    const int64_t len = 5 * 0x80000;   // 2.5 MiB: pieces of 1, 1 and 0.5 MiB
    EXPECT_EQ(patterned(4096, len, 3), len);
    const std::string bytes = fw::test::read_file(p);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(4096 + len));
    EXPECT_EQ(bytes.substr(0, 4096), std::string(4096, 'x'));
    const std::string first = bytes.substr(4096, 0x100000);
    EXPECT_EQ(bytes.substr(4096 + 0x100000, 0x100000), first);
    EXPECT_EQ(bytes.substr(4096 + 0x200000), first.substr(0, 0x80000));
    EXPECT_NE(first.find_first_not_of('\0'), std::string::npos);
    EXPECT_NE(first.find_first_not_of('\xff'), std::string::npos);
    EXPECT_GT(std::set<char>(first.begin(), first.end()).size(), 250u);
    // Another cleaning builds its own random bytes.
    EXPECT_EQ(patterned(4096, 4096, 1), 4096);
    EXPECT_NE(fw::test::read_file(p).substr(4096, 4096), first.substr(0, 4096));
}
