// Recovery and wipe of deleted FAT files, on volumes made by mkfs.fat and
// mtools (with The Sleuth Kit's icat as the oracle of the recovered bytes)
// and on volumes built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <span>

#include "engine/fat/fat_engine.h"
#include "engine/fat/fat_volume.h"
#include "operations/drive_list.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "volume/mounts.h"

namespace fw::test {
namespace {

struct Volumes {
    TempDir dir;
    std::filesystem::path floppy, big12, frag16, frag16b, cross32, root16;
    std::map<std::string, std::string> content;   // name as listed -> original bytes
};
Volumes* vols = nullptr;

std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

void build_volumes()
{
    vols = new Volumes;
    Volumes& v = *vols;

    // Contiguous files of sizes around the cluster size.
    v.floppy = v.dir / "floppy.img";
    make_fat_image(v.floppy, 12, 1440);
    put_file(v.floppy, "::/KEEP.TXT", pattern_bytes(700, 1));
    struct F {
        const char* dest;
        const char* listed;
        size_t size;
    } files[] = {
        {"::/ONE.BIN", "_NE.BIN", 1},          {"::/Just under.bin", "Just under.bin", 511},
        {"::/Exactly one.bin", "Exactly one.bin", 512}, {"::/Just over.bin", "Just over.bin", 513},
        {"::/TENK.DAT", "_ENK.DAT", 10000},    {"::/A hundred k.dat", "A hundred k.dat", 100000},
    };
    int seed = 10;
    std::string del;
    for (const F& f : files) {
        std::string bytes = pattern_bytes(f.size, seed++);
        put_file(v.floppy, f.dest, bytes);
        v.content[f.listed] = bytes;
        del += " " + sh_quote(f.dest);
    }
    mtools("mdel -i " + q(v.floppy) + del);

    // 64 KiB clusters: every cluster is larger than the reader's window.
    v.big12 = v.dir / "big12.img";
    make_fat_image(v.big12, 12, 32768, 128);
    v.content["large one.bin"] = pattern_bytes(200000, 50);
    v.content["large two.bin"] = pattern_bytes(65536, 51);
    put_file(v.big12, "::/large one.bin", v.content["large one.bin"]);
    put_file(v.big12, "::/KEEP.BIN", pattern_bytes(70000, 52));
    put_file(v.big12, "::/large two.bin", v.content["large two.bin"]);
    mtools("mdel -i " + q(v.big12) + " '::/large one.bin' '::/large two.bin'");

    // Fragmented files. mtools on FAT16 gives out freed clusters from the
    // start of the volume, so a file written after every other small file
    // was deleted fills the holes they left, between live files. On the
    // second volume one of those live files is deleted afterwards.
    v.content["fragmented.bin"] = pattern_bytes(10 * 3 * 2048, 80);  // fills the ten holes
    for (auto* img : {&v.frag16, &v.frag16b}) {
        *img = v.dir / (img == &v.frag16 ? "frag16.img" : "frag16b.img");
        make_fat_image(*img, 16, 16384, 4);  // 2 KiB clusters
        std::string odd;
        for (int i = 0; i < 20; ++i) {
            char n[24];
            std::snprintf(n, sizeof n, "::/S%02d.BIN", i);
            put_file(*img, n, pattern_bytes(5000, 60 + i));  // three clusters each
            if (i % 2)
                odd += " " + std::string(n);
        }
        mtools("mdel -i " + q(*img) + odd);
        put_file(*img, "::/fragmented.bin", v.content["fragmented.bin"]);
        mtools("mdel -i " + q(*img) + " ::/fragmented.bin");
    }
    mtools("mdel -i " + q(v.frag16b) + " ::/S04.BIN");

    // FAT32, 512-byte clusters: names of 30 characters take four entries, so
    // the fourth set of a folder (entries 14-17) crosses into its next cluster.
    v.cross32 = v.dir / "cross32.img";
    make_fat_image(v.cross32, 32, 34000, 1);
    mtools("mmd -i " + q(v.cross32) + " ::/Cross");
    std::string cross_del;
    for (int i = 0; i < 6; ++i) {
        std::string n = "thirty character name number " + std::to_string(i);  // 30 characters
        v.content[n] = pattern_bytes(900 + i, 90 + i);
        put_file(v.cross32, "::/Cross/" + n, v.content[n]);
        cross_del += " " + sh_quote("::/Cross/" + n);
    }
    mtools("mdel -i " + q(v.cross32) + cross_del);

    // FAT16 with a full fixed root region (2 KiB clusters, 512 slots): the
    // last file's entry lies in the root's eighth cluster-sized block.
    v.root16 = v.dir / "root16.img";
    make_fat_image(v.root16, 16, 16384, 4, "-r 512");
    TempDir src;
    std::string names;
    for (int i = 0; i < 512; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%03d.TXT", i);
        write_file(src / n, pattern_bytes(10 + i, 100 + i));
        names += " " + sh_quote((src / n).string());
    }
    mtools("mcopy -i " + q(v.root16) + names + " ::/");
    mtools("mdel -i " + q(v.root16) + " ::/F511.TXT ::/F063.TXT");
}

class FatRecoverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!vols && have_fat_tools())
            build_volumes();
    }
    void SetUp() override
    {
        if (!vols)
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    }
};

