// What is left of deleted and lost FAT folders: folders deleted whole, whose
// later clusters the walk follows into free space; folders whose first
// cluster was taken by a new file; cards formatted again, where every old
// folder block is still there but nothing reaches it. Real volumes from
// mkfs.fat and mtools, The Sleuth Kit on the volumes before the damage as
// the oracle for clusters, and byte-built blocks for what the recognition of
// entry blocks must refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "engine/fat/fat_engine.h"
#include "engine/fat/fat_entry_block.h"
#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

struct Volume {
    std::filesystem::path img;
    std::string fs;
    // Every file written, by its path "a/b/name", and its bytes.
    std::map<std::string, std::string> content;
    // First cluster of each top-level folder, and all clusters of some
    // folders, from istat before the damage.
    std::map<std::string, std::vector<uint32_t>> folder_clusters;
};

struct Volumes {
    TempDir dir;
    Volume quick32, quick16, tree, reused, clean;
};
Volumes* vols = nullptr;

void put(Volume& v, const std::string& path, size_t size, uint32_t seed)
{
    std::string bytes = pattern_bytes(size, seed);
    put_file(v.img, "::/" + path, bytes);
    v.content[path] = bytes;
}

void learn_folders(Volume& v, const std::vector<std::string>& folders)
{
    for (const std::string& f : folders)
        v.folder_clusters[f] = istat_clusters(v.img, fls_inode(v.img, f));
}

// A card of photos and documents in folders, formatted again in place: a
// new allocation table and root folder, the old data area as it was.
void build_quick(Volume& v, int bits, int kib)
{
    make_fat_image(v.img, bits, kib, 1, "-S 512");
    for (const char* d : {"Photos", "Photos/Holiday 2025", "Documents"})
        mtools("mmd -i " + q(v.img) + " " + sh_quote(std::string("::/") + d));
    for (uint32_t i = 0; i < 24; ++i) {
        const char* folder = i % 3 == 0 ? "Photos" : i % 3 == 1 ? "Photos/Holiday 2025" : "Documents";
        std::string name = i % 3 == 2 ? "Report number " + std::to_string(i) + ".docx"
                                      : "Strand und Meer " + std::to_string(i) + ".jpg";
        if (i == 4)
            name = "Überraschung am Meer.jpg";
        put(v, std::string(folder) + "/" + name, 200 + i * 997, 100 + i);
    }
    learn_folders(v, {"Photos", "Photos/Holiday 2025", "Documents"});
    std::string out;
    const std::string cmd = "mkfs.fat -F " + std::to_string(bits) + " -s 1 -S 512 " + q(v.img) + " 2>&1";
    if (run(cmd, &out) != 0)
        throw std::runtime_error("mkfs.fat over the volume failed: " + out);
}

