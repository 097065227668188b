// Deleted FAT32 files whose entries lost the high word of their first
// cluster, as Windows leaves them: volumes made by mkfs.fat and mtools with
// more clusters than 16 bits reach, files placed above cluster 65,535, and
// the high word of their deleted entries patched to 0. The Sleuth Kit, on the
// image before the patch, gives each file's true first cluster and bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/fat/fat_engine.h"
#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using json = nlohmann::json;

std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

// One deleted file of a test volume and what The Sleuth Kit says of it.
struct Truth {
    uint64_t inode = 0;
    uint32_t first_cluster = 0;
    std::string bytes;   // icat on the image before the patch
};

struct Volume {
    std::filesystem::path img;        // as Windows would leave it
    std::filesystem::path unpatched;  // as mtools left it
    std::string fs;
    std::map<std::string, std::string> content;   // listed name -> bytes written
    std::map<std::string, Truth> truth;
};

struct Volumes {
    TempDir dir;
    Volume two, three, fat16;
};
Volumes* vols = nullptr;

uint32_t istat_first_cluster(const std::filesystem::path& img, uint64_t inode)
{
    return istat_clusters(img, inode).at(0);
}

// Learns the truth of every deleted file from The Sleuth Kit, then writes
// the patched copy: the high word of each named file's deleted 8.3 entry
// (found by the engine's own scan, whose record number is the entry's byte
// offset / 32) becomes 0.
void finish(Volume& v, const std::vector<std::string>& patch)
{
    for (const FlsFile& f : fls_deleted_files(v.unpatched)) {
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        Truth& t = v.truth[name];
        t.inode = f.inode;
        t.first_cluster = istat_first_cluster(v.unpatched, f.inode);
        t.bytes = icat(v.unpatched, f.inode);
    }
    std::filesystem::copy_file(v.unpatched, v.img);
    FatScanRun r;
    scan_image(r, v.unpatched, v.fs);
    std::fstream io(v.img, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::string& name : patch) {
        const FoundFile* found = nullptr;
        for (const FoundFile& f : r.app.found.files)
            if (f.name == name)
                found = &f;
        if (!found || found->first_cluster != v.truth.at(name).first_cluster)
            throw std::runtime_error("the unpatched scan does not agree with istat on " + name);
        io.seekp(static_cast<std::streamoff>(found->record_no * 32 + 20));
        io.write("\0\0", 2);
    }
    if (!io.flush())
        throw std::runtime_error("patching failed");
}

void build_volumes()
{
    vols = new Volumes;
    Volumes& all = *vols;
    auto put = [](Volume& v, const std::string& dest, size_t size, uint32_t seed) {
        std::string bytes = pattern_bytes(size, seed);
        put_file(v.unpatched, dest, bytes);
        v.content[dest.substr(dest.rfind('/') + 1)] = bytes;
    };

    // About 80,000 clusters of 512 bytes: two candidates for a first cluster
    // above 65,535. A live file fills the low clusters, so the nearer
    // candidate to the root lies inside it and is not free.
    Volume& two = all.two;
    two.fs = "FAT32";
    two.unpatched = all.dir / "two-orig.img";
    two.img = all.dir / "two.img";
    make_fat_image(two.unpatched, 32, 40 * 1024, 1, "-S 512");
    put(two, "::/filler.bin", 66000 * 512, 1);
    put(two, "::/two cands.bin", 5000, 2);
    mtools("mdel -i " + q(two.unpatched) + " '::/two cands.bin'");
    finish(two, {"two cands.bin"});

    // About 146,000 clusters: three candidates. The first live file fills
    // clusters up to about 66,000 and a second file those up to about
    // 131,600; a folder and a small file in it come after them, and a file
    // in the root after those. The second file is then moved into the folder
    // (its clusters stay where they are) and deleted, so the middle
    // candidates are free, and the highest candidate of the moved file,
    // nearer its folder, is free but has too few free clusters after it.
    Volume& three = all.three;
    three.fs = "FAT32";
    three.unpatched = all.dir / "three-orig.img";
    three.img = all.dir / "three.img";
    make_fat_image(three.unpatched, 32, 72 * 1024, 1, "-S 512");
    put(three, "::/filler one.bin", 66000 * 512, 3);
    put(three, "::/filler two.bin", 65600 * 512, 4);
    mtools("mmd -i " + q(three.unpatched) + " '::/deep folder'");
    put(three, "::/deep folder/three cands.bin", 7000, 5);
    put(three, "::/kept high.bin", 3000, 6);
    mtools("mmove -i " + q(three.unpatched) + " '::/filler two.bin' '::/deep folder/moved filler.bin'");
    three.content["moved filler.bin"] = three.content["filler two.bin"];
    mtools("mdel -i " + q(three.unpatched) +
           " '::/deep folder/moved filler.bin' '::/deep folder/three cands.bin' '::/kept high.bin'");
    // "kept high.bin" keeps its high word.
    finish(three, {"moved filler.bin", "three cands.bin"});

    // FAT16: the entry's cluster is all there is.
    Volume& f16 = all.fat16;
    f16.fs = "FAT";
    f16.unpatched = all.dir / "f16-orig.img";
    f16.img = all.dir / "f16.img";
    make_fat_image(f16.unpatched, 16, 16 * 1024, 1, "-S 512");
    put(f16, "::/sixteen bit.bin", 20000 * 512, 7);
    put(f16, "::/small sixteen.bin", 3000, 8);
    mtools("mdel -i " + q(f16.unpatched) + " '::/small sixteen.bin'");
    finish(f16, {});
}

class FatHighWordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!vols && have_fat_tools() && have_program("mmove") && have_program("istat") && have_program("fsstat"))
            build_volumes();
    }
    void SetUp() override
    {
        if (!vols)
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    }
};

TEST_F(FatHighWordTest, FileIsListedGradedAndRecoveredFromItsTrueFirstCluster)
{
    struct Case {
        const char* what;
        Volume* vol;
        const char* name;
        uint32_t above;   // the true first cluster lies above this
    } cases[] = {
        // The candidate nearer the root is inside the live filler; the
        // farther one is free.
        {"two candidates", &vols->two, "two cands.bin", 65535},
        // Two candidates are free; the one nearer the file's folder wins.
        {"three candidates", &vols->three, "three cands.bin", 131071},
        // A large file: the candidate nearest its folder is free, but too
        // few free clusters follow it.
        {"three candidates, large file", &vols->three, "moved filler.bin", 65535},
        // Its high word is intact: taken as it stands, although the rule
        // for a cleared one would choose the free candidate nearer the root.
        {"high word not cleared", &vols->three, "kept high.bin", 131071},
        {"FAT16", &vols->fat16, "small sixteen.bin", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Truth& t = c.vol->truth.at(c.name);
        ASSERT_GT(t.first_cluster, c.above);
        ASSERT_TRUE(same_bytes(t.bytes, c.vol->content.at(c.name)));
        FatScanRun r;
        scan_image(r, c.vol->img, c.vol->fs);
        const FoundFile* f = find(r.app, c.name);
        ASSERT_TRUE(f) << r.host.all();
        EXPECT_EQ(f->first_cluster, t.first_cluster);
        EXPECT_EQ(f->grade, 100);
        TempDir out;
        TestHost host;
        ASSERT_EQ(recover_fat_file(r.app, host, *f, out / "r"), FileOutcome::ok) << host.all();
        EXPECT_TRUE(same_bytes(read_file(out / "r"), t.bytes));
    }
}

TEST_F(FatHighWordTest, CommandLineListsAndRecoversTheChosenCluster)
{
    const Volume& v = vols->two;
    const Truth& t = v.truth.at("two cands.bin");
    CliResult list = run_cli({"list", "--json", v.img.string()});
    ASSERT_EQ(list.code, 0) << list.err;
    const json doc = json::parse(list.out);
    const json* entry = nullptr;
    for (const json& f : doc["files"])
        if (f["name"] == "two cands.bin")
            entry = &f;
    ASSERT_TRUE(entry) << list.out;
    EXPECT_EQ((*entry)["first_cluster"], t.first_cluster);
    EXPECT_EQ((*entry)["grade"], 100);

    TempDir out;
    CliResult rec = run_cli({"recover", "--out", out.path().string(), "--id", (*entry)["id"].get<std::string>(),
                             v.img.string()});
    ASSERT_EQ(rec.code, 0) << rec.err << rec.out;
    std::string got;
    for (const auto& p : std::filesystem::recursive_directory_iterator(out.path()))
        if (p.is_regular_file() && p.path().filename() == "two cands.bin")
            got = read_file(p.path());
    EXPECT_TRUE(same_bytes(got, t.bytes));
}

TEST_F(FatHighWordTest, WipeFindsTheEntryWhoseHighWordWasCleared)
{
    TempDir dir;
    const auto img = dir / "two.img";
    std::filesystem::copy_file(vols->two.img, img);
    FatScanRun r;
    scan_image(r, img, "FAT32");
    const FoundFile* f = find(r.app, "two cands.bin");
    ASSERT_TRUE(f);
    ASSERT_NE(f->first_cluster, vols->two.truth.at("two cands.bin").first_cluster & 0xFFFF);
    TestHost host;
    EXPECT_EQ(wipe_fat_file(r.app, host, *f), FileOutcome::ok) << host.all();
    FatScanRun after;
    scan_image(after, img, "FAT32");
    EXPECT_FALSE(find(after.app, "two cands.bin"));
}

} // namespace
} // namespace fw::test