// The inode fls gives the deleted file of this name.
uint64_t fls_inode(const std::filesystem::path& img, const std::string& name)
{
    for (const FlsFile& f : fls_deleted_files(img)) {
        std::string base = f.path.substr(f.path.rfind('/') + 1);
        if (lower_ascii(base) == lower_ascii(name))
            return f.inode;
    }
    return 0;
}

TEST_F(FatRecoverTest, IntactFilesComeBackByteExactAndAsIcatGivesThem)
{
    struct Vol {
        std::filesystem::path img;
        const char* fs;
        std::vector<std::string> names;
    } list[] = {
        {vols->floppy, "FAT", {"_NE.BIN", "Just under.bin", "Exactly one.bin", "Just over.bin", "_ENK.DAT", "A hundred k.dat"}},
        {vols->big12, "FAT", {"large one.bin", "large two.bin"}},
        {vols->cross32, "FAT32", {"thirty character name number 0", "thirty character name number 5"}},
    };
    for (const Vol& v : list) {
        FatScanRun r;
        scan_image(r, v.img, v.fs);
        TempDir out;
        for (const std::string& name : v.names) {
            SCOPED_TRACE(name);
            const FoundFile* f = find(r.app, name);
            ASSERT_TRUE(f) << r.host.all();
            EXPECT_EQ(f->grade, 100);
            auto target = out / ("r-" + name);
            TestHost host;
            EXPECT_EQ(recover_fat_file(r.app, host, *f, target), FileOutcome::ok) << host.all();
            EXPECT_TRUE(host.logged(" Undeleted successfully: " + target.string())) << host.all();
            const std::string got = read_file(target);
            EXPECT_EQ(got.size(), vols->content[name].size());
            EXPECT_TRUE(got == vols->content[name]);
            uint64_t inode = fls_inode(v.img, name);
            ASSERT_NE(inode, 0u);
            EXPECT_TRUE(got == icat(v.img, inode));
        }
    }
}

TEST_F(FatRecoverTest, FragmentedFileFollowsTheFreeClustersBetweenLiveFiles)
{
    FatScanRun r;
    scan_image(r, vols->frag16, "FAT");
    const FoundFile* f = find(r.app, "fragmented.bin");
    ASSERT_TRUE(f) << r.host.all();
    TempDir out;
    TestHost host;
    ASSERT_EQ(recover_fat_file(r.app, host, *f, out / "frag"), FileOutcome::ok);
    const std::string got = read_file(out / "frag");
    // Its pieces are separated by live files only: the free clusters after
    // its first one are exactly its own, and The Sleuth Kit agrees.
    EXPECT_TRUE(got == vols->content["fragmented.bin"]);
    EXPECT_TRUE(got == icat(vols->frag16, fls_inode(vols->frag16, "fragmented.bin")));
}

