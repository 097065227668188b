// Volumes built byte by byte with damage no real tool writes: loops, broken
// chains, impossible boot-sector fields, stray long-name runs. Each gives a
// log line or a skipped entry, never a crash or a hang.
#include <gtest/gtest.h>

#include <set>

#include "engine/datetime.h"
#include "engine/fat/fat_engine.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

int64_t slot(const FatBuilder& b, uint32_t cluster, int index) { return b.cluster_pos(cluster) + index * 32; }

// "." and ".." of a folder at `cluster` whose parent starts at `parent`.
void dots(FatBuilder& b, uint32_t cluster, uint32_t parent)
{
    b.put_entry(slot(b, cluster, 0), ".          ", 0x10, cluster, 0);
    b.put_entry(slot(b, cluster, 1), "..         ", 0x10, parent, 0);
}

std::set<std::string> names(const EngineState& app)
{
    std::set<std::string> s;
    for (const FoundFile& f : app.found.files)
        s.insert(f.path.str() + f.name);
    return s;
}

struct Scanned {
    TempDir dir;
    FatScanRun run;
    std::filesystem::path img;
};

void scan_built(Scanned& s, const FatBuilder& b)
{
    s.img = s.dir / "v.img";
    b.save(s.img);
    scan_image(s.run, s.img, b.fs_name());
}

TEST(FatDamage, FoldersThatContainThemselvesOrTheirParentsAreWalkedOnce)
{
    FatBuilder b(32, 4000, 1);
    b.put_entry(slot(b, 2, 0), "SELF       ", 0x10, 2, 0);        // the root inside itself
    b.put_entry(slot(b, 2, 1), "A          ", 0x10, 5, 0);
    b.put_entry(slot(b, 2, 2), "\xE5OOT    TXT", 0x20, 40, 100);
    b.set_fat(5, 0x0FFFFFFF);
    dots(b, 5, 0);
    b.put_entry(slot(b, 5, 2), "LOOP       ", 0x10, 5, 0);        // A inside A
    b.put_entry(slot(b, 5, 3), "UP         ", 0x10, 2, 0);        // the root inside A
    b.put_entry(slot(b, 5, 4), "\xE5N_A    TXT", 0x20, 41, 200);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(names(s.run.app), (std::set<std::string>{"C:\\_OOT.TXT", "C:\\A\\_N_A.TXT"}));
    EXPECT_EQ(s.run.app.found.found_count, 2);
}

TEST(FatDamage, ChainThatLoopsInsideAFolderEndsAndIsLogged)
{
    FatBuilder b(32, 4000, 1);
    b.put_entry(slot(b, 2, 0), "LOOPED     ", 0x10, 10, 0);
    b.set_fat(10, 11);
    b.set_fat(11, 10);
    dots(b, 10, 0);
    for (int i = 2; i < 16; ++i)
        b.put_entry(slot(b, 10, i), "\xE5" + std::string("FIRST") + char('A' + i) + " TXT", 0x20, 50, 10);
    for (int i = 0; i < 16; ++i)
        b.put_entry(slot(b, 11, i), "\xE5" + std::string("ECOND") + char('A' + i) + " TXT", 0x20, 60, 10);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(s.run.app.found.found_count, 30);  // each entry once
    EXPECT_TRUE(s.run.host.logged("loops")) << s.run.host.all();
}

// Where a chain or a folder entry points before the data region, a "deleted
// file" is planted at the place cluster 0 or 1 would have: reading it as a
// cluster would list it.
void plant_traps(FatBuilder& b)
{
    for (uint32_t c : {0u, 1u}) {
        int64_t at = b.cluster_pos(c);
        b.put_entry(at, "\xE5RAP" + std::to_string(c) + "   TXT", 0x20, 3000, 100);
    }
}

