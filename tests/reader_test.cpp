// The sector reader: its window, its range checks and its failures, on
// byte-built volumes where every sector carries its own number.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include "engine/fat/fat_volume.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "volume/volume_reader.h"

using namespace fw;
using fw::test::TempDir;
using fw::test::TestHost;

namespace {

// A volume of `sectors` sectors; sector 0 says `spc` sectors per cluster,
// every other byte is (sector number * 7 + byte index) & 0xFF.
std::string make_volume(int64_t sectors, uint8_t spc = 8)
{
    std::string v(static_cast<size_t>(sectors * 512), '\0');
    for (int64_t s = 0; s < sectors; ++s)
        for (int i = 0; i < 512; ++i)
            v[static_cast<size_t>(s * 512 + i)] = static_cast<char>((s * 7 + i) & 0xFF);
    std::memset(v.data(), 0, 512);
    v[11] = 0;
    v[12] = 2;
    v[13] = static_cast<char>(spc);
    return v;
}

void overwrite(const std::filesystem::path& p, int64_t offset, const std::string& bytes)
{
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct ReaderFixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path img = dir / "vol.img";
    std::string vol;
    TestHost host;

    void make(int64_t sectors, uint8_t spc = 8)
    {
        vol = make_volume(sectors, spc);
        fw::test::write_file(img, vol);
    }
    VolumeSource src() const { return {img.string(), 0, 0}; }
    // A reader on the volume with the clusters its sector 0 gives, as an
    // engine opens it.
    std::unique_ptr<VolumeReader> open(uint16_t capacity_sectors, std::string drive = "c")
    {
        auto opened = VolumeReader::open(host, std::move(drive), src(), capacity_sectors);
        EXPECT_TRUE(opened) << host.all();
        if (opened)
            opened.reader->set_clusters(static_cast<uint8_t>(vol[13]), 0);
        return std::move(opened.reader);
    }
};

} // namespace

TEST_F(ReaderFixture, ServesTheSecondRequestFromTheWindow)
{
    make(256);
    auto r = open(64, "c");
    char a[1024], b[1024];
    ASSERT_EQ(r->read_bytes(1024, a, 0), 1024);
    EXPECT_EQ(std::memcmp(a, vol.data(), 1024), 0);
    // Change the volume underneath: a request served from the window still
    // sees the bytes the window was loaded with.
    overwrite(img, 1024, std::string(1024, 'X'));
    ASSERT_EQ(r->read_bytes(1024, b, 1024), 1024);
    EXPECT_EQ(std::memcmp(b, vol.data() + 1024, 1024), 0);
    EXPECT_EQ(r->window_start(), 0);
    EXPECT_EQ(r->window_end(), 64);
}

TEST_F(ReaderFixture, ARequestEndingAtTheWindowsEndReloads)
{
    make(256);
    auto r = open(64, "c");
    char a[512];
    ASSERT_EQ(r->read_bytes(512, a, 0), 512);
    overwrite(img, 63 * 512, std::string(512, 'Y'));
    // (offset + count) div 512 + 1 = 65 > window_end = 64: a new window.
    ASSERT_EQ(r->read_bytes(512, a, 63 * 512), 512);
    EXPECT_EQ(std::string(a, 512), std::string(512, 'Y'));
    EXPECT_EQ(r->window_start(), 63);
}

TEST_F(ReaderFixture, UnalignedOffsetsCopyFromInsideTheSector)
{
    make(256);
    auto r = open(64, "c");
    for (int64_t off : {1000LL, 511LL, 512LL * 100 + 3, 512LL * 255 + 400}) {
        char a[100];
        ASSERT_EQ(r->read_bytes(100, a, off), 100) << off;
        EXPECT_EQ(std::memcmp(a, vol.data() + off, 100), 0) << off;
    }
    EXPECT_TRUE(host.lines.empty()) << host.all();
}

TEST_F(ReaderFixture, WritesBypassTheWindow)
{
    make(128);
    auto r = open(64, "c");
    char a[512];
    ASSERT_EQ(r->read_bytes(512, a, 512 * 10), 512);
    std::string zeros(512, '\0');
    ASSERT_EQ(r->write_sectors(1, zeros.data(), 10), 512);
    ASSERT_EQ(r->read_bytes(512, a, 512 * 10), 512);
    EXPECT_EQ(std::memcmp(a, vol.data() + 512 * 10, 512), 0) << "served from the window loaded before the write";
    auto fresh = open(64, "c");
    ASSERT_EQ(fresh->read_bytes(512, a, 512 * 10), 512);
    EXPECT_EQ(std::string(a, 512), zeros);
}