TEST_F(FatRecoverTest, FragmentedFileSplitByAFreedFileTakesThatFilesClusters)
{
    // S04, deleted after fragmented.bin, lay between its second and third
    // pieces: the free-cluster rule reads S04's three clusters in their
    // place, and every piece after moves on by three. The Sleuth Kit reads
    // the same clusters.
    FatScanRun r;
    scan_image(r, vols->frag16b, "FAT");
    const FoundFile* f = find(r.app, "fragmented.bin");
    ASSERT_TRUE(f);
    TempDir out;
    TestHost host;
    ASSERT_EQ(recover_fat_file(r.app, host, *f, out / "frag"), FileOutcome::ok);
    const std::string got = read_file(out / "frag");
    const std::string& orig = vols->content["fragmented.bin"];
    ASSERT_EQ(got.size(), orig.size());
    const size_t piece = 3 * 2048;
    EXPECT_TRUE(got.compare(0, 2 * piece, orig, 0, 2 * piece) == 0);     // S01's and S03's holes
    EXPECT_TRUE(got.compare(2 * piece, 5000, pattern_bytes(5000, 64)) == 0);  // S04's data
    EXPECT_TRUE(got.compare(3 * piece, piece, orig, 2 * piece, piece) == 0);  // S05's hole
    EXPECT_TRUE(got == icat(vols->frag16b, fls_inode(vols->frag16b, "fragmented.bin")));
}

TEST_F(FatRecoverTest, FreeClusterRuleOnAByteBuiltTable)
{
    // 10,000 bytes from cluster 100 of 4096-byte clusters, 101 in use, 102
    // and 103 free: clusters 100, 102, and 1808 bytes of 103.
    TempDir dir;
    FatBuilder b(16, 40000, 8);
    b.set_fat(101, 0xFFFF);
    for (uint32_t c = 100; c <= 104; ++c)
        b.put_bytes(b.cluster_pos(c), pattern_bytes(4096, c));
    b.save(dir / "v.img");
    EngineState app(fat_drives(dir / "v.img", "FAT"));
    FoundFile f;
    f.fs_name = "FAT";
    f.first_cluster = 100;
    f.size = 10000;
    f.name = "x";
    TestHost host;
    ASSERT_EQ(recover_fat_file(app, host, f, dir / "out"), FileOutcome::ok) << host.all();
    EXPECT_TRUE(read_file(dir / "out") == pattern_bytes(4096, 100) + pattern_bytes(4096, 102) +
                                             pattern_bytes(1808, 103));

    // With every later cluster in use, the physically next ones are read.
    FatBuilder full(16, 40000, 8);
    for (uint32_t c = 2; c <= full.data_clusters() + 1; ++c)
        if (c != 100)
            full.set_fat(c, 0xFFFF);
    for (uint32_t c = 100; c <= 102; ++c)
        full.put_bytes(full.cluster_pos(c), pattern_bytes(4096, c));
    full.save(dir / "full.img");
    EngineState app2(fat_drives(dir / "full.img", "FAT"));
    ASSERT_EQ(recover_fat_file(app2, host, f, dir / "out2"), FileOutcome::ok) << host.all();
    EXPECT_TRUE(read_file(dir / "out2") == pattern_bytes(4096, 100) + pattern_bytes(4096, 101) +
                                              pattern_bytes(1808, 102));
}

TEST_F(FatRecoverTest, CopyThatRunsOffTheVolumeIsAnError)
{
    TempDir dir;
    // The last three clusters, the middle one in use: the copy takes the
    // first and the last and then has nowhere to go.
    FatBuilder b(16, 40000, 8);
    const uint32_t last = b.data_clusters() + 1;
    b.put_bytes(b.cluster_pos(last - 2), pattern_bytes(4096, 6));
    b.set_fat(last - 1, 0xFFFF);
    b.put_bytes(b.cluster_pos(last), pattern_bytes(4096, 7));
    b.save(dir / "v.img");
    EngineState app(fat_drives(dir / "v.img", "FAT"));
    FoundFile f;
    f.fs_name = "FAT";
    f.first_cluster = last - 2;
    f.size = 3 * 4096;
    f.name = "tail";
    TestHost host;
    EXPECT_EQ(recover_fat_file(app, host, f, dir / "tail"), FileOutcome::failed);
    EXPECT_TRUE(host.logged(" Error: ")) << host.all();
    EXPECT_TRUE(host.logged("8192 of 12288 bytes")) << host.all();
    EXPECT_FALSE(host.logged("Undeleted successfully"));
    EXPECT_TRUE(read_file(dir / "tail") == pattern_bytes(4096, 6) + pattern_bytes(4096, 7));  // the part there was

    // From the last cluster, three clusters are more than the volume holds:
    // refused before anything is written.
    f.first_cluster = last;
    TestHost refused;
    EXPECT_EQ(recover_fat_file(app, refused, f, dir / "past"), FileOutcome::failed);
    EXPECT_TRUE(refused.logged("its size of 12288 bytes is more than the 4096 bytes the volume holds")) << refused.all();
    EXPECT_FALSE(std::filesystem::exists(dir / "past"));
}