TEST(FatDamage, BrokenChainsEndTheirFolderAndNeverReadBeforeTheData)
{
    struct Case {
        const char* what;
        uint32_t link;       // what the folder's first cluster leads to
        bool logged;
    } cases[] = {
        {"free entry", 0, true},
        {"cluster 1", 1, true},
        {"past the volume", 3990, true},
        {"bad-cluster mark", 0x0FFFFFF7, true},
        {"end of chain", 0x0FFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatBuilder b(32, 4000, 1);
        plant_traps(b);
        b.put_entry(slot(b, 2, 0), "BROKEN     ", 0x10, 10, 0);
        b.set_fat(10, c.link);
        dots(b, 10, 0);
        for (int i = 2; i < 16; ++i)
            b.put_entry(slot(b, 10, i), "\xE5ILE" + std::string(1, char('A' + i)) + "   TXT", 0x20, 100 + i, 10);
        Scanned s;
        scan_built(s, b);
        ASSERT_EQ(s.run.result, 1);
        EXPECT_EQ(s.run.app.found.found_count, 14);
        for (const FoundFile& f : s.run.app.found.files)
            EXPECT_EQ(f.name.find("RAP"), std::string::npos) << f.name;
        EXPECT_EQ(s.run.host.logged("BROKEN"), c.logged) << s.run.host.all();
    }
}

TEST(FatDamage, FolderEntriesPointingOutsideTheDataAreSkipped)
{
    FatBuilder b(32, 4000, 1);
    plant_traps(b);
    b.put_entry(slot(b, 2, 0), "ZERO       ", 0x10, 0, 0);
    b.put_entry(slot(b, 2, 1), "ONE        ", 0x10, 1, 0);
    b.put_entry(slot(b, 2, 2), "FAR        ", 0x10, 0x00FFFFFF, 0);
    b.put_entry(slot(b, 2, 3), "\xE5" "ONE      ", 0x10, 1, 0);  // deleted: skipped without a word
    b.put_entry(slot(b, 2, 4), "\xE5OOD    TXT", 0x20, 30, 10);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(names(s.run.app), (std::set<std::string>{"C:\\_OOD.TXT"}));
    for (const char* n : {"ZERO", "ONE", "FAR"})
        EXPECT_TRUE(s.run.host.logged("folder C:\\" + std::string(n) + " starts at cluster")) << n << s.run.host.all();
    EXPECT_FALSE(s.run.host.logged("_ONE"));
}

TEST(FatDamage, BootSectorsThatDescribeNoVolume)
{
    struct Case {
        const char* what;
        int64_t pos;
        uint32_t value;
        int width;   // 1, 2 or 4 bytes
        const char* log;
        bool unusable;  // no file of it can be recovered or wiped either
    } cases[] = {
        {"bytes per sector 0", 11, 0, 2, "bytes per sector is 0", true},
        {"bytes per sector 100", 11, 100, 2, "bytes per sector is 100", true},
        {"no table", 36, 0, 4, "size of 0 sectors", true},
        {"root at cluster 0", 44, 0, 4, "cluster 0 as its root folder", false},
        {"root at cluster 1", 44, 1, 4, "cluster 1 as its root folder", false},
        {"root past the end", 44, 100000, 4, "cluster 100000 as its root folder", false},
        {"sectors per cluster 0", 13, 0, 1, " Sector Per Cluster - Zero", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatBuilder b(32, 4000, 1);
        b.put_entry(slot(b, 2, 0), "\xE5OOD    TXT", 0x20, 30, 10);
        if (c.width == 1)
            b.bytes()[c.pos] = static_cast<char>(c.value);
        else if (c.width == 2)
            b.put_u16(c.pos, static_cast<uint16_t>(c.value));
        else
            b.put_u32(c.pos, c.value);
        Scanned s;
        scan_built(s, b);
        EXPECT_EQ(s.run.result, 0);
        EXPECT_EQ(s.run.app.found.found_count, 0);
        EXPECT_TRUE(s.run.host.logged(c.log)) << s.run.host.all();
        if (!c.unusable)
            continue;

        // Recovery and wipe of a file said to be there fail the same way.
        FoundFile f;
        f.fs_name = "FAT32";
        f.name = "GOOD.TXT";
        f.first_cluster = 30;
        f.size = 10;
        f.entry_cluster = 2;
        TestHost host;
        EXPECT_EQ(recover_fat_file(s.run.app, host, f, s.dir / "out"), FileOutcome::failed);
        EXPECT_FALSE(std::filesystem::exists(s.dir / "out"));
        const std::string before = read_file(s.img);
        TestHost host2;
        EXPECT_NE(wipe_fat_file(s.run.app, host2, f), FileOutcome::ok);
        EXPECT_TRUE(read_file(s.img) == before);
    }
}

TEST(FatDamage, LongNameRunsWithoutAnEightThreeEntry)
{
    // A run followed by the end-of-folder mark, a run that reaches the end of
    // a folder's chain, and a run that fills the FAT16 fixed root to its end.
    FatBuilder b(16, 8400, 1, 32);
    int64_t r = b.root_pos();
    b.put_entry(r, "SUB        ", 0x10, 10, 0);
    b.put_entry(r + 32, "\xE5OOD    TXT", 0x20, 30, 10);
    int64_t at = r + 64;
    while (at < r + 32 * 32)
        at = b.put_long_name(at, u"stray piece", true);
    b.set_fat(10, 0xFFFF);
    dots(b, 10, 0);
    b.put_entry(slot(b, 10, 2), "OTHER      ", 0x10, 11, 0);
    b.put_long_name(slot(b, 10, 3), u"no entry follows this", true);  // then zeros
    b.set_fat(11, 0xFFFF);
    dots(b, 11, 10);
    at = slot(b, 11, 2);
    while (at < b.cluster_pos(12))
        at = b.put_long_name(at, u"to the end", false);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(names(s.run.app), (std::set<std::string>{"C:\\_OOD.TXT"}));
}

TEST(FatDamage, HandlingRulesForEachKindOfEntry)
{
    FatBuilder b(32, 4000, 1);
    int i = 0;
    auto root = [&](const std::string& n11, uint8_t attr, uint32_t cl, uint32_t size) {
        b.put_entry(slot(b, 2, i++), n11, attr, cl, size);
    };
    root("LIVE    TXT", 0x20, 20, 100);           // live: not listed
    root("\xE5MPTY   TXT", 0x20, 0, 0);           // size 0: not listed
    root("\xE5" "ABEL      ", 0x08, 0, 0);        // deleted volume label
    root("\xE5" "ABEL2     ", 0x28, 0, 500);
    root("\xE5RESERVEDTXT", 0x60, 21, 500);       // a reserved bit
    root("\xE5" "ELDIR     ", 0x10, 10, 0);       // a deleted folder: walked, not listed
    root("\xE5OTHERE TXT", 0x20, 23, 300);
    int64_t at = slot(b, 2, i);
    at = b.put_long_name(at, u"bad\xD800middle.txt", true);   // unpaired surrogate: dropped
    b.put_entry(at, "\xE5" "ADMID  TXT", 0x20, 24, 10);
    at = b.put_long_name(at + 32, u"\x14leading.txt", true);
    b.put_entry(at, "\xE5LEADIN TXT", 0x20, 25, 10);
    // A surrogate pair split between two long-name entries, and U+597D,
    // whose UTF-8 form begins with the byte 0xE5.
    at = b.put_long_name(at + 32, u"twelve chars\xD83D\xDCF7 \x597D.jpg", true);
    b.put_entry(at, "\xE5HOTO   JPG", 0x20, 26, 10, 0x3857, 0x7BBD);
    // A deleted folder whose first cluster holds something else by now.
    ASSERT_LT(at + 32, slot(b, 3, 0));
    b.put_entry(at + 32, "\xE5REUSED    ", 0x10, 12, 0);
    dots(b, 10, 0);
    b.put_entry(slot(b, 10, 2), "INSIDE  TXT", 0x20, 27, 40);   // live entry, deleted folder
    b.put_entry(slot(b, 10, 3), "SUB        ", 0x10, 11, 0);
    dots(b, 11, 10);
    b.put_entry(slot(b, 11, 2), "DEEPER  TXT", 0x20, 28, 50);
    b.put_entry(slot(b, 12, 0), "NOTDOT  TXT", 0x20, 29, 60);
    b.put_entry(slot(b, 12, 1), "\xE5OTLIST TXT", 0x20, 29, 60);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(names(s.run.app), (std::set<std::string>{"C:\\_OTHERE.TXT", "C:\\twelve chars\xF0\x9F\x93\xB7 \xE5\xA5\xBD.jpg",
                                                         "C:\\_ELDIR\\INSIDE.TXT", "C:\\_ELDIR\\SUB\\DEEPER.TXT"}));
    for (const FoundFile& f : s.run.app.found.files)
        if (f.name == "twelve chars\xF0\x9F\x93\xB7 \xE5\xA5\xBD.jpg") {
            double want = 0;
            ASSERT_TRUE(encode_date_time(2008, 2, 23, 15, 29, 58, want));
            EXPECT_DOUBLE_EQ(f.modified, want);
            EXPECT_DOUBLE_EQ(f.created, want);
            EXPECT_EQ(f.first_cluster, 26u);
        }
}

TEST(FatDamage, DeletedFolderGoesOnIntoItsNextClusterFreeOrTaken)
{
    // A deleted folder of two clusters: its table entries are free, and the
    // walk goes on into the next free cluster, which still holds entries.
    // Had another file taken its first cluster's entry, the chain would be
    // followed there instead. Either way its second cluster is read.
    for (bool taken : {false, true}) {
        FatBuilder b(32, 4000, 1);
        b.put_entry(slot(b, 2, 0), "\xE5WO       ", 0x10, 10, 0);
        dots(b, 10, 0);
        for (int i = 2; i < 16; ++i)
            b.put_entry(slot(b, 10, i), "A" + std::string(1, char('A' + i)) + "      TXT", 0x20, 100 + i, 10);
        b.put_entry(slot(b, 11, 0), "SECOND  TXT", 0x20, 200, 10);
        if (taken) {
            b.set_fat(10, 11);
            b.set_fat(11, 0x0FFFFFFF);
        }
        Scanned s;
        scan_built(s, b);
        EXPECT_EQ(s.run.app.found.found_count, 15) << taken;
        EXPECT_EQ(names(s.run.app).count("C:\\_WO\\SECOND.TXT"), 1u) << taken;
    }
}

TEST(FatDamage, ThousandsOfNestedFoldersDoNotExhaustTheStack)
{
    const uint32_t depth = 20000;
    FatBuilder b(32, depth + 200, 1);
    uint32_t parent = 2;
    for (uint32_t d = 0; d < depth; ++d) {
        uint32_t c = 10 + d;
        b.put_entry(slot(b, parent, parent == 2 ? 0 : 2), "D" + std::to_string(d % 10000000), 0x10, c, 0);
        b.set_fat(c, 0x0FFFFFFF);
        dots(b, c, parent);
        parent = c;
    }
    b.put_entry(slot(b, parent, 2), "\xE5OTTOM  TXT", 0x20, 5, 10);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    ASSERT_EQ(s.run.app.found.found_count, 1);
    // The 20 innermost folders, after the mark of those left out.
    std::string want = "C:\\" + std::string(path_cut_mark) + "\\";
    for (uint32_t d = depth - 20; d < depth; ++d)
        want += "D" + std::to_string(d) + "\\";
    EXPECT_EQ(s.run.app.found.files[0].path, want);
}

// An image cut short of what its boot sector says: the scan says so once,
// and files whose clusters lie past the cut are graded an error (they cannot
// be read), not overwritten; a file before the cut keeps its grade.
TEST(FatDamage, ImageCutShortOfItsBootSector)
{
    FatBuilder b(16, 40000, 8);   // 4 KiB clusters
    const uint32_t cut = 3000;    // the first cluster the cut image lacks
    b.put_entry(b.root_pos(), "\xE5" "ARLY   BIN", 0x20, 10, 8192);
    b.put_entry(b.root_pos() + 32, "\xE5TRADDLBIN", 0x20, cut - 1, 3 * 4096);
    b.put_entry(b.root_pos() + 64, "\xE5" "ATE    BIN", 0x20, 4000, 100);
    Scanned whole;
    scan_built(whole, b);
    ASSERT_EQ(whole.run.app.found.found_count, 3);
    EXPECT_FALSE(whole.run.host.logged("shorter than its boot sector says")) << whole.run.host.all();

    TempDir dir;
    const auto img = dir / "cut.img";
    b.save(img);
    std::filesystem::resize_file(img, static_cast<uintmax_t>(b.cluster_pos(cut)));
    FatScanRun r;
    scan_image(r, img, "FAT");
    ASSERT_EQ(r.app.found.found_count, 3);
    int warnings = 0;
    for (const auto& l : r.host.lines)
        warnings += l.msg.find("drive c: is shorter than its boot sector says") != std::string::npos;
    EXPECT_EQ(warnings, 1) << r.host.all();
    for (int i = 0; i < 3; ++i) {
        const FoundFile& f = r.app.found.files[i];
        if (f.name == "_ARLY.BIN")
            EXPECT_EQ(f.grade, whole.run.app.found.files[i].grade);
        else
            EXPECT_EQ(f.grade, grade_error) << f.name;
    }
}

TEST(FatDamage, HugeSizeOnATinyVolume)
{
    FatBuilder b(16, 8400, 1);
    b.put_entry(b.root_pos(), "\xE5UGE    BIN", 0x20, 8000, 0xFFFFFFFF);
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.app.found.found_count, 1);
    const FoundFile& f = s.run.app.found.files[0];
    EXPECT_EQ(f.size, 0xFFFFFFFFll);
    EXPECT_EQ(f.grade, 0);  // a few hundred free clusters out of millions
    // More than the volume holds from the first cluster on: refused before
    // anything is written.
    TestHost host;
    EXPECT_EQ(recover_fat_file(s.run.app, host, f, s.dir / "huge"), FileOutcome::failed);
    EXPECT_TRUE(host.logged("is more than the " + std::to_string((b.data_clusters() + 2 - 8000) * 512u) +
                            " bytes the volume holds from its first cluster 8000 on; nothing was written"))
        << host.all();
    EXPECT_FALSE(std::filesystem::exists(s.dir / "huge"));
}

} // namespace
} // namespace fw::test
