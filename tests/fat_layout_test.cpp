// The FAT engine's volume picture: table widths, reading allocation-table
// entries, the free-cluster search, dates, names and the grade, on volumes
// built byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/datetime.h"
#include "engine/fat/fat_layout.h"
#include "engine/fat/fat_names.h"
#include "engine/fat/fat_scan.h"
#include "engine/fat/fat_volume.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

// A byte-built volume saved to a file, with a reader and a table over it.
struct Opened {
    TempDir dir;
    TestHost host;
    std::unique_ptr<VolumeReader> reader;
    FatGeometry geo;
    std::unique_ptr<FatTable> table;

    explicit Opened(const FatBuilder& b, uint16_t reader_sectors = 64)
    {
        auto path = dir / "v.img";
        b.save(path);
        reader = open_fat_reader(host, "c", VolumeSource{path.string(), 0, 0}, reader_sectors);
        if (!reader)
            throw std::runtime_error(host.all());
        std::string why;
        auto g = load_geometry(*reader, b.bits() == 32 ? "FAT32" : "FAT", 0, &why);
        if (!g)
            throw std::runtime_error(why);
        geo = *g;
        table = std::make_unique<FatTable>(geo, *reader, 2);
    }
};

TEST(FatWidth, FromNameCountOfDataClustersOrDriveSize)
{
    struct Case {
        const char* fs;
        int64_t volume_clusters;
        int64_t data_clusters;
        int want;
    } cases[] = {
        {"FAT32", 100, 100, 32},
        {"FAT32", 1 << 20, -1, 32},
        // Without a size in the boot sector the drive's size decides, at 4087.
        {"FAT", 4086, -1, 12},
        {"FAT", 4087, -1, 16},
        // With one, the count of data clusters decides, at 4085.
        {"FAT", 4096, 4081, 12},
        {"FAT", 4096, 4084, 12},
        {"FAT", 4100, 4085, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fat_width(c.fs, c.volume_clusters, c.data_clusters), c.want)
            << c.fs << " " << c.volume_clusters << " " << c.data_clusters;
}

TEST(FatWidth, EightMebibyteVolumeFromMkfsIsTwelveBit)
{
    if (!have_program("mkfs.fat"))
        GTEST_SKIP() << "mkfs.fat missing";
    TempDir dir;
    make_fat_image(dir / "v.img", 12, 8192);
    std::string boot = read_file(dir / "v.img").substr(0, 512);
    ASSERT_EQ(boot.substr(54, 5), "FAT12");
    auto g = make_geometry(std::span(reinterpret_cast<const uint8_t*>(boot.data()), 512), "FAT", 8192 * 1024, nullptr);
    ASSERT_TRUE(g);
    // The drive's size is 4096 clusters, which the estimate alone calls 16-bit.
    EXPECT_EQ(g->volume_clusters, 4096);
    EXPECT_LT(g->data_clusters, 4085);
    EXPECT_EQ(g->width, 12);
}

TEST(FatGeometry, RejectsSectorSizesItCannotUse)
{
    FatBuilder b(16, 8192, 4);
    for (uint16_t bps : {0, 256, 3000, 8192}) {
        b.put_u16(11, bps);
        std::string why;
        auto g = make_geometry(std::span(reinterpret_cast<const uint8_t*>(b.bytes().data()), 512), "FAT", 8192 * 512,
                               &why);
        EXPECT_FALSE(g) << bps;
        EXPECT_NE(why.find(std::to_string(bps)), std::string::npos) << why;
    }
}

TEST(FatGeometry, PositionsAndTheLastUsableCluster)
{
    FatBuilder b(16, 8400, 1, 512, 4);
    auto g = make_geometry(std::span(reinterpret_cast<const uint8_t*>(b.bytes().data()), 512), "FAT", 8400 * 512,
                           nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 16);
    EXPECT_EQ(g->fat_start, 4 * 512);
    EXPECT_EQ(g->root_pos(), b.root_pos());
    EXPECT_EQ(g->root_bytes, 512 * 32);
    EXPECT_EQ(g->cluster_pos(2), b.cluster_pos(2));
    EXPECT_EQ(g->cluster_pos(77), b.cluster_pos(77));
    EXPECT_EQ(g->max_cluster, b.data_clusters() + 1);
    // A drive smaller than the boot sector says limits the clusters too.
    auto small = make_geometry(std::span(reinterpret_cast<const uint8_t*>(b.bytes().data()), 512), "FAT",
                               b.cluster_pos(100), nullptr);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->max_cluster, 99u);
    // A drive shorter than one of its sectors holds no cluster at all, however
    // many the boot sector claims: its size is known, not missing.
    for (int64_t drive_bytes : {int64_t{1}, int64_t{511}}) {
        auto tiny = make_geometry(std::span(reinterpret_cast<const uint8_t*>(b.bytes().data()), 512), "FAT",
                                  drive_bytes, nullptr);
        ASSERT_TRUE(tiny) << drive_bytes;
        EXPECT_LE(tiny->max_cluster, 1u) << drive_bytes;
    }
}