TEST_F(FatRecoverTest, RefusalsWriteNothing)
{
    FatScanRun r;
    scan_image(r, vols->floppy, "FAT");
    const FoundFile* good = find(r.app, "_ENK.DAT");
    ASSERT_TRUE(good);
    TempDir out;
    struct Case {
        const char* what;
        FoundFile file;
        std::filesystem::path target;
        std::string log;
    };
    FoundFile cluster1 = *good;
    cluster1.first_cluster = 1;
    FoundFile beyond = *good;
    beyond.first_cluster = 5000;
    FoundFile stale = *good;
    stale.drive_index = 3;
    Case cases[] = {
        {"no such folder", *good, out / "missing" / "x.dat", "No such file or directory"},
        {"cluster 1", cluster1, out / "c1", "first cluster 1 lies outside"},
        {"past the volume", beyond, out / "c5000", "first cluster 5000 lies outside"},
        {"stale drive", stale, out / "stale", "no longer in the drive list"},
    };
    for (const Case& c : cases) {
        TestHost host;
        EXPECT_EQ(recover_fat_file(r.app, host, c.file, c.target), FileOutcome::failed) << c.what;
        EXPECT_TRUE(host.logged(" Error: ")) << c.what << host.all();
        EXPECT_TRUE(host.logged(c.log)) << c.what << host.all();
        EXPECT_FALSE(std::filesystem::exists(c.target)) << c.what;
    }
    // A link at the target's place is not followed.
    std::filesystem::create_symlink(out / "elsewhere", out / "link");
    TestHost host;
    EXPECT_EQ(recover_fat_file(r.app, host, *good, out / "link"), FileOutcome::failed);
    EXPECT_FALSE(std::filesystem::exists(out / "elsewhere"));
}

// Two volumes with the same deleted file at the same place but different
// bytes. After the drive list is rebuilt, the record found on A reads A
// wherever A now is, and is refused, writing nothing, when A is gone or its
// image was replaced by another file under the same name; B, which took A's
// letter and place, is never read for it.
TEST_F(FatRecoverTest, RecordsAreReadOnlyFromTheVolumeTheyWereFoundOn)
{
    TempDir dir;
    const auto a = dir / "a.img";
    const auto b = dir / "b.img";
    const std::string a_bytes = pattern_bytes(3000, 71);
    const std::string b_bytes = pattern_bytes(3000, 72);
    for (const auto& [img, bytes] : {std::pair{a, a_bytes}, std::pair{b, b_bytes}}) {
        make_fat_image(img, 12, 1440);
        put_file(img, "::/SAME.BIN", bytes);
        mtools("mdel -i " + q(img) + " ::/SAME.BIN");
    }
    EngineState app;
    TestHost host;
    get_drives(app.found, host, {a.string()}, false);
    ASSERT_EQ(app.found.drives.size(), 1u);
    app.run.current_drive = 0;
    scan_fat(app, host);
    const FoundFile* found = nullptr;
    for (const FoundFile& f : app.found.files)
        if (f.name == "_AME.BIN")
            found = &f;
    ASSERT_TRUE(found) << host.all();
    const FoundFile record = *found;
    ASSERT_EQ(record.drive_letter, 'c');

    struct Case {
        const char* what;
        std::vector<std::string> sources;
        bool replace_a;     // A's image replaced by a copy of B first
        bool reads_a;       // else refused
    };
    const Case cases[] = {
        {"A moved to d, B took c", {b.string(), a.string()}, false, true},
        {"A gone, B took c", {b.string()}, false, false},
        {"A back at c", {a.string(), b.string()}, false, true},
        {"A's image replaced by B's bytes", {a.string()}, true, false},
    };
    for (const Case& c : cases) {
        if (c.replace_a) {
            std::filesystem::copy_file(b, dir / "new.img");
            std::filesystem::rename(dir / "new.img", a);
        }
        TestHost h;
        get_drives(app.found, h, c.sources, false);
        ASSERT_EQ(app.found.drives.front().letter, 'c') << c.what;
        const auto target = dir / (std::string("out ") + c.what);
        const FileOutcome o = recover_fat_file(app, h, record, target);
        if (c.reads_a) {
            EXPECT_EQ(o, FileOutcome::ok) << c.what << h.all();
            EXPECT_EQ(read_file(target), a_bytes) << c.what;
        } else {
            EXPECT_EQ(o, FileOutcome::failed) << c.what;
            EXPECT_TRUE(h.logged(std::string(volume_gone_text))) << c.what << h.all();
            EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
        }
    }
}

