// Recovery and wipe on exFAT: real volumes with The Sleuth Kit's icat and the
// bytes written as oracles, and byte-built volumes for runs, chains, valid
// data lengths and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "engine/exfat/exfat_engine.h"
#include "engine/recovery.h"
#include "support/exfat_fixture.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

FileOutcome recover(ExfatScanRun& r, TestHost& host, const FoundFile& f, const std::filesystem::path& target)
{
    return recover_into_path(r.app, host, f, target, recover_exfat_file);
}

TEST(ExfatRecoverReal, EveryListedFileComesBackAsWrittenAndAsIcatGivesIt)
{
    if (!have_exfat_tools())
        GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse, losetup and The Sleuth Kit";
    TempDir dir;
    struct Kind {
        const char* name;
        int mib;
        uint32_t cluster;
        uint32_t sector;
    } kinds[] = {{"c512", 32, 512, 512}, {"c4k", 64, 4096, 512}, {"c128k", 96, 131072, 512}, {"s4k", 64, 4096, 4096}};
    for (const auto& k : kinds) {
        const ExfatSample s = make_exfat_sample(dir.path(), k.name, k.mib, k.cluster, k.sector);
        ExfatScanRun r;
        scan_exfat_image(r, s.img);
        ASSERT_EQ(r.app.found.files.size(), s.deleted.size()) << k.name << "\n" << r.host.all();
        std::map<std::string, uint64_t> inodes;
        for (const FlsFile& f : fls_deleted_files(s.img))
            inodes[f.path] = f.inode;
        int compared_with_icat = 0;
        int n = 0;
        // As one recovery run: the volume is opened once and kept.
        r.app.run.cache = std::make_shared<RunCache>();
        for (const FoundFile& f : r.app.found.files) {
            TestHost host;
            const auto target = dir / (std::string(k.name) + "-" + std::to_string(n++));
            ASSERT_EQ(recover(r, host, f, target), FileOutcome::ok) << k.name << " " << f.name << "\n" << host.all();
            const std::string got = read_file(target);
            const std::string path = fls_style_path(f);
            EXPECT_TRUE(same_bytes(got, s.deleted.at(path))) << k.name << " " << path;
            if (auto it = inodes.find(path); it != inodes.end()) {
                EXPECT_TRUE(same_bytes(got, icat(s.img, it->second))) << k.name << " " << path;
                ++compared_with_icat;
            }
        }
        // fls misses what the driver's shrinking of folders cut off; the
        // files of the root folder it always has.
        EXPECT_GE(compared_with_icat, 4) << k.name;
        EXPECT_EQ(r.app.run.cache->volumes.size(), 1u) << k.name;
    }
}

// A byte-built volume with three deleted files: a run whose middle cluster
// is in use again, a chained file whose second cluster is in use, and a run
// whose valid data ends before its size.
struct Built {
    TempDir dir;
    ExfatBuilder b;
    std::filesystem::path img;
    std::string c[40];   // the bytes of clusters 10..49 as built
    Built()
    {
        for (uint32_t k = 10; k < 50; ++k) {
            c[k - 10] = pattern_bytes(512, k);
            b.put_bytes(b.cluster_pos(k), c[k - 10]);
        }
        int64_t pos = b.root_pos() + 64;
        pos = b.put_set(pos, u"run.bin", 3 * 512, 10, true);
        b.set_used(11, true);
        pos = b.put_set(pos, u"chain.bin", 3 * 512, 20, false);
        b.set_used(21, true);
        pos = b.put_set(pos, u"vdl.bin", 1500, 30, true, true, false, 700);
        pos = b.put_set(pos, u"live.bin", 600, 40, true, false);
        b.set_used(40, true);
        b.set_used(41, true);
        img = dir / "v.img";
        b.save(img);
    }
    std::string clusters(std::initializer_list<uint32_t> list) const
    {
        std::string s;
        for (uint32_t k : list)
            s += c[k - 10];
        return s;
    }
};

TEST(ExfatRecoverBuilt, RunsChainsAndValidDataLength)
{
    Built v;
    ExfatScanRun r;
    scan_exfat_image(r, v.img);
    ASSERT_EQ(r.app.found.files.size(), 3u) << r.host.all();
    struct Case {
        const char* name;
        std::string want;
        int grade;
    } cases[] = {
        // A run is read as it lies, whatever holds its clusters now.
        {"run.bin", v.clusters({10, 11, 12}), 67},
        // A chain went with the file: the free clusters after the first.
        {"chain.bin", v.clusters({20, 22, 23}), 25},
        // Past the valid data length the file holds zeros.
        {"vdl.bin", v.clusters({30}) + v.clusters({31}).substr(0, 188) + std::string(800, '\0'), 100},
    };
    for (const auto& c : cases) {
        const FoundFile* f = find(r.app, c.name);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->grade, c.grade) << c.name;
        TestHost host;
        const auto target = v.dir / (std::string("out-") + c.name);
        ASSERT_EQ(recover(r, host, *f, target), FileOutcome::ok) << c.name << "\n" << host.all();
        EXPECT_TRUE(same_bytes(read_file(target), c.want)) << c.name;
    }
}

