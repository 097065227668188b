// A whole-disk image attached with its partitions (losetup -P, the way
// desktop tools attach images) and mounted read-write through a partition
// device: the command-line program must see that mount, refuse to wipe the
// volume under it, and warn when the target folder lies on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

// Detaches what a test attached and mounted, however it ends.
struct Attached {
    std::string loop;
    std::filesystem::path mnt;
    bool mounted = false;
    ~Attached()
    {
        if (mounted && run("umount " + q(mnt) + " >/dev/null 2>&1") != 0)
            run("umount -l " + q(mnt) + " >/dev/null 2>&1");
        if (!loop.empty())
            run("losetup -d " + sh_quote(loop) + " >/dev/null 2>&1");
    }
};

// The volume of the first partition, made as an image of its own with one
// deleted file, "victim file.txt".
using PartitionMaker = bool (*)(const std::filesystem::path& part, const std::filesystem::path& scratch);

bool make_fat_partition(const std::filesystem::path& part, const std::filesystem::path&)
{
    make_fat_image(part, 16, 15000, 4);
    put_file(part, "::/victim file.txt", pattern_bytes(6000, 9));
    put_file(part, "::/stays.txt", pattern_bytes(100, 10));
    mtools("mdel -i " + q(part) + " '::/victim file.txt'");
    return true;
}

bool make_ntfs_partition(const std::filesystem::path& part, const std::filesystem::path& scratch)
{
    const auto mnt = scratch / "fill";
    std::filesystem::create_directory(mnt);
    if (run("truncate -s 15000K " + q(part) + " && mkntfs -F -Q -q -p 2048 " + q(part) + " >/dev/null 2>&1") != 0 ||
        run("ntfs-3g " + q(part) + " " + q(mnt) + " >/dev/null 2>&1") != 0)
        return false;
    write_file(mnt / "victim file.txt", pattern_bytes(6000, 9));
    write_file(mnt / "stays.txt", pattern_bytes(100, 10));
    run("sync");
    std::filesystem::remove(mnt / "victim file.txt");
    return run("umount " + q(mnt)) == 0;
}

TEST(LoopPartitionMount, WipeRefusesAndRecoverWarnsThroughAPartitionOfALoopDevice)
{
    if (!is_root() || !have_program("losetup") || !have_program("sfdisk") || !std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root, losetup, sfdisk and /dev/fuse";
    struct Case {
        const char* name;
        const char* tool;          // mounts the partition device read-write
        const char* mount;
        const char* type;          // MBR partition type
        PartitionMaker make;
    } cases[] = {
        // fusefat gives its own name as the mount's source, not the device.
        {"FAT16 through fusefat", "fusefat", "fusefat -o rw+", "6", make_fat_partition},
        // ntfs-3g gives the partition device.
        {"NTFS through ntfs-3g", "ntfs-3g", "ntfs-3g", "7", make_ntfs_partition},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto skip = [&c](const char* why) { std::printf("[ case skipped ] %s: %s\n", c.name, why); };
        if (!have_program(c.tool) || (c.make == make_fat_partition && !have_fat_tools()) ||
            (c.make == make_ntfs_partition && !have_program("mkntfs"))) {
            skip("tools missing");
            continue;
        }
        TempDir dir;
        auto part = dir / "part.img";
        if (!c.make(part, dir.path())) {
            skip("cannot make the volume");
            continue;
        }
        // The partition lies 1 MiB into a disk image with an MBR.
        auto disk = dir / "disk.img";
        ASSERT_EQ(run("truncate -s 20M " + q(disk) + " && printf 'label: dos\\nstart=2048, size=30000, type=" +
                      std::string(c.type) + "\\n' | sfdisk -q " + q(disk) + " >/dev/null && dd if=" + q(part) +
                      " of=" + q(disk) + " bs=512 seek=2048 conv=notrunc status=none"),
                  0);

        Attached a;
        std::string out;
        if (run("losetup -P -f --show " + q(disk), &out) != 0 || out.empty())
            GTEST_SKIP() << "losetup cannot attach images here";
        a.loop = out.substr(0, out.find('\n'));
        const std::string p1 = a.loop + "p1";
        // Some kernels leave the partition table to user space.
        for (int i = 0; i < 20 && !std::filesystem::exists(p1); ++i) {
            if (i == 0)
                run("partx -a " + sh_quote(a.loop) + " >/dev/null 2>&1");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(std::filesystem::exists(p1)) << "no partition device for " << a.loop;
        a.mnt = dir / "mnt";
        std::filesystem::create_directory(a.mnt);
        if (run(std::string(c.mount) + " " + sh_quote(p1) + " " + q(a.mnt) + " >/dev/null 2>&1") != 0) {
            skip("cannot mount the partition");
            continue;
        }
        a.mounted = true;
        ++ran;

        // The program reads the disk image: drive c is its first partition.
        CliResult list = run_cli({"list", disk.string()});
        ASSERT_EQ(list.code, 0) << list.err;
        ASSERT_NE(list.out.find("victim file.txt"), std::string::npos) << list.out;

        const std::string before = read_file(disk);
        CliResult w = run_cli({"wipe", "--yes", "--all", disk.string()});
        EXPECT_NE(w.code, 0) << w.out;
        EXPECT_NE((w.err + w.out).find("mounted read-write at " + a.mnt.string()), std::string::npos)
            << w.err << w.out;
        EXPECT_EQ(w.out.find("Wiped successfully"), std::string::npos) << w.out;
        EXPECT_TRUE(read_file(disk) == before) << "the mounted volume was written";

        // A target folder inside the mount lies on the volume being read.
        CliResult r = run_cli({"recover", "--all", "--out", (a.mnt / "out").string(), disk.string()});
        EXPECT_NE(r.err.find("Warning: the target folder"), std::string::npos) << r.err;
    }
    if (ran == 0)
        GTEST_SKIP() << "neither fusefat nor ntfs-3g could mount a partition here";
}

} // namespace
} // namespace fw::test