// A small FAT32 volume whose deleted entries each claim 4 GiB, recovered into
// a 32 MiB tmpfs: every file is refused before anything is written, so the
// target disk stays empty and the good file beside them still comes back.
TEST_F(FatRecoverTest, EntriesClaimingMoreThanTheVolumeWriteNothing)
{
    if (!is_root())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const auto img = dir / "claims.img";
    make_fat_image(img, 32, 64 * 1024, 1);
    std::string names;
    TempDir src;
    for (int i = 0; i < 60; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%03d.BIN", i);
        write_file(src / n, pattern_bytes(1000, 200 + i));
        names += " " + q(src / n);
    }
    write_file(src / "GOOD.BIN", pattern_bytes(3000, 300));
    mtools("mcopy -i " + q(img) + names + " " + q(src / "GOOD.BIN") + " ::/");
    mtools("mdel -i " + q(img) + " '::/F*.BIN' ::/GOOD.BIN");

    // Each deleted 8.3 entry (no long name: the set is one entry) gets the
    // size 0xFFFFFFFF.
    FatScanRun first;
    scan_image(first, img, "FAT32");
    ASSERT_EQ(first.app.found.found_count, 61) << first.host.all();
    std::string bytes = read_file(img);
    auto geo = make_geometry(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), 512), "FAT32",
                             static_cast<int64_t>(bytes.size()), nullptr);
    ASSERT_TRUE(geo);
    for (const FoundFile& f : first.app.found.files) {
        if (f.name == "_OOD.BIN")
            continue;
        const int64_t at = geo->cluster_pos(static_cast<uint32_t>(f.entry_cluster)) + f.entry_offset + 28;
        for (int k = 0; k < 4; ++k)
            bytes[static_cast<size_t>(at + k)] = '\xFF';
    }
    write_file(img, bytes);

    FatScanRun r;
    scan_image(r, img, "FAT32");
    ASSERT_EQ(r.app.found.found_count, 61);
    TempDir mount_point;
    ASSERT_EQ(run("mount -t tmpfs -o size=32m tmpfs " + q(mount_point.path())), 0);
    struct Unmount {
        const TempDir& at;
        ~Unmount() { run("umount " + q(at.path())); }
    } unmount{mount_point};

    int refused = 0;
    for (const FoundFile& f : r.app.found.files) {
        TestHost host;
        const auto target = mount_point / f.name;
        if (f.name == "_OOD.BIN") {
            EXPECT_EQ(recover_fat_file(r.app, host, f, target), FileOutcome::ok) << host.all();
            EXPECT_TRUE(read_file(target) == pattern_bytes(3000, 300));
            continue;
        }
        EXPECT_EQ(f.size, 0xFFFFFFFFll);
        EXPECT_EQ(recover_fat_file(r.app, host, f, target), FileOutcome::failed) << f.name;
        EXPECT_TRUE(host.logged("its size of 4294967295 bytes is more than the")) << host.all();
        EXPECT_TRUE(host.logged("; nothing was written")) << host.all();
        EXPECT_FALSE(std::filesystem::exists(target)) << f.name;
        ++refused;
    }
    EXPECT_EQ(refused, 60);
    std::string used;
    run("du -sk " + q(mount_point.path()) + " | cut -f1", &used);
    EXPECT_LE(std::stoi(used), 16) << used;
}

TEST_F(FatRecoverTest, ExistingTargetIsNeverReplaced)
{
    FatScanRun r;
    scan_image(r, vols->floppy, "FAT");
    const FoundFile* f = find(r.app, "Just over.bin");
    ASSERT_TRUE(f);
    TempDir out;
    write_file(out / "t", std::string(100000, 'x'));
    TestHost host;
    EXPECT_EQ(recover_fat_file(r.app, host, *f, out / "t"), FileOutcome::failed);
    EXPECT_TRUE(host.logged("File exists")) << host.all();
    EXPECT_EQ(read_file(out / "t"), std::string(100000, 'x'));
}