void build_volumes()
{
    vols = new Volumes;
    Volumes& all = *vols;

    all.quick32.fs = "FAT32";
    all.quick32.img = all.dir / "quick32.img";
    build_quick(all.quick32, 32, 40 * 1024);
    all.quick16.fs = "FAT";
    all.quick16.img = all.dir / "quick16.img";
    build_quick(all.quick16, 16, 16 * 1024);

    // A folder of forty long names takes several clusters, each taken when
    // the one before was full, after the data of the files written since;
    // a subfolder right after it. Then the whole tree is deleted.
    Volume& t = all.tree;
    t.fs = "FAT32";
    t.img = all.dir / "tree.img";
    make_fat_image(t.img, 32, 40 * 1024, 1, "-S 512");
    mtools("mmd -i " + q(t.img) + " '::/Big folder' '::/Big folder/Inner'");
    for (uint32_t i = 1; i <= 40; ++i)
        put(t, "Big folder/a rather long file name number " + std::to_string(i) + ".bin", 1000 + i * 50, i);
    for (uint32_t i = 1; i <= 3; ++i)
        put(t, "Big folder/Inner/inner file " + std::to_string(i) + ".txt", 2000, 50 + i);
    learn_folders(t, {"Big folder", "Big folder/Inner"});
    mtools("mdeltree -i " + q(t.img) + " '::/Big folder'");

    // The same, and then a new file takes the lowest free clusters: the
    // folder's first cluster and its subfolder's. FSInfo's next-free hint
    // is set back to cluster 2 so that the allocation starts there.
    Volume& r = all.reused;
    r = t;
    r.img = all.dir / "reused.img";
    std::filesystem::copy_file(t.img, r.img);
    {
        std::fstream io(r.img, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(512 + 0x1EC);
        io.write("\x02\0\0\0", 4);
        if (!io.flush())
            throw std::runtime_error("FSInfo patch failed");
    }
    put_file(r.img, "::/NEWFILE.BIN", pattern_bytes(1500, 999));

    // Nothing deleted: live folders and files whose bytes are text, random
    // and a picture's start; the rest of the volume is free and zero.
    Volume& c = all.clean;
    c.fs = "FAT32";
    c.img = all.dir / "clean.img";
    make_fat_image(c.img, 32, 40 * 1024, 1, "-S 512");
    mtools("mmd -i " + q(c.img) + " '::/Letters' '::/Pictures'");
    std::string text;
    while (text.size() < 9000)
        text += "Dear friend, the weather at the coast was fine; 12 photos attached. ";
    put_file(c.img, "::/Letters/the letter to my friend.txt", text);
    put_file(c.img, "::/Pictures/random.bin", pattern_bytes(7000, 5));
    put_file(c.img, "::/Pictures/photo.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + pattern_bytes(5000, 6));
}

class FatDeepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!vols && have_fat_tools() && have_program("istat") && have_program("fsstat"))
            build_volumes();
    }
    void SetUp() override
    {
        if (!vols)
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    }
};

// A scan of the volume, deep or not: each found file by "path/name" with
// the path as fls writes it.
std::map<std::string, FoundFile> scan(const Volume& v, bool deep)
{
    FatScanRun r;
    r.app.run.deep_search = deep;
    scan_image(r, v.img, v.fs);
    EXPECT_EQ(r.result, 1);
    std::map<std::string, FoundFile> out;
    for (const FoundFile& f : r.app.found.files)
        EXPECT_TRUE(out.emplace(fls_style_path(f), f).second) << "listed twice: " << fls_style_path(f);
    return out;
}

// The folder a file written at "a/b/name" is listed in on a formatted card:
// the top-level folder's name is gone with the old root folder, so it is
// named by its first cluster; the names below it come from its entries.
std::string expected_quick_path(const Volume& v, const std::string& written)
{
    const std::string top = written.substr(0, written.find('/'));
    return "Deleted " + std::to_string(v.folder_clusters.at(top).at(0)) + written.substr(top.size());
}

TEST_F(FatDeepTest, CardFormattedAgainGivesBackEveryFileWithItsFolders)
{
    for (const Volume* v : {&vols->quick32, &vols->quick16}) {
        SCOPED_TRACE(v->img.filename().string());
        EXPECT_TRUE(scan(*v, false).empty()) << "without deep search nothing reaches the old folders";

        const auto found = scan(*v, true);
        std::set<std::string> want;
        for (const auto& [path, bytes] : v->content)
            want.insert(expected_quick_path(*v, path));
        std::set<std::string> got;
        for (const auto& [path, f] : found) {
            got.insert(path);
            EXPECT_EQ(f.grade, 100) << path << ": nothing was written after the format";
        }
        EXPECT_EQ(got, want);

        // Recovered through the command-line program, byte for byte, into
        // the same folders.
        TempDir out;
        CliResult rc = run_cli({"recover", "-q", "--deep", "--all", "--keep-folders", "--out", out.path().string(),
                                v->img.string()});
        ASSERT_EQ(rc.code, 0) << rc.err;
        for (const auto& [path, bytes] : v->content)
            EXPECT_TRUE(same_bytes(read_file(out / expected_quick_path(*v, path)), bytes)) << path;
    }
}

