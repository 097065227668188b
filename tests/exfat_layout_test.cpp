// The exFAT boot sector checked against the drive, the tables found from the
// root folder, and the timestamps of entry sets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/datetime.h"
#include "engine/exfat/exfat_volume.h"
#include "support/exfat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

std::span<const uint8_t> boot_of(ExfatBuilder& b)
{
    return {reinterpret_cast<const uint8_t*>(b.bytes().data()), 512};
}

TEST(ExfatGeometry, SoundBootSectorGivesThePositions)
{
    ExfatBuilder b(2048);
    std::string why;
    auto g = make_exfat_geometry(boot_of(b), 2048 * 512, &why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->bytes_per_sector, 512u);
    EXPECT_EQ(g->cluster_bytes, 512u);
    EXPECT_EQ(g->fat_pos, 32 * 512);
    EXPECT_EQ(g->heap_pos, 64 * 512);
    EXPECT_EQ(g->cluster_count, 1984u);
    EXPECT_EQ(g->max_cluster, 1985u);
    EXPECT_EQ(g->boot_max_cluster, 1985u);
    EXPECT_EQ(g->root_cluster, 4u);
    EXPECT_EQ(g->cluster_pos(4), (64 + 2) * 512);
}

TEST(ExfatGeometry, BootSectorsThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(ExfatBuilder&)> damage;
        int64_t drive_bytes;
        const char* reason;   // part of the refusal
    } cases[] = {
        {"other name", [](ExfatBuilder& b) { b.put_bytes(3, "NTFS    "); }, 0, "does not name exFAT"},
        {"no signature", [](ExfatBuilder& b) { b.put_bytes(510, std::string(2, '\0')); }, 0, "55 AA"},
        {"sector shift 8", [](ExfatBuilder& b) { b.bytes()[108] = 8; }, 0, "bytes per sector is 2^8"},
        {"sector shift 13", [](ExfatBuilder& b) { b.bytes()[108] = 13; }, 0, "bytes per sector is 2^13"},
        {"clusters of 64 MiB", [](ExfatBuilder& b) { b.bytes()[109] = 17; }, 0, "larger than 32 MiB"},
        {"three tables", [](ExfatBuilder& b) { b.bytes()[110] = 3; }, 0, "not 1 or 2"},
        {"table inside the boot region", [](ExfatBuilder& b) { b.put_u32(80, 12); }, 0, "allocation table starts"},
        {"table of no sectors", [](ExfatBuilder& b) { b.put_u32(84, 0); }, 0, "allocation table starts"},
        {"heap before the table ends", [](ExfatBuilder& b) { b.put_u32(88, 40); }, 0, "begins before"},
        {"no clusters", [](ExfatBuilder& b) { b.put_u32(92, 0); }, 0, "cluster count is 0"},
        {"table too short", [](ExfatBuilder& b) { b.put_u32(84, 8); }, 0, "too short"},
        {"heap past the volume length", [](ExfatBuilder& b) { b.put_u32(92, 1985); }, 0, "reaches past"},
        {"volume length 0", [](ExfatBuilder& b) { b.put_u64(72, 0); }, 0, "volume length"},
        {"root cluster 1", [](ExfatBuilder& b) { b.put_u32(96, 1); }, 0, "root folder starts at cluster 1"},
        {"root past the heap", [](ExfatBuilder& b) { b.put_u32(96, 1986); }, 0, "outside the cluster heap"},
        {"drive ends inside the table", [](ExfatBuilder&) {}, 40 * 512, "past the end of the drive"},
        {"drive ends before the root", [](ExfatBuilder&) {}, 66 * 512, "root folder's cluster 4"},
    };
    for (const auto& c : cases) {
        ExfatBuilder b(2048);
        c.damage(b);
        std::string why;
        auto g = make_exfat_geometry(boot_of(b), c.drive_bytes, &why);
        EXPECT_FALSE(g) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(ExfatGeometry, ShortDriveKeepsTheBootSectorsClusterCountApart)
{
    ExfatBuilder b(2048);
    std::string why;
    // 100 whole clusters of the heap lie on the drive, and half of one more.
    auto g = make_exfat_geometry(boot_of(b), (64 + 100) * 512 + 256, &why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->max_cluster, 101u);
    EXPECT_EQ(g->boot_max_cluster, 1985u);
    EXPECT_TRUE(g->valid_cluster(101));
    EXPECT_FALSE(g->valid_cluster(102));
    // A drive larger than the volume changes nothing.
    g = make_exfat_geometry(boot_of(b), 4096 * 512, &why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->max_cluster, 1985u);
    EXPECT_EQ(g->volume_bytes, 2048 * 512);
}

TEST(ExfatGeometry, SecondTableInUseWhenTheFlagSaysSo)
{
    ExfatBuilder b(2048);
    b.bytes()[110] = 2;
    b.put_u32(84, 16);
    b.put_u32(92, 1984);
    b.bytes()[106] = 1;
    std::string why;
    auto g = make_exfat_geometry(boot_of(b), 0, &why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->active_fat, 1u);
    EXPECT_EQ(g->fat_pos, (32 + 16) * 512);
}

std::unique_ptr<ExfatVolume> open_built(ExfatBuilder& b, TempDir& dir, TestHost& host, std::string& why)
{
    b.save(dir / "v.img");
    VolumeSource src{(dir / "v.img").string(), 0, 0};
    return ExfatVolume::open(host, "c", src, static_cast<int64_t>(b.bytes().size()), 64, why);
}

TEST(ExfatVolumeOpen, BitmapAndUpcaseTableComeFromTheRootFolder)
{
    TempDir dir;
    TestHost host;
    ExfatBuilder b(2048);
    b.set_used(100, true);
    std::string why;
    auto v = open_built(b, dir, host, why);
    ASSERT_TRUE(v) << why;
    EXPECT_EQ(v->bitmap_cluster(), 2u);
    EXPECT_EQ(v->upcase_cluster(), 3u);
    EXPECT_EQ(v->bitmap_clusters(), 1984u);
    EXPECT_FALSE(v->cluster_free(4));
    EXPECT_FALSE(v->cluster_free(100));
    EXPECT_TRUE(v->cluster_free(99));
    EXPECT_TRUE(v->cluster_free(1985));
    EXPECT_FALSE(v->cluster_free(1986));
    EXPECT_FALSE(v->cluster_free(1));
}

TEST(ExfatVolumeOpen, ShortBitmapCountsTheClustersPastItInUse)
{
    TempDir dir;
    TestHost host;
    ExfatBuilder b(2048);
    b.put_u64(b.root_pos() + 24, 10);   // 80 clusters
    std::string why;
    auto v = open_built(b, dir, host, why);
    ASSERT_TRUE(v) << why;
    EXPECT_EQ(v->bitmap_clusters(), 80u);
    EXPECT_TRUE(v->cluster_free(81));
    EXPECT_FALSE(v->cluster_free(82));
}

TEST(ExfatVolumeOpen, FreeClustersOfARangeAsTheBitmapGivesThem)
{
    TempDir dir;
    TestHost host;
    ExfatBuilder b(2048);
    for (uint32_t c : {9u, 10u, 17u, 30u, 31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 1985u})
        b.set_used(c, true);
    b.put_u64(b.root_pos() + 24, 248);   // every cluster covered
    std::string why;
    auto v = open_built(b, dir, host, why);
    ASSERT_TRUE(v) << why;
    struct Case {
        uint32_t first;
        uint64_t count;
    } cases[] = {{2, 1}, {5, 30}, {9, 2}, {11, 6}, {16, 3}, {30, 9}, {29, 11}, {0, 12}, {1980, 10},
                 {1986, 5}, {40, 1u << 30}, {3, 0}};
    for (const auto& c : cases) {
        int64_t want = 0;
        for (uint64_t k = c.first; k < c.first + c.count && k <= 2000; ++k)
            want += v->cluster_free(static_cast<uint32_t>(k)) ? 1 : 0;
        EXPECT_EQ(v->free_in(c.first, c.count), want) << c.first << "+" << c.count;
    }
}

TEST(ExfatVolumeOpen, MissingOrMisplacedTablesAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(ExfatBuilder&)> damage;
        const char* reason;
    } cases[] = {
        {"no bitmap entry", [](ExfatBuilder& b) { b.bytes()[b.root_pos()] = 0x01; }, "names no allocation bitmap"},
        {"bitmap outside the heap", [](ExfatBuilder& b) { b.put_u32(b.root_pos() + 20, 5000); },
         "allocation bitmap starts at cluster 5000"},
        {"up-case table outside the heap", [](ExfatBuilder& b) { b.put_u32(b.root_pos() + 52, 1); },
         "up-case table starts at cluster 1"},
        {"end mark before the bitmap", [](ExfatBuilder& b) {
             b.put_bytes(b.root_pos() + 32, b.bytes().substr(static_cast<size_t>(b.root_pos()), 32));
             b.bytes()[b.root_pos()] = 0;
         }, "names no allocation bitmap"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestHost host;
        ExfatBuilder b(2048);
        c.damage(b);
        std::string why;
        EXPECT_FALSE(open_built(b, dir, host, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(ExfatVolumeOpen, ChainsEndAtLoopsAndAtClustersOutsideTheHeap)
{
    TempDir dir;
    TestHost host;
    ExfatBuilder b(2048);
    b.set_fat(10, 11);
    b.set_fat(11, 12);
    b.set_fat(12, 10);
    b.set_fat(20, 21);
    b.set_fat(21, 7000);
    std::string why;
    auto v = open_built(b, dir, host, why);
    ASSERT_TRUE(v) << why;
    std::string broken;
    EXPECT_EQ(v->clusters_of(10, false, 0, false, 100, &broken), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(broken, "loops after cluster 12");
    broken.clear();
    EXPECT_EQ(v->clusters_of(20, false, 0, false, 100, &broken), (std::vector<uint32_t>{20, 21}));
    EXPECT_EQ(broken, "leads outside the cluster heap after cluster 21");
    // A run is taken as it lies, up to its length.
    EXPECT_EQ(v->clusters_of(30, true, 1025, false, 100), (std::vector<uint32_t>{30, 31, 32}));
    EXPECT_EQ(v->clusters_of(1984, true, 4096, false, 100), (std::vector<uint32_t>{1984, 1985}));
}

TEST(ExfatTimes, TenMillisecondPartsAndUtcOffsets)
{
    // 2026-06-15 10:30:10 in the packed form.
    const uint32_t stamp = (46u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 5u;
    double base = 0;
    ASSERT_TRUE(encode_date_time(2026, 6, 15, 10, 30, 10, base));
    const double second = 1.0 / 86400;
    struct Case {
        uint8_t hundredths;
        uint8_t offset;
        double want;
    } cases[] = {
        {0, 0, base},                                       // no valid offset: as it stands
        {150, 0, base + 1.5 * second},                      // 1.5 s more
        {0, 0x80 | 8, base - 2.0 / 24},                     // UTC+2:00
        {0, 0x80 | 0x7C, base + 1.0 / 24},                  // UTC-1:00 (-4 quarters)
        {0, 0x80 | 0x16, base - 5.5 / 24},                  // UTC+5:30
        {250, 0, base},                                     // beyond 199: left out
    };
    for (const auto& c : cases)
        EXPECT_NEAR(exfat_date_time(stamp, c.hundredths, c.offset), c.want, 1e-9)
            << int(c.hundredths) << " " << int(c.offset);
    EXPECT_EQ(exfat_date_time(0, 0, 0), 0);
    EXPECT_EQ(exfat_date_time((46u << 25) | (13u << 21) | (1u << 16), 0, 0), 0);   // month 13
    EXPECT_EQ(exfat_date_time((46u << 25) | (2u << 21) | (30u << 16), 0, 0), 0);   // 30 February
}

} // namespace
} // namespace fw::test