TEST_F(FatRecoverTest, ProgressAndStop)
{
    FatScanRun r;
    scan_image(r, vols->big12, "FAT");
    const FoundFile* f = find(r.app, "large one.bin");
    ASSERT_TRUE(f);
    TempDir out;
    {
        TestHost host;
        r.app.run.work_total = 400000;
        r.app.run.work_done = 0;
        ASSERT_EQ(recover_fat_file(r.app, host, *f, out / "whole"), FileOutcome::ok);
        EXPECT_EQ(r.app.run.work_done, 200000);
        // Set after the first cluster of 64 KiB: 65536 x 100 / 400000.
        EXPECT_EQ(host.progress, 16);
        EXPECT_EQ(host.events, 4);  // once a cluster
    }
    {
        TestHost host;
        r.app.run.work_total = 200000;
        r.app.run.work_done = 0;
        host.on_events = [&] {
            if (host.events == 2)
                r.app.stop.request_stop();
        };
        EXPECT_EQ(recover_fat_file(r.app, host, *f, out / "part"), FileOutcome::interrupted);
        EXPECT_TRUE(host.logged(" Process interrupted: " + (out / "part").string())) << host.all();
        EXPECT_FALSE(host.logged("Undeleted successfully"));
        // The cluster in hand is finished: two clusters are there.
        EXPECT_TRUE(read_file(out / "part") == vols->content["large one.bin"].substr(0, 2 * 65536));
        r.app.renew_stop();
    }
}

// ---- wipe ----

// Byte ranges in which two images differ.
std::vector<std::pair<size_t, size_t>> changed_ranges(const std::string& a, const std::string& b)
{
    std::vector<std::pair<size_t, size_t>> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i])
            continue;
        if (!r.empty() && r.back().second == i)
            r.back().second = i + 1;
        else
            r.push_back({i, i + 1});
    }
    return r;
}

// Whether the 32 bytes at pos carry the wipe pattern over an entry.
bool wiped_at(const std::string& img, size_t pos)
{
    if (static_cast<uint8_t>(img[pos]) != 0xE5 || img.substr(pos + 1, 10) != "ZZZZZZZZZZ")
        return false;
    for (size_t i : {20, 21, 26, 27, 28, 29, 30, 31})
        if (img[pos + i] != 0)
            return false;
    return true;
}

std::filesystem::path copy_image(const std::filesystem::path& img, const TempDir& dir)
{
    auto p = dir / img.filename().string();
    std::filesystem::copy_file(img, p);
    return p;
}

TEST_F(FatRecoverTest, WipeOfAnEightThreeEntryChangesThatEntryOnly)
{
    TempDir dir;
    auto img = copy_image(vols->floppy, dir);
    FatScanRun r;
    scan_image(r, img, "FAT");
    FoundFile* f = const_cast<FoundFile*>(find(r.app, "_ENK.DAT"));
    ASSERT_TRUE(f);
    const std::string before = read_file(img);
    TestHost host;
    ASSERT_EQ(wipe_fat_file(r.app, host, *f), FileOutcome::ok) << host.all();
    EXPECT_TRUE(host.logged(" Wiped successfully: _ENK.DAT"));
    const std::string after = read_file(img);
    const size_t entry = (1 + 2 * 9) * 512 + f->entry_offset;
    auto ranges = changed_ranges(before, after);
    ASSERT_FALSE(ranges.empty());
    EXPECT_GE(ranges.front().first, entry);
    EXPECT_LE(ranges.back().second, entry + 32);
    EXPECT_TRUE(wiped_at(after, entry));
    EXPECT_EQ(after.substr(entry + 11, 9), before.substr(entry + 11, 9));  // attributes and dates stay

    FatScanRun again;
    scan_image(again, img, "FAT");
    EXPECT_FALSE(find(again.app, "_ENK.DAT"));
    EXPECT_EQ(again.app.found.found_count, r.app.found.found_count - 1);
    // Wiping it a second time finds nothing of it to overwrite.
    TestHost host2;
    EXPECT_EQ(wipe_fat_file(r.app, host2, *f), FileOutcome::failed);
    EXPECT_TRUE(host2.logged("nothing was written")) << host2.all();
    EXPECT_TRUE(read_file(img) == after);
}

