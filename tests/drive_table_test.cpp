// The drive table on volumes made by the real tools: bare FAT and NTFS
// images, and whole-disk images with MBR and GPT partition tables.
#include <gtest/gtest.h>

#include "model/app_state.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "operations/drive_list.h"

using namespace fw;
using fw::test::run;
using fw::test::sh_quote;
using fw::test::TempDir;
using fw::test::TestHost;

namespace {

// Shell-quotes a path for the commands built below.
std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

// Removes any old image so mkfs.fat -C can create it anew at kib KiB. A failing ASSERT here
// returns only from this helper, not from the calling test.
void mkfat(const std::filesystem::path& img, const std::string& opts, int kib)
{
    ASSERT_EQ(run("rm -f " + q(img) + " && mkfs.fat -C " + opts + " " + q(img) + " " + std::to_string(kib) + " >/dev/null 2>&1"), 0);
}

// truncate makes a sparse file of mib MiB, and mkntfs formats it with the given cluster size. -F
// lets it format a plain file and -Q skips zeroing.
void mkntfs(const std::filesystem::path& img, int mib, int cluster)
{
    ASSERT_EQ(run("rm -f " + q(img) + " && truncate -s " + std::to_string(mib) + "M " + q(img) + " && mkntfs -F -Q -q -c " +
                  std::to_string(cluster) + " " + q(img) + " >/dev/null 2>&1"),
              0);
}

} // namespace

