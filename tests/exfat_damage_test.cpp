// The exFAT scan over byte-built damage no real tool writes: entry sets that
// fail their checks, first clusters outside the heap, a short bitmap, loops.
#include <gtest/gtest.h>

#include <functional>

#include "engine/exfat/exfat_engine.h"
#include "engine/exfat/exfat_layout.h"
#include "engine/recovery.h"
#include "support/exfat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

// Writes the checksum of the `count`-entry set at pos again, as it was
// while the set was in use.
void mend_checksum(ExfatBuilder& b, int64_t pos, size_t count)
{
    std::string set = b.bytes().substr(static_cast<size_t>(pos), count * 32);
    for (size_t i = 0; i < count; ++i)
        set[i * 32] = static_cast<char>(set[i * 32] | 0x80);
    const uint16_t sum = exfat_set_checksum(reinterpret_cast<const uint8_t*>(set.data()), count);
    b.bytes()[static_cast<size_t>(pos) + 2] = static_cast<char>(sum & 0xFF);
    b.bytes()[static_cast<size_t>(pos) + 3] = static_cast<char>(sum >> 8);
}

struct Scanned {
    TempDir dir;
    ExfatScanRun r;
    explicit Scanned(ExfatBuilder& b)
    {
        b.save(dir / "v.img");
        scan_exfat_image(r, dir / "v.img");
    }
};

TEST(ExfatDamage, SetsThatFailTheirChecksAreSkippedWithALine)
{
    struct Case {
        const char* what;
        std::function<void(ExfatBuilder&, int64_t)> damage;   // the set at pos, 3 entries
        const char* line;
    } cases[] = {
        {"checksum", [](ExfatBuilder& b, int64_t at) { b.bytes()[at + 64 + 2] ^= 1; }, "fails its checksum"},
        {"name longer than its entries",
         [](ExfatBuilder& b, int64_t at) {
             b.bytes()[at + 32 + 3] = 40;
             mend_checksum(b, at, 3);
         },
         "gives a name of 40 characters, which needs 3 name entries; the set holds 1"},
        {"no name",
         [](ExfatBuilder& b, int64_t at) {
             b.bytes()[at + 32 + 3] = 0;
             mend_checksum(b, at, 3);
         },
         "gives a name of 0 characters"},
        {"one secondary entry",
         [](ExfatBuilder& b, int64_t at) {
             b.bytes()[at + 1] = 1;
             mend_checksum(b, at, 2);
         },
         "fewer than a stream and a name"},
        {"no stream",
         [](ExfatBuilder& b, int64_t at) {
             b.bytes()[at + 32] = 0x41;
             mend_checksum(b, at, 3);
         },
         "has no stream extension"},
        {"more entries than the folder holds",
         [](ExfatBuilder& b, int64_t at) {
             b.bytes()[at + 1] = 40;
         },
         "has 41 entries and runs past the end of its folder"},
    };
    for (const auto& c : cases) {
        ExfatBuilder b;
        const int64_t at = b.root_pos() + 64;
        const int64_t after = b.put_set(at, u"bad.txt", 100, 10);
        c.damage(b, at);
        if (std::string(c.what) != "more entries than the folder holds")
            b.put_set(after, u"good.txt", 100, 12);
        Scanned s(b);
        ASSERT_EQ(s.r.result, 1) << c.what;
        EXPECT_FALSE(find(s.r.app, "bad.txt")) << c.what;
        if (std::string(c.what) != "more entries than the folder holds")
            EXPECT_TRUE(find(s.r.app, "good.txt")) << c.what << "\n" << s.r.host.all();
        EXPECT_TRUE(s.r.host.logged(c.line)) << c.what << "\n" << s.r.host.all();
        EXPECT_TRUE(s.r.host.logged("it is skipped")) << c.what;
    }
}