TEST_F(FatRecoverTest, WipeOfALongNameSetCrossesIntoTheNextCluster)
{
    TempDir dir;
    auto img = copy_image(vols->cross32, dir);
    FatScanRun r;
    scan_image(r, img, "FAT32");
    FoundFile* f = nullptr;
    for (FoundFile& x : r.app.found.files)
        if (x.entry_offset == 14 * 32)
            f = &x;
    ASSERT_TRUE(f) << "no set starts at entry 14";
    ASSERT_EQ(f->name.size(), 30u);
    const std::string before = read_file(img);
    TestHost host;
    ASSERT_EQ(wipe_fat_file(r.app, host, *f), FileOutcome::ok) << host.all();
    const std::string after = read_file(img);

    TestHost h;
    auto reader = open_fat_reader(h, "c", VolumeSource{img.string(), 0, 0}, 64);
    ASSERT_TRUE(reader) << h.all();
    auto geo = load_geometry(*reader, "FAT32", 0, nullptr);
    ASSERT_TRUE(geo);
    FatTable table(*geo, *reader, 1);
    const uint32_t next = next_cluster(table, static_cast<uint32_t>(f->entry_cluster), false);
    ASSERT_TRUE(geo->valid_cluster(next));
    const size_t a = geo->cluster_pos(static_cast<uint32_t>(f->entry_cluster));
    const size_t b = geo->cluster_pos(next);
    for (size_t pos : {a + 448, a + 480, b, b + 32})
        EXPECT_TRUE(wiped_at(after, pos)) << pos;
    for (auto [from, to] : changed_ranges(before, after)) {
        bool inside = false;
        for (size_t pos : {a + 448, a + 480, b, b + 32})
            inside = inside || (from >= pos && to <= pos + 32);
        EXPECT_TRUE(inside) << from << ".." << to;
    }
    FatScanRun again;
    scan_image(again, img, "FAT32");
    EXPECT_EQ(again.app.found.found_count, r.app.found.found_count - 1);
}

TEST_F(FatRecoverTest, WipeInTheFixedRootBeyondItsFirstBlock)
{
    TempDir dir;
    auto img = copy_image(vols->root16, dir);
    FatScanRun r;
    scan_image(r, img, "FAT");
    FoundFile* f = const_cast<FoundFile*>(find(r.app, "_511.TXT"));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->entry_offset, 511u * 32);
    const std::string before = read_file(img);
    TestHost host;
    ASSERT_EQ(wipe_fat_file(r.app, host, *f), FileOutcome::ok) << host.all();
    const std::string after = read_file(img);
    TestHost h;
    auto reader = open_fat_reader(h, "c", VolumeSource{img.string(), 0, 0}, 64);
    ASSERT_TRUE(reader) << h.all();
    auto geo = load_geometry(*reader, "FAT", 0, nullptr);
    ASSERT_TRUE(geo);
    const size_t entry = geo->root_pos() + 511 * 32;
    EXPECT_TRUE(wiped_at(after, entry));
    auto ranges = changed_ranges(before, after);
    ASSERT_FALSE(ranges.empty());
    EXPECT_GE(ranges.front().first, entry);
    EXPECT_LE(ranges.back().second, entry + 32);
    // The same place in the root's first block (F063's slot) is untouched.
    EXPECT_EQ(after.substr(geo->root_pos() + 511 * 32 % 2048, 32), before.substr(geo->root_pos() + 511 * 32 % 2048, 32));
}

TEST_F(FatRecoverTest, WipeRefusesAnEntryALiveFileHasTaken)
{
    TempDir dir;
    auto img = copy_image(vols->root16, dir);
    FatScanRun r;
    scan_image(r, img, "FAT");
    FoundFile* f = const_cast<FoundFile*>(find(r.app, "_063.TXT"));
    ASSERT_TRUE(f);
    // mtools gives the first free slot to the next file: F063's.
    put_file(img, "::/NEWCOMER.TXT", "new data");
    const std::string before = read_file(img);
    TestHost host;
    EXPECT_EQ(wipe_fat_file(r.app, host, *f), FileOutcome::failed);
    EXPECT_TRUE(host.logged("no longer holds this deleted file")) << host.all();
    EXPECT_FALSE(host.logged("Wiped successfully"));
    EXPECT_TRUE(read_file(img) == before);
}