TEST_F(ReaderFixture, DirectReadsGoPastTheWindowAndStayInsideTheVolume)
{
    make(256);
    auto r = open(64, "c");
    char a[512];
    ASSERT_EQ(r->read_bytes(512, a, 512 * 10), 512);
    overwrite(img, 512 * 11, std::string(512, 'Z'));
    // A direct read sees the volume as it is now, across more than the
    // window holds, and leaves the window as it was.
    std::string big(512 * 100, '\0');
    ASSERT_TRUE(r->read_direct(big.data(), static_cast<int64_t>(big.size()), 512 * 11));
    EXPECT_EQ(big.substr(0, 512), std::string(512, 'Z'));
    EXPECT_EQ(big.substr(512), vol.substr(512 * 12, big.size() - 512));
    ASSERT_EQ(r->read_bytes(512, a, 512 * 11), 512);
    EXPECT_EQ(std::memcmp(a, vol.data() + 512 * 11, 512), 0) << "the window was reloaded";
    // Ranges that leave the volume deliver nothing.
    struct Case {
        int64_t len, offset;
    } outside[] = {{512, 256 * 512}, {1024, 255 * 512}, {512, -512}, {0, 0}, {INT64_MAX, 512}};
    for (const Case& c : outside)
        EXPECT_FALSE(r->read_direct(big.data(), c.len, c.offset)) << c.len << " at " << c.offset;
    EXPECT_TRUE(r->read_direct(big.data(), 512, 255 * 512));
}

TEST_F(ReaderFixture, BoundIsTheVolumesRealSize)
{
    // A 1.44 MB floppy: byte 40 zero, media 0xF0, 18 sectors a track, 2 heads.
    vol = make_volume(2880, 1);
    vol[21] = static_cast<char>(0xF0);
    vol[24] = 18;
    vol[26] = 2;
    fw::test::write_file(img, vol);
    auto r = open(64, "a");
    EXPECT_EQ(r->bound(), 2880);

    // A FAT volume whose byte 40 holds other fields: reads up to the last
    // sector are never rejected.
    vol = make_volume(1000, 4);
    vol[40] = 2; // what a FAT32 root-cluster field looks like there
    fw::test::write_file(img, vol);
    auto f = open(64, "c");
    EXPECT_EQ(f->bound(), 1000);
    char a[512];
    ASSERT_EQ(f->read_bytes(512, a, 999 * 512), 512);
    EXPECT_EQ(std::memcmp(a, vol.data() + 999 * 512, 512), 0);
    EXPECT_FALSE(host.logged("invalid")) << host.all();

    // Reads stop at the last whole cluster from sector 0.
    vol = make_volume(1001, 4);
    fw::test::write_file(img, vol);
    auto w = open(64, "c");
    EXPECT_EQ(w->bound(), 1000);
}

TEST(ReaderSources, ASourceOfUnknownLengthIsBoundedByTheFileSystemsCount)
{
    // A character device tells no length: the count its file system gives stands in.
    TestHost host;
    auto opened = VolumeReader::open(host, "c", {"/dev/zero", 0, 0}, 8);
    ASSERT_TRUE(opened) << host.all();
    VolumeReader& r = *opened.reader;
    EXPECT_EQ(r.volume_bytes(), 0);
    r.set_clusters(8, 83);
    EXPECT_EQ(r.bound(), 80);
    std::vector<char> a(512, 'Q');
    EXPECT_TRUE(r.read_direct(a.data(), 512, 79 * 512));
    EXPECT_EQ(a[0], 0);
    EXPECT_FALSE(r.read_direct(a.data(), 512, 80 * 512));
    EXPECT_EQ(r.read_bytes(512, a.data(), 81 * 512), 0);
    EXPECT_TRUE(host.logged("Start Sector invalid81||41472||10||8")) << host.all();
}

TEST_F(ReaderFixture, ARequestPastTheVolumeLogsAndDeliversNothing)
{
    make(100, 1);
    auto r = open(64, "c");
    char a[512];
    std::memset(a, 'Q', sizeof a);
    EXPECT_EQ(r->read_bytes(512, a, 512 * 101), 0);
    EXPECT_TRUE(host.logged("Sector count invalid-1||51712||100||1")) << host.all();
    EXPECT_TRUE(host.logged("Start Sector invalid101||51712||100||1")) << host.all();
    EXPECT_EQ(a[0], 'Q') << "destination untouched";
    // The next ordinary request is served again at full capacity.
    char b[32768 - 512];
    ASSERT_EQ(r->read_bytes(sizeof b, b, 0), static_cast<int64_t>(sizeof b));
    EXPECT_EQ(std::memcmp(b, vol.data(), sizeof b), 0);
}