// vfat is FAT32 only when its version says so; other vfat versions and msdos give FAT. ntfs gives
// NTFS, exfat gives exFAT, and any other type gives an empty name.
TEST(FsName, FatThirtyTwoBeforeFatAndExfatHasItsOwnName)
{
    struct Case {
        const char* type;
        const char* version;
        const char* want;
    } cases[] = {
        {"vfat", "FAT32", "FAT32"}, {"vfat", "FAT16", "FAT"}, {"vfat", "FAT12", "FAT"}, {"msdos", "", "FAT"},
        {"ntfs", "", "NTFS"},       {"exfat", "1.0", "exFAT"},     {"ext4", "1.0", ""},      {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs_name_for(c.type, c.version), c.want) << c.type << "/" << c.version;
}

// Each bare image becomes one drive, lettered from c in argument order, even the all-zero image,
// which gets no file-system name and cluster size 0. Only the first drive is selected. Each volume
// starts at offset 0 and has no mount point.
TEST(DriveTable, BareImagesGetLettersFromCInOrder)
{
    TempDir dir;
    TestHost host;
    mkfat(dir / "f12.img", "-F 12", 1440);
    mkfat(dir / "f16.img", "-F 16 -s 4", 32768);
    mkfat(dir / "f32.img", "-F 32 -s 1", 65536);
    mkntfs(dir / "nt.img", 16, 4096);
    fw::test::write_file(dir / "zero.img", std::string(2 << 20, '\0'));
    // The drive table must still report 262144-byte clusters for this image.
    mkntfs(dir / "big.img", 32, 262144);   // sectors per cluster written as 0xF7

    AppState app;
    std::vector<SourceError> errors;
    get_drives(app.found, host,
               {(dir / "f12.img").string(), (dir / "f16.img").string(), (dir / "f32.img").string(),
                (dir / "nt.img").string(), (dir / "zero.img").string(), (dir / "big.img").string()},
               false, &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(app.found.drives.size(), 6u);
    struct Want {
        char letter;
        const char* fs;
        int64_t bytes;
        int32_t cluster;
    } want[] = {
        {'c', "FAT", 1440 * 1024, 512},   {'d', "FAT", 32768 * 1024, 2048}, {'e', "FAT32", 65536 * 1024, 512},
        {'f', "NTFS", 16 << 20, 4096},    {'g', "", 2 << 20, 0},          {'h', "NTFS", 32 << 20, 262144},
    };
    for (size_t i = 0; i < 6; ++i) {
        const DriveInfo& d = app.found.drives[i];
        EXPECT_EQ(d.letter, want[i].letter);
        EXPECT_EQ(d.fs_name, want[i].fs) << d.letter;
        EXPECT_EQ(d.total_bytes, want[i].bytes) << d.letter;
        // size_mb is whole MiB from integer division: 1440 KiB is 1474560 bytes, which gives 1.
        EXPECT_EQ(d.size_mb, static_cast<double>(want[i].bytes / 1048576)) << d.letter;
        EXPECT_EQ(d.cluster_size, want[i].cluster) << d.letter;
        EXPECT_EQ(d.selected, i == 0) << d.letter;
        EXPECT_EQ(d.source.offset, 0);
        EXPECT_FALSE(d.mount_point.size()) << d.letter;
    }
    // Its free space is counted from its own bitmap, in clusters of that size.
    EXPECT_GT(app.found.drives[5].free_bytes, 0);
    // The free count from the bitmap is a whole number of 262144-byte clusters.
    EXPECT_EQ(app.found.drives[5].free_bytes % 262144, 0);
}

// The same two partitions are written under an MBR and under a GPT table. Each partition must
// become one drive, with its byte offset and length taken from 512-byte sectors.
TEST(DriveTable, PartitionTablesGiveOneDrivePerPartition)
{
    if (!fw::test::have_program("sfdisk"))
        GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
    TempDir dir;
    TestHost host;
    for (const char* label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        auto disk = dir / (std::string(label) + ".img");
        // 1 MiB gap, a 20 MiB FAT16 partition, then a 16 MiB NTFS partition.
        ASSERT_EQ(run("truncate -s 40M " + q(disk)), 0);
        // The first partition starts at sector 2048 (1 MiB) and spans 40960 sectors (20 MiB). The
        // second starts at 2048 + 40960 = 43008 and spans 32768 sectors (16 MiB).
        std::string script = std::string("label: ") + label + "\nstart=2048, size=40960, type=" +
                             (std::string(label) == "dos" ? "6" : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") +
                             "\nstart=43008, size=32768, type=" +
                             (std::string(label) == "dos" ? "7" : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") + "\n";
        // printf %s passes the script to sfdisk on stdin without expanding escapes in it.
        ASSERT_EQ(run("printf %s " + sh_quote(script) + " | sfdisk -q " + q(disk) + " >/dev/null 2>&1"), 0);
        mkfat(dir / "p1.img", "-F 16", 20480);
        mkntfs(dir / "p2.img", 16, 1024);
        // conv=notrunc keeps the disk image's size and partition table. Each seek is counted in
        // 512-byte blocks, which matches the partition starts.
        ASSERT_EQ(run("dd if=" + q(dir / "p1.img") + " of=" + q(disk) +
                      " bs=512 seek=2048 conv=notrunc status=none && dd if=" + q(dir / "p2.img") + " of=" + q(disk) +
                      " bs=512 seek=43008 conv=notrunc status=none"),
                  0);
        AppState app;
        get_drives(app.found, host, {disk.string()}, false);
        ASSERT_EQ(app.found.drives.size(), 2u);
        EXPECT_EQ(app.found.drives[0].letter, 'c');
        EXPECT_EQ(app.found.drives[0].fs_name, "FAT");
        // 2048 × 512 = 1048576 bytes.
        EXPECT_EQ(app.found.drives[0].source.offset, 2048 * 512);
        EXPECT_EQ(app.found.drives[0].source.length, 40960 * 512);
        EXPECT_EQ(app.found.drives[1].letter, 'd');
        EXPECT_EQ(app.found.drives[1].fs_name, "NTFS");
        EXPECT_EQ(app.found.drives[1].source.offset, 43008 * 512);
        EXPECT_EQ(app.found.drives[1].cluster_size, 1024);
        // The description of the second drive names its partition number.
        EXPECT_NE(app.found.drives[1].description.find("partition 2"), std::string::npos);
    }
}

// A missing file and a folder both fail to read. Each gives a SourceError, in order, and no drive.
// The good image is still lettered c and selected, so letters and selection count only the drives
// that are kept.
TEST(DriveTable, UnreadableSourcesAreReportedAndLeftOut)
{
    TempDir dir;
    TestHost host;
    mkfat(dir / "ok.img", "-F 12", 1440);
    AppState app;
    std::vector<SourceError> errors;
    get_drives(app.found, host, {(dir / "missing.img").string(), dir.path().string(), (dir / "ok.img").string()}, false,
               &errors);
    ASSERT_EQ(errors.size(), 2u);
    // The first message carries the system's text for a missing file.
    EXPECT_NE(errors[0].message.find("No such file"), std::string::npos) << errors[0].message;
    ASSERT_EQ(app.found.drives.size(), 1u);
    EXPECT_EQ(app.found.drives[0].letter, 'c');
    EXPECT_TRUE(app.found.drives[0].selected);
}

// mcopy writes a 100000-byte file into the FAT image. The free space read from the unmounted image
// must equal mdir's "bytes free", with tr keeping only the digits.
TEST(DriveTable, FreeBytesComeFromTheVolumeOrItsMount)
{
    TempDir dir;
    TestHost host;
    mkfat(dir / "f.img", "-F 16", 20480);
    fw::test::write_file(dir / "x.bin", fw::test::pattern_bytes(100000, 1));
    ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mcopy -i " + q(dir / "f.img") + " " + q(dir / "x.bin") + " ::/"), 0);
    std::string mdir;
    ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdir -i " + q(dir / "f.img") + " ::/ | grep \"bytes free\" | tr -dc 0-9", &mdir), 0);
    AppState app;
    get_drives(app.found, host, {(dir / "f.img").string()}, false);
    ASSERT_EQ(app.found.drives.size(), 1u);
    EXPECT_EQ(app.found.drives[0].free_bytes, std::stoll(mdir));

    // The mounted half needs root and ntfs-3g; the FAT check above has already run by this point.
    if (!fw::test::is_root() || !fw::test::have_program("ntfs-3g"))
        GTEST_SKIP() << "mounting NTFS needs root and ntfs-3g";
    mkntfs(dir / "n.img", 16, 4096);
    std::filesystem::create_directory(dir / "mnt");
    ASSERT_EQ(run("ntfs-3g " + q(dir / "n.img") + " " + q(dir / "mnt")), 0);
    AppState mounted;
    get_drives(mounted.found, host, {(dir / "n.img").string()}, false);
    // Unmounts right after the table is read and before the assertions, so a failing ASSERT cannot
    // leave the image mounted, and the run below sees no mount.
    run("umount " + q(dir / "mnt"));
    ASSERT_EQ(mounted.found.drives.size(), 1u);
    EXPECT_EQ(mounted.found.drives[0].mount_point, (dir / "mnt").string());
    EXPECT_TRUE(mounted.found.drives[0].mounted_rw);
    EXPECT_GT(mounted.found.drives[0].free_bytes, 0);
    // While mounted, the free count comes from the mount and must lie strictly between zero and
    // the volume size.
    EXPECT_LT(mounted.found.drives[0].free_bytes, mounted.found.drives[0].total_bytes);
    // Unmounted, the same volume's free space is counted from its bitmap.
    AppState unmounted;
    get_drives(unmounted.found, host, {(dir / "n.img").string()}, false);
    EXPECT_TRUE(unmounted.found.drives[0].mount_point.empty());
    EXPECT_FALSE(unmounted.found.drives[0].mounted_rw);
    EXPECT_GT(unmounted.found.drives[0].free_bytes, 0);
    EXPECT_LT(unmounted.found.drives[0].free_bytes, unmounted.found.drives[0].total_bytes);
}