TEST(FatTable, TwelveBitEntriesArePackedInThrees)
{
    FatBuilder b(12, 2880, 1, 224);
    const int64_t fat = 512;  // one reserved sector
    // Cluster 2: bytes 3-4, low 12 bits; cluster 3: bytes 4-5, shifted right by 4.
    b.put_bytes(fat + 3, std::string("\x34\x12\xAB", 3));
    // Cluster 700 (even): byte 1050 (700 x 12 div 8), not shifted.
    b.put_bytes(fat + 1050, std::string("\x56\xF4", 2));
    Opened o(b);
    EXPECT_EQ(o.geo.width, 12);
    EXPECT_EQ(next_cluster(*o.table, 2, false), 0x234u);
    EXPECT_EQ(next_cluster(*o.table, 3, false), 0xAB1u);
    EXPECT_EQ(next_cluster(*o.table, 700, false), 0x456u);
}

TEST(FatTable, SixteenBitEntryInTheTablesSecondSector)
{
    FatBuilder b(16, 8400, 1, 512, 4);
    b.put_bytes(4 * 512 + 600, std::string("\x21\x43", 2));  // cluster 300 at table byte 600
    Opened o(b);
    EXPECT_EQ(next_cluster(*o.table, 300, false), 0x4321u);
}

TEST(FatTable, EndMarksFreeEntriesAndDeletedMode)
{
    struct Case {
        int bits;
        uint32_t stored;
        bool end;
    } cases[] = {
        {12, 0xFFF, true}, {12, 0xFF8, true}, {12, 0xFF7, false},
        {16, 0xFFFF, true}, {16, 0xFFF8, true}, {16, 0xFFF7, false},
        {32, 0x0FFFFFFF, true}, {32, 0x0FFFFFF8, true}, {32, 0x0FFFFFF7, false},
    };
    for (const Case& c : cases) {
        FatBuilder b(c.bits, c.bits == 16 ? 8400 : 4000, 1);
        b.set_fat(5, c.stored);
        b.set_fat(6, 0);
        Opened o(b);
        EXPECT_EQ(o.geo.is_end_of_chain(next_cluster(*o.table, 5, false)), c.end) << c.bits << " " << c.stored;
        // Deleted mode changes a free entry only.
        EXPECT_EQ(next_cluster(*o.table, 5, true), c.stored);
        EXPECT_EQ(next_cluster(*o.table, 6, false), 0u);
        EXPECT_EQ(next_cluster(*o.table, 6, true), c.bits == 32 ? 0x0FFFFFF8u : 0xFFF8u);
    }
}

TEST(FatTable, ThirtyTwoBitEntriesLoseTheirReservedTopBits)
{
    FatBuilder b(32, 4000, 1);
    b.set_fat(9, 0xF0000011);
    b.set_fat(10, 0xAFFFFFFF);
    Opened o(b);
    EXPECT_EQ(next_cluster(*o.table, 9, false), 0x11u);
    EXPECT_TRUE(o.geo.is_end_of_chain(next_cluster(*o.table, 10, false)));
}

TEST(FatTable, ClusterWithoutAnEntryIsNeverFree)
{
    FatBuilder b(16, 8400, 1);
    Opened o(b);
    const uint32_t past = static_cast<uint32_t>(o.geo.fat_bytes / 2);
    EXPECT_TRUE(o.geo.is_end_of_chain(o.table->entry(past)));
    EXPECT_TRUE(o.geo.is_end_of_chain(o.table->entry(0xFFFFFFFF)));
    EXPECT_EQ(next_free_cluster(*o.table, past - 1, 0xFFFFFFFF), 0u);
}

TEST(FatTable, EntriesAcrossManyBlocksOfASmallReader)
{
    // A two-sector reader holds 1 KiB of the table at a time; chains that jump
    // about it read the right entries.
    FatBuilder b(16, 8400, 1);
    for (uint32_t c = 2; c < 4000; ++c)
        b.set_fat(c, (c * 7919) % 4000 + 2);
    Opened o(b, 2);
    for (uint32_t c : {3999u, 2u, 1500u, 513u, 512u, 511u, 3000u, 2u})
        EXPECT_EQ(o.table->entry(c), (c * 7919) % 4000 + 2) << c;
}