TEST_F(ReaderFixture, WindowReturnsToFullCapacityAfterAShortReload)
{
    make(100, 1);
    auto r = open(64, "c");
    char a[512];
    ASSERT_EQ(r->read_bytes(512, a, 99 * 512), 512); // only one sector left there
    EXPECT_EQ(r->window_bytes(), 512u);
    std::vector<char> big(60 * 512);
    ASSERT_EQ(r->read_bytes(static_cast<uint32_t>(big.size()), big.data(), 512), static_cast<int64_t>(big.size()));
    EXPECT_EQ(std::memcmp(big.data(), vol.data() + 512, big.size()), 0);
}

TEST_F(ReaderFixture, ARequestLargerThanTheWindowStaysInsideTheBuffer)
{
    make(64);
    auto r = open(2, "c");
    std::vector<char> out(4096, 'Z');
    EXPECT_EQ(r->read_bytes(4096, out.data(), 300), 4096);
    // What fits comes from the volume; the rest is zeroed, never read past the buffer.
    EXPECT_EQ(std::memcmp(out.data(), vol.data() + 300, 1024 - 300), 0);
    EXPECT_EQ(out[4095], 0);
    EXPECT_TRUE(host.logged("Request larger than window")) << host.all();
}

TEST(ReaderFailures, UnreadableVolumesSayWhy)
{
    TempDir dir;
    TestHost host;
    {
        auto opened = VolumeReader::open(host, "c", {(dir / "missing.img").string(), 0, 0}, 64);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error, ReaderError::cannot_open);
        EXPECT_EQ(opened.system_error, ENOENT);
        EXPECT_TRUE(host.lines.empty()) << "the caller shows it";
        report_open_failure(host, opened);
        ASSERT_EQ(host.lines.size(), 2u) << host.all();
        EXPECT_EQ(host.lines[0].msg, "Open disk error - 2 (No such file or directory)");
        EXPECT_EQ(host.lines[1].msg, " Unable to read drive. Administrator rights may be required.");
        EXPECT_TRUE(host.lines[0].show && host.lines[1].show);
    }
    host.lines.clear();
    fw::test::write_file(dir / "empty.img", "");
    {
        auto opened = VolumeReader::open(host, "c", {(dir / "empty.img").string(), 0, 0}, 64);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error, ReaderError::first_unreadable);
        report_open_failure(host, opened);
        ASSERT_EQ(host.lines.size(), 1u) << host.all();
        EXPECT_EQ(host.lines[0].msg, " Unable to read drive. Administrator rights may be required.");
    }
}

TEST(ReaderFailures, EnginesRefuseAVolumeWithZeroSectorsPerCluster)
{
    TempDir dir;
    const VolumeSource zero{(dir / "zero.img").string(), 0, 0};
    fw::test::write_file(zero.path, make_volume(16, 0));
    const VolumeSource fine{(dir / "fine.img").string(), 0, 0};
    fw::test::write_file(fine.path, make_volume(16, 1));
    struct Case {
        const char* engine;
        std::function<bool(Host&, const VolumeSource&)> opens;
    } cases[] = {
        {"FAT", [](Host& h, const VolumeSource& s) { return open_fat_reader(h, "c", s, 64) != nullptr; }},
        {"NTFS", [](Host& h, const VolumeSource& s) { return ntfs::open_ntfs_reader(h, 'c', s, 64).has_value(); }},
    };
    for (const Case& c : cases) {
        TestHost host;
        EXPECT_FALSE(c.opens(host, zero)) << c.engine;
        ASSERT_EQ(host.lines.size(), 1u) << c.engine << host.all();
        EXPECT_EQ(host.lines[0].msg, " Sector Per Cluster - Zero");
        EXPECT_EQ(host.lines[0].kind, msg_error);
        EXPECT_TRUE(host.lines[0].show);
        host.lines.clear();
        EXPECT_TRUE(c.opens(host, fine)) << c.engine << host.all();
        EXPECT_TRUE(host.lines.empty()) << c.engine << host.all();
    }
}

TEST(ReaderSources, APartitionInsideAnImageIsReadAtItsOffset)
{
    TempDir dir;
    TestHost host;
    std::string part = make_volume(40, 2);
    std::string disk(512 * 8, '\x55');
    disk += part;
    disk += std::string(512 * 4, '\x66');
    fw::test::write_file(dir / "disk.img", disk);
    auto opened = VolumeReader::open(host, "c", {(dir / "disk.img").string(), 512 * 8, 40 * 512}, 64);
    ASSERT_TRUE(opened) << host.all();
    auto& r = opened.reader;
    r->set_clusters(2, 0);
    EXPECT_EQ(r->bound(), 40);
    char a[512];
    ASSERT_EQ(r->read_bytes(512, a, 39 * 512), 512);
    EXPECT_EQ(std::memcmp(a, part.data() + 39 * 512, 512), 0);
    // Past the partition's end the bytes of the next region are never delivered.
    EXPECT_EQ(r->read_bytes(512, a, 40 * 512), 0);
}