TEST_F(FatDeepTest, CardFormattedAgainListsAtLeastWhatTheSleuthKitFinds)
{
    // The Sleuth Kit lists the same files under $OrphanFiles, without their
    // folders; every one of them is on the deep list.
    for (const Volume* v : {&vols->quick32, &vols->quick16}) {
        SCOPED_TRACE(v->img.filename().string());
        std::string out;
        ASSERT_EQ(run("fls -r -d -p " + q(v->img) + " 2>/dev/null | grep -c '^r/r.*OrphanFiles/'", &out), 0);
        const auto found = scan(*v, true);
        EXPECT_GE(static_cast<int>(found.size()), std::stoi(out));
        EXPECT_EQ(found.size(), v->content.size());
    }
}

TEST_F(FatDeepTest, DeletedTreeIsFollowedThroughTheClustersItGrewInto)
{
    const Volume& t = vols->tree;
    // The folder's first cluster alone holds only its first entries.
    const auto shallow = scan(t, false);
    const auto& big = t.folder_clusters.at("Big folder");
    ASSERT_GT(big.size(), 3u) << "the folder must span several clusters for this test";
    EXPECT_LT(shallow.size(), t.content.size());
    for (const auto& [path, f] : shallow)
        EXPECT_TRUE(t.content.count(path)) << "listed in the wrong folder: " << path;

    // Deep search finds each later cluster among the free ones and carries
    // the folder on into it: every file in its own folder, byte-exact.
    TempDir out;
    CliResult rc = run_cli({"recover", "-q", "--deep", "--all", "--keep-folders", "--out", out.path().string(),
                            t.img.string()});
    ASSERT_EQ(rc.code, 0) << rc.err;
    for (const auto& [path, bytes] : t.content)
        EXPECT_TRUE(same_bytes(read_file(out / path), bytes)) << path;
    std::set<std::string> listed;
    for (const auto& [path, f] : scan(t, true))
        listed.insert(path);
    std::set<std::string> written;
    for (const auto& [path, bytes] : t.content)
        written.insert(path);
    EXPECT_EQ(listed, written);
}

TEST_F(FatDeepTest, FolderWhoseFirstClusterWasReusedKeepsItsLaterFiles)
{
    const Volume& r = vols->reused;
    const auto& big = r.folder_clusters.at("Big folder");
    EXPECT_TRUE(scan(r, false).empty());

    // The new file took the folder's first cluster and the subfolder's: the
    // files named in the folder's later clusters are found under a folder
    // named by the first of those clusters, with their data intact.
    const auto found = scan(r, true);
    ASSERT_FALSE(found.empty());
    const std::string folder = "Deleted " + std::to_string(big.at(1)) + "/";
    for (const auto& [path, f] : found) {
        ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
        const std::string written = "Big folder/" + path.substr(folder.size());
        ASSERT_TRUE(r.content.count(written)) << path;
        EXPECT_EQ(f.size, static_cast<int64_t>(r.content.at(written).size())) << path;
        EXPECT_EQ(f.grade, 100) << path;
    }
    // Every entry past the first cluster: 40 files less those in it.
    EXPECT_EQ(found.size(), 40 - (scan(vols->tree, false).size() - 3));
}

TEST_F(FatDeepTest, FileFoundByDeepSearchIsWipedByItsIdWithDeep)
{
    TempDir dir;
    const auto img = dir / "card.img";
    std::filesystem::copy_file(vols->quick32.img, img);
    const auto before = scan(vols->quick32, true);
    const FoundFile& victim = before.begin()->second;
    const std::string id = "c:" + std::to_string(victim.record_no);

    // Without --deep the plain scan does not reach it, and says what to do.
    CliResult plain = run_cli({"wipe", "-q", "--yes", "--id", id, img.string()});
    EXPECT_EQ(plain.code, 2);
    EXPECT_NE(plain.err.find("needs --deep"), std::string::npos) << plain.err;

    CliResult deep = run_cli({"wipe", "-q", "--deep", "--yes", "--id", id, img.string()});
    ASSERT_EQ(deep.code, 0) << deep.err;
    Volume after = vols->quick32;
    after.img = img;
    const auto found = scan(after, true);
    EXPECT_EQ(found.size(), before.size() - 1);
    EXPECT_EQ(found.count(before.begin()->first), 0u);
}