TEST_F(FatRecoverTest, WipeRefusesAVolumeMountedReadWrite)
{
    if (!is_root() || !have_program("mkntfs") || !have_program("ntfs-3g") || !std::filesystem::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
    // Any volume the kernel has mounted read-write will do: an ntfs-3g mount
    // of an image file is one that works here without a FAT driver.
    TempDir dir;
    auto img = dir / "ntfs.img";
    auto mnt = dir / "mnt";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(run("truncate -s 8M " + q(img) + " && mkntfs -q -F -f " + q(img) + " >/dev/null 2>&1"), 0);
    if (run("ntfs-3g " + q(img) + " " + q(mnt) + " 2>&1") != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    const std::string before = read_file(img);
    const MountState mount = mount_state(VolumeSource{img.string(), 0, 0});
    ASSERT_TRUE(mount.mounted && mount.read_write);
    const std::string refusal = " Error: the volume is mounted read-write at " + mount.mount_point + ";";
    EngineState app(fat_drives(img, "FAT"));
    FoundFile f;
    f.fs_name = "FAT";
    f.name = "victim.txt";
    f.first_cluster = 3;
    f.size = 10;
    TestHost host;
    FileOutcome o = wipe_fat_file(app, host, f);
    run("umount " + q(mnt));
    EXPECT_EQ(o, FileOutcome::failed);
    EXPECT_TRUE(host.logged(refusal)) << host.all();
    EXPECT_FALSE(host.logged("Wiped successfully"));
    EXPECT_TRUE(read_file(img) == before);
}

TEST_F(FatRecoverTest, WipeOfAFileInADeletedFolderAndOfARunThatEndsWithTheFolder)
{
    TempDir dir;
    FatBuilder b(32, 4000, 1);
    // Folder at cluster 10, deleted in the root, its own entries left live.
    b.put_entry(b.root_pos(), "\xE5" "OLDDIR    ", 0x10, 10, 0);
    const int64_t d = b.cluster_pos(10);
    b.put_entry(d, ".          ", 0x10, 10, 0);
    b.put_entry(d + 32, "..         ", 0x10, 0, 0);
    b.put_entry(d + 64, "KEPT    TXT", 0x20, 20, 700);
    // A long-name run that fills the folder's cluster to its end.
    int64_t at = d + 96;
    while (at < d + 512)
        at = b.put_long_name(at, u"orphan", false);
    b.save(dir / "v.img");

    FatScanRun r;
    scan_image(r, dir / "v.img", "FAT32");
    ASSERT_EQ(r.app.found.found_count, 1) << r.host.all();
    FoundFile& kept = r.app.found.files[0];
    EXPECT_EQ(kept.name, "KEPT.TXT");
    EXPECT_EQ(kept.path, "C:\\_OLDDIR\\");

    // The orphan run as a record: nothing to stop at but the folder's end.
    FoundFile orphan = kept;
    orphan.entry_offset = 96;
    const std::string before = read_file(dir / "v.img");
    TestHost host;
    EXPECT_EQ(wipe_fat_file(r.app, host, orphan), FileOutcome::failed);
    EXPECT_TRUE(host.logged("reaches the end of the folder")) << host.all();
    EXPECT_TRUE(read_file(dir / "v.img") == before);

    // The kept file: its entry is not marked, but its folder's cluster is free.
    TestHost host2;
    ASSERT_EQ(wipe_fat_file(r.app, host2, kept), FileOutcome::ok) << host2.all();
    EXPECT_TRUE(wiped_at(read_file(dir / "v.img"), d + 64));

    // Had the folder's cluster been taken by a live file, the entry would be
    // that file's data now: no write.
    FatBuilder taken = b;
    taken.put_entry(d + 64, "KEPT    TXT", 0x20, 20, 700);
    taken.set_fat(10, 0x0FFFFFFF);
    taken.save(dir / "v.img");
    const std::string before2 = read_file(dir / "v.img");
    TestHost host3;
    EXPECT_EQ(wipe_fat_file(r.app, host3, kept), FileOutcome::failed);
    EXPECT_TRUE(read_file(dir / "v.img") == before2);
}

} // namespace
} // namespace fw::test