TEST(ExfatDamage, FirstClusterOutsideTheHeapIsListedButNotRead)
{
    ExfatBuilder b;
    b.put_set(b.root_pos() + 64, u"far.bin", 1000, 99999);
    Scanned s(b);
    const FoundFile* f = find(s.r.app, "far.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->grade, 0);
    TestHost host;
    EXPECT_EQ(recover_into_path(s.r.app, host, *f, s.dir / "out", recover_exfat_file), FileOutcome::failed);
    EXPECT_TRUE(host.logged("its first cluster 99999 lies outside the cluster heap")) << host.all();
    EXPECT_FALSE(std::filesystem::exists(s.dir / "out"));
}

// A run's grade counts its clusters through the bitmap, not one by one over
// the size: a size of a petabyte is graded at once, and not read.
TEST(ExfatDamage, RunOfImpossibleSizeIsGradedAndRefused)
{
    ExfatBuilder b;
    b.put_set(b.root_pos() + 64, u"huge.bin", uint64_t{1} << 50, 10, true);
    Scanned s(b);
    const FoundFile* f = find(s.r.app, "huge.bin");
    ASSERT_TRUE(f) << s.r.host.all();
    EXPECT_EQ(f->grade, 0);
    TestHost host;
    EXPECT_EQ(recover_into_path(s.r.app, host, *f, s.dir / "out", recover_exfat_file), FileOutcome::failed);
    EXPECT_TRUE(host.logged("bytes the volume holds from its first cluster 10 on")) << host.all();
}

TEST(ExfatDamage, ShortBitmapIsNamedAndItsMissingClustersCountInUse)
{
    ExfatBuilder b;
    b.put_u64(b.root_pos() + 24, 10);   // 80 clusters
    b.put_set(b.root_pos() + 64, u"inside.bin", 512, 50);
    b.put_set(b.root_pos() + 160, u"past.bin", 512, 100);
    Scanned s(b);
    EXPECT_TRUE(s.r.host.logged("has an allocation bitmap for 80 of its 1984 clusters")) << s.r.host.all();
    ASSERT_TRUE(find(s.r.app, "inside.bin") && find(s.r.app, "past.bin"));
    EXPECT_EQ(find(s.r.app, "inside.bin")->grade, 100);
    EXPECT_EQ(find(s.r.app, "past.bin")->grade, 0);
}

TEST(ExfatDamage, LoopsInTheTableEndTheFolderOnce)
{
    ExfatBuilder b;
    // A live folder whose chain loops 50, 51, 50; a deleted file in each of
    // its clusters.
    b.put_set(b.root_pos() + 64, u"looped", 8 * 512, 50, false, false, true);
    b.set_fat(50, 51);
    b.set_fat(51, 50);
    b.set_used(50, true);
    b.set_used(51, true);
    // Stray name entries fill the first cluster: no end mark stops the walk.
    for (int64_t at = b.put_set(b.cluster_pos(50), u"one.txt", 10, 60); at < b.cluster_pos(51); at += 32)
        b.bytes()[static_cast<size_t>(at)] = 0x41;
    b.put_set(b.cluster_pos(51), u"two.txt", 10, 61);
    // And a live folder that names the root as its first cluster.
    b.put_set(b.root_pos() + 160, u"back", 512, 4, true, false, true);
    Scanned s(b);
    ASSERT_EQ(s.r.result, 1);
    EXPECT_TRUE(s.r.host.logged("the chain of folder C:\\looped\\ loops after cluster 51")) << s.r.host.all();
    ASSERT_EQ(s.r.app.found.files.size(), 2u) << s.r.host.all();
    EXPECT_TRUE(find(s.r.app, "one.txt") && find(s.r.app, "two.txt"));
}

TEST(ExfatDamage, DeletedFolderWhoseClusterIsInUseAgainIsNotWalked)
{
    ExfatBuilder b;
    b.put_set(b.root_pos() + 64, u"old", 512, 50, true, true, true);
    b.put_set(b.cluster_pos(50), u"stale.txt", 10, 60, true, false);
    b.set_used(50, true);
    Scanned s(b);
    EXPECT_FALSE(find(s.r.app, "stale.txt"));
    // Free again, the folder's files are listed as deleted.
    ExfatBuilder free_again;
    free_again.put_set(free_again.root_pos() + 64, u"old", 512, 50, true, true, true);
    free_again.put_set(free_again.cluster_pos(50), u"stale.txt", 10, 60, true, false);
    Scanned t(free_again);
    const FoundFile* f = find(t.r.app, "stale.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, "C:\\old\\");
}

} // namespace
} // namespace fw::test

namespace fw::test {
namespace {

// A deleted folder whose chain was cleared goes on in a later free cluster:
// the one whose entries complete the set its first cluster cut, past a free
// cluster that holds no entries and one in use.
TEST(ExfatDamage, DeletedFolderGoesOnWhereItsCutSetIsCompleted)
{
    ExfatBuilder b;
    b.put_set(b.root_pos() + 64, u"old", 2 * 512, 50, false, true, true);
    int64_t at = b.cluster_pos(50);
    for (const char16_t* name : {u"one.txt", u"two.txt", u"three.txt", u"four.txt", u"five.txt"})
        at = b.put_set(at, name, 10, 60);
    // The sixth set: its file entry ends cluster 50, the rest opens 53.
    const int64_t scratch = b.cluster_pos(200);
    b.put_set(scratch, u"cut.txt", 10, 61);
    const std::string set = b.bytes().substr(static_cast<size_t>(scratch), 96);
    b.put_bytes(scratch, std::string(96, '\0'));
    b.put_bytes(at, set.substr(0, 32));
    b.put_bytes(b.cluster_pos(53), set.substr(32));
    b.put_set(b.cluster_pos(53) + 64, u"later.txt", 10, 62);
    b.put_bytes(b.cluster_pos(52), std::string(512, '\x85'));
    b.set_used(52, true);
    Scanned s(b);
    for (const char* name : {"one.txt", "five.txt", "cut.txt", "later.txt"}) {
        const FoundFile* f = find(s.r.app, name);
        ASSERT_TRUE(f) << name << "\n" << s.r.host.all();
        EXPECT_EQ(f->path, "C:\\old\\") << name;
    }
    EXPECT_EQ(s.r.app.found.files.size(), 7u);
    EXPECT_FALSE(s.r.host.logged("skipped")) << s.r.host.all();
    // The set crossing into the free cluster is read again there to be
    // recovered.
    TestHost host;
    ASSERT_EQ(recover_into_path(s.r.app, host, *find(s.r.app, "cut.txt"), s.dir / "cut", recover_exfat_file),
              FileOutcome::ok)
        << host.all();
}

} // namespace
} // namespace fw::test