TEST_F(FatDeepTest, VolumeWithNothingDeletedListsNothing)
{
    EXPECT_TRUE(scan(vols->clean, true).empty());
}

// ---- recognising entry blocks ----

// The first cluster of a live folder of the clean volume, as bytes, with
// the geometry of that volume.
struct RealBlock {
    std::string bytes;
    uint32_t cluster = 0;
    FatGeometry geo;
};

RealBlock real_block_at(const Volume& v, uint32_t cluster)
{
    RealBlock b;
    b.cluster = cluster;
    const std::string img = read_file(v.img);
    std::string why;
    auto geo = make_geometry({reinterpret_cast<const uint8_t*>(img.data()), 512}, v.fs,
                             static_cast<int64_t>(img.size()), &why);
    if (!geo)
        throw std::runtime_error(why);
    b.geo = *geo;
    b.bytes = img.substr(static_cast<size_t>(b.geo.cluster_pos(b.cluster)), b.geo.cluster_bytes);
    return b;
}

RealBlock real_block(const Volume& v, const std::string& folder)
{
    return real_block_at(v, istat_clusters(v.img, fls_inode(v.img, folder)).at(0));
}

EntryBlock classify(const std::string& bytes, uint32_t cluster, const FatGeometry& geo)
{
    return classify_entry_block({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, cluster, geo);
}

TEST_F(FatDeepTest, RealFolderBlockIsRecognisedAndItsDamageIsNot)
{
    const RealBlock b = real_block(vols->clean, "Letters");
    {
        const EntryBlock e = classify(b.bytes, b.cluster, b.geo);
        EXPECT_EQ(e.kind, EntryBlock::Kind::folder_start);
        EXPECT_EQ(e.parent_cluster, 0u);   // ".." of a folder in the root
        EXPECT_TRUE(e.ends);
    }
    // The same entries without "." and "..": a later block of a folder.
    {
        std::string later = b.bytes.substr(64) + std::string(64, '\0');
        EXPECT_EQ(classify(later, b.cluster + 7, b.geo).kind, EntryBlock::Kind::continuation);
    }

    // Entries 2.. hold the long name of "the letter to my friend.txt", its
    // last piece first; its 8.3 entry follows them.
    size_t sfn = 2;
    while (static_cast<uint8_t>(b.bytes[sfn * 32 + 11]) == 0x0F)
        ++sfn;
    ASSERT_EQ(sfn, 5u);
    const size_t lfn = 2 * 32, s83 = sfn * 32;
    auto set = [](size_t at, std::string bytes) {
        return [at, bytes](std::string& blk) { blk.replace(at, bytes.size(), bytes); };
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        uint32_t cluster_delta = 0;
    } cases[] = {
        {"\".\" names another cluster", [](std::string&) {}, 1},
        {"a lower-case 8.3 name", set(s83 + 1, "e")},
        {"a reserved attribute bit", set(s83 + 11, "\x60")},
        {"a case flag outside the two", set(s83 + 12, "\x01")},
        {"tenths of a second past 199", set(s83 + 13, "\xC8")},
        {"a write date in month 13", set(s83 + 24, std::string("\xA1\x5D", 2))},
        {"a write time at 24 o'clock", set(s83 + 22, std::string("\x00\xC0", 2))},
        {"a first cluster past the volume", set(s83 + 20, std::string("\xFF\x7F", 2))},
        {"a size larger than the volume", set(s83 + 28, std::string("\xFF\xFF\xFF\x7F", 4))},
        {"a long name whose checksum is not its entry's", [&](std::string& blk) { blk[lfn + 13] ^= 0x5A; }},
        {"long-name pieces out of order", [&](std::string& blk) { std::swap_ranges(&blk[lfn + 32], &blk[lfn + 64], &blk[lfn + 64]); }},
        {"a long-name entry with a first cluster", set(lfn + 26, "\x01")},
        {"a long-name character below 0x20", set(lfn + 32 + 1, std::string("\x07\x00", 2))},
        {"bytes after the end mark", set(b.bytes.size() - 1, "\x01")},
        {"\"..\" past the second slot", set(s83, std::string("..         \x10", 12))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = b.bytes;
        c.damage(bad);
        EXPECT_EQ(classify(bad, b.cluster + c.cluster_delta, b.geo).kind, EntryBlock::Kind::none);
    }
}

TEST_F(FatDeepTest, FileDataIsNeverTakenForEntries)
{
    const RealBlock b = real_block(vols->clean, "Letters");
    const size_t n = b.geo.cluster_bytes;
    std::string text;
    while (text.size() < n)
        text += "THE QUICK BROWN FOX 1234567 JUMPS OVER THE LAZY DOG, 20 TIMES. ";
    std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13) + pattern_bytes(n, 7);
    const std::string data[] = {std::string(n, '\0'), pattern_bytes(n, 1), text.substr(0, n), jpeg.substr(0, n),
                                std::string(n, ' '), std::string(n, '\xE5')};
    for (const std::string& d : data)
        EXPECT_EQ(classify(d, b.cluster, b.geo).kind, EntryBlock::Kind::none) << d.substr(0, 16);
}

// A deleted folder above cluster 65,535 whose entry lost the high word of
// its first cluster, as Windows leaves it: the free candidate whose cluster
// begins with a "." naming it is the folder, and its files are found
// without deep search.
TEST_F(FatDeepTest, DeletedFolderWhoseEntryLostItsHighWordIsFound)
{
    TempDir dir;
    Volume v;
    v.fs = "FAT32";
    v.img = dir / "high.img";
    // A live folder takes the cluster the cleared entry now points to:
    // 100 clusters of filler, the live folder, 65,535 more clusters of
    // filler, then the folder to delete, 65,536 clusters above the live one.
    make_fat_image(v.img, 32, 40 * 1024, 1, "-S 512");
    put_file(v.img, "::/filler low.bin", pattern_bytes(100 * 512, 1));
    mtools("mmd -i " + q(v.img) + " '::/Low live'");
    put_file(v.img, "::/filler high.bin", pattern_bytes(65535 * 512, 4));
    mtools("mmd -i " + q(v.img) + " '::/High folder'");
    put(v, "High folder/first file.txt", 3000, 2);
    put(v, "High folder/second file.txt", 5000, 3);
    put_file(v.img, "::/Low live/kept.txt", pattern_bytes(700, 5));
    put(v, "Low live/gone for good.txt", 900, 6);
    const uint32_t folder = istat_clusters(v.img, fls_inode(v.img, "High folder")).at(0);
    const uint32_t live = istat_clusters(v.img, fls_inode(v.img, "Low live")).at(0);
    ASSERT_GT(folder, 65535u);
    ASSERT_EQ(folder - 65536, live) << "mtools placed the folders elsewhere than this test needs";
    mtools("mdeltree -i " + q(v.img) + " '::/High folder'");
    mtools("mdel -i " + q(v.img) + " '::/Low live/gone for good.txt'");

    // Clear the high word of the deleted folder's 8.3 entry in the root.
    const RealBlock root = real_block_at(v, 2);
    size_t patched = 0;
    std::string img = read_file(v.img);
    for (size_t at = 0; at + 32 <= root.bytes.size(); at += 32) {
        const auto* e = reinterpret_cast<const uint8_t*>(root.bytes.data() + at);
        if (e[0] == 0xE5 && e[11] == 0x10) {
            const size_t pos = static_cast<size_t>(root.geo.cluster_pos(2)) + at;
            img[pos + 20] = img[pos + 21] = 0;
            ++patched;
        }
    }
    ASSERT_EQ(patched, 1u);
    write_file(v.img, img);

    const auto found = scan(v, false);
    std::set<std::string> listed;
    for (const auto& [path, f] : found)
        listed.insert(path);
    // The live folder is no candidate: its cluster is in use. Its own
    // deleted file stays in it, its live one is not listed.
    EXPECT_EQ(listed, (std::set<std::string>{"High folder/first file.txt", "High folder/second file.txt",
                                             "Low live/gone for good.txt"}));
    TempDir out;
    CliResult rc = run_cli({"recover", "-q", "--all", "--keep-folders", "--out", out.path().string(), v.img.string()});
    ASSERT_EQ(rc.code, 0) << rc.err;
    for (const auto& [path, bytes] : v.content)
        EXPECT_TRUE(same_bytes(read_file(out / path), bytes)) << path;
}

// A deleted folder of a byte-built volume whose second cluster is the next
// free one after its first: what the walk takes from it without deep search.
TEST(FatDeepBuilt, DeletedFolderGoesOnIntoTheNextFreeClusterOnlyWhileItHoldsEntries)
{
    struct Case {
        const char* what;
        std::string second;   // what cluster 11 holds; empty: a block of entries
        size_t want;
    } cases[] = {
        {"a block of entries", "", 30},
        {"random bytes", pattern_bytes(512, 3), 14},
        {"another folder's first cluster", ".", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatBuilder b(32, 4000, 1);
        auto slot = [&](uint32_t cluster, int i) { return b.cluster_pos(cluster) + i * 32; };
        b.put_entry(slot(2, 0), "\xE5OLDER     ", 0x10, 10, 0);
        b.put_entry(slot(10, 0), ".          ", 0x10, 10, 0);
        b.put_entry(slot(10, 1), "..         ", 0x10, 0, 0);
        for (int i = 2; i < 16; ++i)
            b.put_entry(slot(10, i), "FIRST" + std::string(1, char('A' + i)) + "  TXT", 0x20, 100 + i, 10);
        if (c.second.empty()) {
            for (int i = 0; i < 16; ++i)
                b.put_entry(slot(11, i), "NEXT" + std::string(1, char('A' + i)) + "   TXT", 0x20, 200 + i, 10);
        } else if (c.second == ".") {
            b.put_entry(slot(11, 0), ".          ", 0x10, 11, 0);
            b.put_entry(slot(11, 1), "..         ", 0x10, 0, 0);
            for (int i = 2; i < 16; ++i)
                b.put_entry(slot(11, i), "OTHER" + std::string(1, char('A' + i)) + "  TXT", 0x20, 300 + i, 10);
        } else {
            b.put_bytes(b.cluster_pos(11), c.second);
        }
        // The folder's files in its first cluster, and after a free cluster
        // of zeros, one more block that is no longer the folder's.
        for (int i = 0; i < 16; ++i)
            b.put_entry(slot(13, i), "AFTER" + std::string(1, char('A' + i)) + "  TXT", 0x20, 400 + i, 10);
        TempDir dir;
        b.save(dir / "v.img");
        FatScanRun r;
        scan_image(r, dir / "v.img", b.fs_name());
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(static_cast<size_t>(r.app.found.found_count), c.want);
        for (const FoundFile& f : r.app.found.files) {
            EXPECT_EQ(f.path.str(), "C:\\_OLDER\\") << f.name;
            EXPECT_TRUE(f.name.rfind("FIRST", 0) == 0 || f.name.rfind("NEXT", 0) == 0) << f.name;
        }
    }
}

} // namespace
} // namespace fw::test