TEST(NextFreeCluster, FirstFreeAfterTheClusterBelowTheLimit)
{
    FatBuilder b(16, 8400, 1);
    for (uint32_t c = 11; c <= 14; ++c)
        b.set_fat(c, 0xFFFF);
    Opened o(b);
    EXPECT_EQ(next_free_cluster(*o.table, 10, 20), 15u);

    FatBuilder full(16, 8400, 1);
    for (uint32_t c = 11; c <= 19; ++c)
        full.set_fat(c, 0xFFFF);
    Opened f(full);
    EXPECT_EQ(next_free_cluster(*f.table, 10, 20), 0u);  // 20 is free but not below the limit
}

TEST(FatDateTime, DecodesValidDatesAndRejectsTheRest)
{
    auto days = [](int y, int mo, int d, int h, int mi, int s) {
        double out = 0;
        EXPECT_TRUE(encode_date_time(y, mo, d, h, mi, s, out));
        return out;
    };
    struct Case {
        uint16_t date, time;
        double want;
    } cases[] = {
        {0x3A21, 0x6000, days(2009, 1, 1, 12, 0, 0)},
        {0x3A21, 0xFFFF, days(2009, 1, 1, 0, 0, 0)},       // impossible time: midnight
        {0x3A21, 0x7BBD, days(2009, 1, 1, 15, 29, 58)},
        {0x3A5E, 0x6000, 0},                                // 30 February
        {0x3857, 0, days(2008, 2, 23, 0, 0, 0)},
        {0x385D, 0, days(2008, 2, 29, 0, 0, 0)},            // leap day
        {0x3A5D, 0, 0},                                     // 29 February 2009
        {static_cast<uint16_t>((71 << 9) | (1 << 5) | 1), 0, 0},  // 2051
        {static_cast<uint16_t>((70 << 9) | (12 << 5) | 31), 0, days(2050, 12, 31, 0, 0, 0)},
        {0, 0x6000, 0},
        {0x3A20, 0, 0},                                     // day 0
        {0x3A01, 0, 0},                                     // month 0
        {0x3BA1, 0, 0},                                     // month 13
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(fat_date_time(c.date, c.time), c.want) << std::hex << c.date << " " << c.time;
}

TEST(FatNames, ValidName)
{
    struct Case {
        std::string name;
        bool want;
    } cases[] = {
        {"report.txt", true},    {"", false},           {"a\\b", false},       {"a/b", false},
        {"c:d", false},          {"a*", false},          {"why?", false},       {"say\"hi\"", false},
        {"<x>", false},          {"a|b", false},         {"\x14x", false},      {"x\x14", false},
        {"a\x14x", true},        {"файл.txt", true},     {"好.doc", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_name(c.name), c.want) << c.name;
}

TEST(FatNames, ValidAttributes)
{
    struct Case {
        uint8_t a;
        bool want;
    } cases[] = {
        {0x00, true}, {0x20, true}, {0x10, true}, {0x0F, true}, {0x01, true},
        {0x08, false}, {0x28, false}, {0x18, false}, {0x40, false}, {0x80, false}, {0x4F, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_attributes(c.a), c.want) << int(c.a);
}

FatDirEntry entry_named(const std::string& name11)
{
    FatDirEntry e{};
    std::memcpy(e.name, name11.data(), 8);
    std::memcpy(e.ext, name11.data() + 8, 3);
    return e;
}

TEST(FatNames, ShortNames)
{
    struct Case {
        std::string raw;
        std::string want;
    } cases[] = {
        {"FOO     TXT", "FOO.TXT"},
        {"\xE5OO     TXT", "_OO.TXT"},      // deleted: first character lost
        {"\xE5       TXT", "_.TXT"},
        {"\xE5          ", "_"},            // one character, no extension
        {"README     ", "README"},
        {std::string("A\0B     TXT", 11), "A.TXT"},          // cut at the first zero byte
        {"\x05XYZ    TXT", "\xC3\x95XYZ.TXT"},  // 0x05 is 0xE5, code page 850 "Õ"
        {"CAF\x90    TXT", "CAF\xC3\x89.TXT"},  // 0x90 is "É" in code page 850
        {"  PAD   DAT", "PAD.DAT"},
    };
    for (const Case& c : cases) {
        std::string raw = c.raw;
        raw.resize(11, ' ');
        EXPECT_EQ(short_name(entry_named(raw)), c.want) << c.raw;
    }
}

TEST(FatNames, LongNamePieceDropsPaddingAndEndsAtTheTerminator)
{
    FatBuilder b(16, 8400, 1);
    int64_t pos = b.root_pos();
    b.put_long_name(pos, u"abcdefghijklmnop", false);  // 16 characters: two pieces
    FatLongNameEntry last{}, first{};
    std::memcpy(&last, b.bytes().data() + pos, 32);
    std::memcpy(&first, b.bytes().data() + pos + 32, 32);
    std::u16string a, z;
    long_name_piece(first, a);
    long_name_piece(last, z);
    EXPECT_EQ(a, u"abcdefghijklm");
    EXPECT_EQ(z, u"nop");  // no 0x0000, no 0xFFFF padding

    // A run that holds 0xFFFF before its terminator still drops it.
    FatLongNameEntry odd{};
    odd.attributes = 0x0F;
    odd.name1[0].set(u'x');
    odd.name1[1].set(0xFFFF);
    odd.name1[2].set(u'y');
    odd.name1[3].set(0);
    odd.name1[4].set(u'q');   // after the terminator of this run
    odd.name2[0].set(u'r');
    odd.name2[1].set(0);
    std::u16string o;
    long_name_piece(odd, o);
    EXPECT_EQ(o, u"xyr");
}

TEST(fat_grade, ShareOfFreeClustersFromTheFirst)
{
    // 4096-byte clusters.
    struct Case {
        int64_t size;
        std::vector<uint32_t> used;   // clusters in use from 100 up
        int want;
    } cases[] = {
        {4096, {}, 100},              // n = 2, both free
        {4096, {101}, 50},            // only the first free
        {4096, {100}, 0},             // first in use: overwritten
        {1, {101}, 100},              // n = 1: the next cluster is read but does not count
        {10000, {102}, 67},           // n = 3, k = 2
        {7 * 4096, {101}, 12},        // n = 8, k = 1: 12.5 rounds to even
        {7 * 4096, {103}, 38},        // n = 8, k = 3: 37.5 rounds to even
        {5 * 4096, {101}, 17},        // n = 6, k = 1: 16.67
        {39 * 4096, {101}, 2},        // n = 40, k = 1: 2.5 rounds to even, not up
    };
    for (const Case& c : cases) {
        FatBuilder b(16, 40000, 8);
        for (uint32_t u : c.used)
            b.set_fat(u, 0xFFFF);
        Opened o(b);
        EXPECT_EQ(fat_grade(o.host, o.geo, *o.table, 100, c.size), c.want) << c.size;
    }
}

TEST(fat_grade, FirstClusterOutsideTheDataRegionIsOverwritten)
{
    FatBuilder b(16, 40000, 8);
    Opened o(b);
    EXPECT_EQ(fat_grade(o.host, o.geo, *o.table, 0, 100), 0);
    EXPECT_EQ(fat_grade(o.host, o.geo, *o.table, 1, 100), 0);
    EXPECT_EQ(fat_grade(o.host, o.geo, *o.table, o.geo.max_cluster + 1, 100), 0);
    // The last cluster of the volume: its own entry is free, nothing follows.
    EXPECT_EQ(fat_grade(o.host, o.geo, *o.table, o.geo.max_cluster, 8192), 33);
}

TEST(fat_grade, NoClusterSizeLogsAndGradesError)
{
    FatBuilder b(16, 40000, 8);
    Opened o(b);
    FatGeometry g = o.geo;
    g.bytes_per_sector = 0;
    EXPECT_EQ(fat_grade(o.host, g, *o.table, 100, 100), grade_error);
    EXPECT_TRUE(o.host.logged("Division by Zero - CheckRecoveryQuality - 1"));
    g = o.geo;
    g.sectors_per_cluster = 0;
    EXPECT_EQ(fat_grade(o.host, g, *o.table, 100, 100), grade_error);
    EXPECT_TRUE(o.host.logged("Division by Zero - CheckRecoveryQuality - 2"));
}

TEST(MarkEntryWiped, ClearsNameClusterAndSizeKeepsTheRest)
{
    uint8_t e[32];
    for (int i = 0; i < 32; ++i)
        e[i] = static_cast<uint8_t>(0xA0 + i);
    mark_entry_wiped(e);
    EXPECT_EQ(e[0], 0xE5);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(e[i], 0x5A) << i;
    for (int i : {20, 21, 26, 27, 28, 29, 30, 31})
        EXPECT_EQ(e[i], 0) << i;
    for (int i : {11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25})
        EXPECT_EQ(e[i], 0xA0 + i) << i;
}

} // namespace
} // namespace fw::test