TEST(ExfatRecoverBuilt, RecordsThatDoNotFitAreRefusedWithoutWriting)
{
    Built v;
    ExfatScanRun r;
    scan_exfat_image(r, v.img);
    const FoundFile* run = find(r.app, "run.bin");
    ASSERT_TRUE(run);
    struct Case {
        const char* what;
        std::function<void(FoundFile&)> change;
        const char* reason;
    } cases[] = {
        {"first cluster 1", [](FoundFile& f) { f.first_cluster = 1; }, "outside the cluster heap"},
        {"first cluster past the heap", [](FoundFile& f) { f.first_cluster = 5000; }, "outside the cluster heap"},
        {"size past the volume", [](FoundFile& f) { f.size = int64_t{1} << 40; }, "bytes the volume holds"},
        {"another first cluster", [](FoundFile& f) { f.first_cluster = 11; }, "no longer holds this file"},
        {"set moved", [](FoundFile& f) { f.entry_offset += 32; }, "no longer begins with a file entry"},
    };
    for (const auto& c : cases) {
        FoundFile f = *run;
        c.change(f);
        TestHost host;
        const auto target = v.dir / (std::string("refused-") + c.what);
        EXPECT_EQ(recover(r, host, f, target), FileOutcome::failed) << c.what;
        EXPECT_TRUE(host.logged(c.reason)) << c.what << "\n" << host.all();
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    }
}

// With no free cluster after the one in hand, the next one on the volume
// is read: the end of a chained file near the volume's end.
TEST(ExfatRecoverBuilt, ChainWithNoFreeClusterLeftReadsTheNextOnes)
{
    TempDir dir;
    ExfatBuilder b;
    const uint32_t last = b.cluster_count() + 1;
    std::string want;
    for (uint32_t k = last - 2; k <= last; ++k) {
        const std::string bytes = pattern_bytes(512, k);
        b.put_bytes(b.cluster_pos(k), bytes);
        want += bytes;
    }
    b.put_set(b.root_pos() + 64, u"tail.bin", 3 * 512, last - 2, false);
    b.set_used(last - 1, true);
    b.set_used(last, true);
    b.save(dir / "v.img");
    ExfatScanRun r;
    scan_exfat_image(r, dir / "v.img");
    ASSERT_EQ(r.app.found.files.size(), 1u);
    TestHost host;
    ASSERT_EQ(recover(r, host, r.app.found.files[0], dir / "out"), FileOutcome::ok) << host.all();
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), want));
}

TEST(ExfatWipe, WipedSetNoLongerListsAndASecondWipeIsRefused)
{
    Built v;
    ExfatScanRun r;
    scan_exfat_image(r, v.img);
    const FoundFile* f = find(r.app, "chain.bin");
    ASSERT_TRUE(f);
    const FoundFile chain = *f;
    TestHost host;
    EXPECT_EQ(wipe_exfat_file(r.app, host, chain), FileOutcome::ok) << host.all();
    ExfatScanRun again;
    scan_exfat_image(again, v.img);
    EXPECT_FALSE(find(again.app, "chain.bin"));
    EXPECT_TRUE(find(again.app, "run.bin"));
    EXPECT_TRUE(find(again.app, "vdl.bin"));
    // The set still passes its checks: nothing is logged as skipped.
    EXPECT_FALSE(again.host.logged("skipped")) << again.host.all();
    // Nothing of the old name is left in the image.
    EXPECT_EQ(read_file(v.img).find(std::string("c\0h\0a\0i\0n\0", 10)), std::string::npos);
    TestHost second;
    EXPECT_EQ(wipe_exfat_file(r.app, second, chain), FileOutcome::failed);
    EXPECT_TRUE(second.logged("no longer holds this deleted file")) << second.all();
}

TEST(ExfatWipe, LiveSetIsNotWiped)
{
    Built v;
    ExfatScanRun r;
    scan_exfat_image(r, v.img);
    FoundFile f = *find(r.app, "vdl.bin");
    // The live set follows the three deleted ones in the root folder.
    f.entry_offset = static_cast<uint32_t>(64 + 3 * 3 * 32);
    f.first_cluster = 40;
    f.size = 600;
    const std::string before = read_file(v.img);
    TestHost host;
    EXPECT_EQ(wipe_exfat_file(r.app, host, f), FileOutcome::failed);
    EXPECT_TRUE(host.logged("no longer holds this deleted file")) << host.all();
    EXPECT_TRUE(read_file(v.img) == before);
}

TEST(ExfatWipe, ReadWriteMountIsRefused)
{
    if (!have_exfat_tools())
        GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse, losetup and The Sleuth Kit";
    TempDir dir;
    const ExfatSample s = make_exfat_sample(dir.path(), "m", 32, 4096);
    ExfatScanRun r;
    scan_exfat_image(r, s.img);
    const FoundFile* f = find(r.app, "gone.bin");
    ASSERT_TRUE(f);
    const std::string before = read_file(s.img);
    {
        ExfatMount m(s.img, dir / "mnt");
        TestHost host;
        EXPECT_EQ(wipe_exfat_file(r.app, host, *f), FileOutcome::failed);
        EXPECT_TRUE(host.reported_any(Message::volume_mounted_rw)) << host.all();
    }
    EXPECT_TRUE(read_file(s.img) == before);
}

} // namespace
} // namespace fw::test
