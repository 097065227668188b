// Live folders whose chain the first allocation table breaks (a free entry, a
// link outside the data region, a loop): the second table gives the chain
// when its own is whole, and each such folder gets one log line. Byte-built
// volumes hold damage no tool writes; a volume made by mkfs.fat and mtools,
// its first table patched, shows the same on real layouts, with The Sleuth
// Kit's view of the unpatched volume as the list to match.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/fat/fat_engine.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

std::multiset<std::string> listed(const EngineState& app)
{
    std::multiset<std::string> s;
    for (const FoundFile& f : app.found.files)
        s.insert(f.path.str() + f.name);
    return s;
}

int lines_with(const TestHost& host, const std::string& text)
{
    int n = 0;
    for (const auto& l : host.lines)
        n += l.msg.find(text) != std::string::npos;
    return n;
}

// A live folder DOCS of three clusters, 10, 11 and 12, in the root. Each
// cluster holds deleted files; the second holds a live folder INNER (cluster
// 20) with a deleted file in it, the third a deleted folder OLD (cluster 21)
// with a live file in it. Both tables give DOCS the chain 10, 11, 12.
struct Docs {
    explicit Docs(int bits)
        : b(bits, bits == 32 ? 4000 : bits == 16 ? 8400 : 2880, 1, bits == 12 ? 224 : 64, 0, 2)
    {
        const uint32_t end = bits == 32 ? 0x0FFFFFFF : bits == 16 ? 0xFFFF : 0xFFF;
        const uint32_t root_parent = 0;
        put_root("DOCS       ", 0x10, 10, 0);
        put_root("\xE5OOTFILETXT", 0x20, 300, 100);
        b.set_fat(10, 11);
        b.set_fat(11, 12);
        b.set_fat(12, end);
        b.put_entry(slot(10, 0), ".          ", 0x10, 10, 0);
        b.put_entry(slot(10, 1), "..         ", 0x10, root_parent, 0);
        for (int i = 2; i < 16; i += 2) {
            put_file(10, i, "LIVE", false);
            put_file(10, i + 1, "GONE", true);
        }
        for (int i = 0; i < 15; ++i)
            put_file(11, i, "MID", true);
        b.put_entry(slot(11, 15), "INNER      ", 0x10, 20, 0);
        b.put_entry(slot(12, 0), "\xE5LD        ", 0x10, 21, 0);
        for (int i = 1; i < 5; ++i)
            put_file(12, i, "LAST", true);
        b.set_fat(20, end);
        b.put_entry(slot(20, 0), ".          ", 0x10, 20, 0);
        b.put_entry(slot(20, 1), "..         ", 0x10, 10, 0);
        b.put_entry(slot(20, 2), "\xE5NNERDELTXT", 0x20, 400, 100);
        b.put_entry(slot(21, 0), ".          ", 0x10, 21, 0);
        b.put_entry(slot(21, 1), "..         ", 0x10, 10, 0);
        b.put_entry(slot(21, 2), "KEPT    TXT", 0x20, 401, 100);
    }

    int64_t slot(uint32_t cluster, int index) const { return b.cluster_pos(cluster) + index * 32; }
    void put_root(const std::string& name11, uint8_t attr, uint32_t first, uint32_t size)
    {
        b.put_entry(b.root_pos() + 32 * root_used++, name11, attr, first, size);
    }
    // A file at slot `index` of `cluster`, named after both; deleted ones are
    // listed by the scan, each with its own first cluster.
    void put_file(uint32_t cluster, int index, const std::string& stem, bool deleted)
    {
        std::string n = stem + std::to_string(cluster) + char('A' + index);
        n.resize(8, ' ');
        if (deleted)
            n[0] = '\xE5';
        b.put_entry(slot(cluster, index), n + "TXT", 0x20, 500 + cluster * 16 + static_cast<uint32_t>(index), 100);
        if (deleted) {
            std::string shown = stem + std::to_string(cluster) + char('A' + index);
            shown[0] = '_';
            by_cluster[cluster].insert("C:\\DOCS\\" + shown + ".TXT");
        }
    }
    // What a scan lists when DOCS is read through the given clusters.
    std::multiset<std::string> expected(std::initializer_list<uint32_t> clusters) const
    {
        std::multiset<std::string> s{"C:\\_OOTFILE.TXT"};
        for (uint32_t c : clusters) {
            const auto& names = by_cluster.at(c);
            s.insert(names.begin(), names.end());
            if (c == 11)
                s.insert("C:\\DOCS\\INNER\\_NNERDEL.TXT");
            if (c == 12)
                s.insert("C:\\DOCS\\_LD\\KEPT.TXT");
        }
        return s;
    }

    FatBuilder b;
    int root_used = 0;
    std::map<uint32_t, std::set<std::string>> by_cluster;
};

struct Scanned {
    TempDir dir;
    FatScanRun run;
};

void scan_built(Scanned& s, const FatBuilder& b)
{
    const auto img = s.dir / "v.img";
    b.save(img);
    scan_image(s.run, img, b.fs_name());
}

TEST(FatTables, BrokenFirstTableChainIsTakenFromTheSecond)
{
    struct Link {
        uint32_t copy, cluster, value;
    };
    struct Case {
        const char* what;
        int bits;
        std::vector<Link> damage;
        std::initializer_list<uint32_t> read;   // the clusters of DOCS that are read
        const char* log;                        // the one line about DOCS; empty: none
    } cases[] = {
        {"whole chain free in the first table", 32, {{0, 10, 0}, {0, 11, 0}, {0, 12, 0}}, {10, 11, 12},
         "the chain of folder C:\\DOCS\\ meets a free cluster after cluster 10 in the first allocation table; "
         "the second one gives a whole chain of 3 clusters, which is followed instead"},
        {"free in the middle", 32, {{0, 11, 0}}, {10, 11, 12},
         "meets a free cluster after cluster 11 in the first allocation table; the second one gives a whole "
         "chain of 3 clusters"},
        {"loop", 32, {{0, 11, 10}}, {10, 11, 12}, "loops after cluster 11 in the first allocation table"},
        {"past the volume", 32, {{0, 10, 3990}}, {10, 11, 12},
         "leads outside the data region after cluster 10 in the first allocation table"},
        {"bad-cluster mark", 32, {{0, 10, 0x0FFFFFF7}}, {10, 11, 12}, "in the first allocation table"},
        // The first table leads 10, 11 and breaks; the second gives 10, 12,
        // 11: cluster 12 is read once more, and nothing twice.
        {"tables in another order", 32, {{0, 11, 0}, {1, 10, 12}, {1, 12, 11}, {1, 11, 0x0FFFFFFF}}, {10, 11, 12},
         "meets a free cluster after cluster 11 in the first allocation table"},
        {"FAT16, free in the first table", 16, {{0, 10, 0}, {0, 11, 0}, {0, 12, 0}}, {10, 11, 12},
         "meets a free cluster after cluster 10 in the first allocation table"},
        {"FAT12, loop in the first table", 12, {{0, 11, 10}}, {10, 11, 12},
         "loops after cluster 11 in the first allocation table"},
        // Both tables broken: the first cluster is still read.
        {"same damage in both tables", 32, {{0, 11, 0}, {1, 11, 0}}, {10, 11},
         "the chain of folder C:\\DOCS\\ meets a free cluster after cluster 11, and the second allocation table "
         "gives no whole chain of it either; the rest of the folder is skipped"},
        {"first free, second loops", 32, {{0, 10, 0}, {1, 12, 10}}, {10},
         "meets a free cluster after cluster 10, and the second allocation table gives no whole chain"},
        {"first loops, second leaves the data", 32, {{0, 11, 10}, {1, 11, 5000}}, {10, 11},
         "loops after cluster 11, and the second allocation table gives no whole chain"},
        {"FAT16, both free", 16, {{0, 10, 0}, {1, 10, 0}}, {10},
         "meets a free cluster after cluster 10, and the second allocation table gives no whole chain"},
        // A sound first table is taken as it stands, whatever the second says.
        {"first table ends early", 32, {{0, 10, 0x0FFFFFFF}}, {10}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Docs d(c.bits);
        for (const Link& l : c.damage)
            d.b.set_fat_in(l.copy, l.cluster, l.value);
        Scanned s;
        scan_built(s, d.b);
        ASSERT_EQ(s.run.result, 1);
        EXPECT_EQ(listed(s.run.app), d.expected(c.read)) << s.run.host.all();
        EXPECT_EQ(lines_with(s.run.host, "chain of folder"), *c.log ? 1 : 0) << s.run.host.all();
        if (*c.log) {
            EXPECT_TRUE(s.run.host.logged(c.log)) << s.run.host.all();
        }
    }
}

TEST(FatTables, RootChainOfFat32IsTakenFromTheSecondTable)
{
    // The root folder spans clusters 2 and 3, full of deleted files; the
    // first table marks 2 free.
    FatBuilder b(32, 4000, 1, 64, 0, 2);
    b.set_fat(2, 3);
    b.set_fat(3, 0x0FFFFFFF);
    b.set_fat_in(0, 2, 0);
    std::multiset<std::string> want;
    for (uint32_t c : {2u, 3u})
        for (int i = 0; i < 16; ++i) {
            const std::string n = "F" + std::to_string(c) + char('A' + i);
            b.put_entry(b.cluster_pos(c) + 32 * i, "\xE5" + n + "    TXT", 0x20, 40, 10);
            want.insert("C:\\_" + n + ".TXT");
        }
    Scanned s;
    scan_built(s, b);
    ASSERT_EQ(s.run.result, 1);
    EXPECT_EQ(listed(s.run.app), want);
    EXPECT_TRUE(s.run.host.logged("the chain of folder C:\\ meets a free cluster after cluster 2 in the first "
                                  "allocation table; the second one gives a whole chain of 2 clusters"))
        << s.run.host.all();
}

TEST(FatTables, SecondTableChainThatRunsThroughTheWholeVolumeOrLoopsLate)
{
    // The second table's chain of DOCS runs through every cluster up to the
    // last and then either ends or turns back to a cluster far behind it;
    // only the ending one is taken.
    for (bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "ends" : "loops");
        FatBuilder b(32, 20000, 1, 64, 0, 2);
        const uint32_t last = b.data_clusters() + 1;
        b.put_entry(b.cluster_pos(2), "DOCS       ", 0x10, 10, 0);
        b.put_entry(b.cluster_pos(10), ".          ", 0x10, 10, 0);
        b.put_entry(b.cluster_pos(10) + 32, "..         ", 0x10, 0, 0);
        // Between them, entries with reserved attribute bits: skipped, but
        // no end-of-folder mark.
        const int64_t from = b.cluster_pos(10) + 64;
        b.put_bytes(from, std::string(static_cast<size_t>(b.cluster_pos(last) - from), '\xE5'));
        b.put_entry(b.cluster_pos(last), "\xE5" "ATLAST TXT", 0x20, 50, 10);
        for (uint32_t c = 10; c < last; ++c)
            b.set_fat_in(1, c, c + 1);
        b.set_fat_in(1, last, ends ? 0x0FFFFFFF : 100);
        b.set_fat_in(0, 10, 0);
        Scanned s;
        scan_built(s, b);
        ASSERT_EQ(s.run.result, 1);
        EXPECT_EQ(find(s.run.app, "_ATLAST.TXT") != nullptr, ends) << s.run.host.all();
        EXPECT_TRUE(s.run.host.logged(ends ? "the second one gives a whole chain of " + std::to_string(last - 9) +
                                                 " clusters"
                                           : "the second allocation table gives no whole chain of it either"))
            << s.run.host.all();
    }
}

// ---- a volume made by mkfs.fat and mtools ----

std::string q(const std::filesystem::path& p) { return sh_quote(p.string()); }

uint32_t le(const std::string& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

// The clusters of a folder in the root, in the order of its chain, as The
// Sleuth Kit reads them from the (sound) first table: istat lists the
// folder's sectors, one per cluster on these volumes.
std::vector<uint32_t> folder_clusters(const std::filesystem::path& img, const std::string& name)
{
    std::string out;
    if (run("fls -p " + q(img) + " 2>/dev/null", &out) != 0)
        throw std::runtime_error("fls failed");
    const auto at = out.find(":\t" + name + "\n");
    const auto line = out.rfind("d/d ", at);
    if (at == std::string::npos || line == std::string::npos)
        throw std::runtime_error("fls does not list " + name + ":\n" + out);
    const std::string inode = out.substr(line + 4, at - line - 4);
    std::string fs, is;
    if (run("fsstat " + q(img) + " 2>/dev/null", &fs) != 0 || run("istat " + q(img) + " " + inode, &is) != 0)
        throw std::runtime_error("fsstat or istat failed");
    const auto area = fs.find("Cluster Area: ");
    const auto sectors = is.find("Sectors:\n");
    if (area == std::string::npos || sectors == std::string::npos)
        throw std::runtime_error("no cluster area or sectors:\n" + fs + is);
    const int64_t first_sector = std::stoll(fs.substr(area + 14));
    std::vector<uint32_t> clusters;
    std::istringstream in(is.substr(sectors + 9));
    for (int64_t sector; in >> sector;)
        clusters.push_back(static_cast<uint32_t>(sector - first_sector + 2));
    return clusters;
}

// Writes `value` into the first table's entry of cluster c.
void patch_first_table(const std::filesystem::path& img, int bits, uint32_t c, uint32_t value)
{
    std::fstream io(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string boot(512, '\0');
    io.read(boot.data(), 512);
    const uint32_t bytes = bits == 32 ? 4 : 2;
    const int64_t at = static_cast<int64_t>(le(boot, 14, 2)) * le(boot, 11, 2) + static_cast<int64_t>(c) * bytes;
    std::string v(bytes, '\0');
    for (uint32_t i = 0; i < bytes; ++i)
        v[i] = static_cast<char>(value >> (8 * i));
    io.seekp(at);
    io.write(v.data(), static_cast<std::streamsize>(bytes));
    if (!io.flush())
        throw std::runtime_error("patching failed");
}

TEST(FatTablesReal, FolderWhoseFirstTableChainWasDamagedIsReadWhole)
{
    if (!have_fat_tools() || !have_program("istat") || !have_program("fsstat"))
        GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    struct Case {
        const char* what;
        int bits;
        int kib;
        // The first table's entries the damage overwrites: (position in the
        // folder's chain, new value), where -1 stands for the chain's first
        // cluster.
        std::vector<std::pair<size_t, int>> damage;
        const char* log;
    } cases[] = {
        {"FAT32, first eight links free", 32, 40 * 1024, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}},
         "meets a free cluster after cluster "},
        {"FAT32, loop back to the start", 32, 40 * 1024, {{3, -1}}, "loops after cluster "},
        {"FAT16, first eight links free", 16, 16 * 1024, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}},
         "meets a free cluster after cluster "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto sound = dir / "sound.img";
        const auto img = dir / "damaged.img";
        make_fat_image(sound, c.bits, c.kib, 1, "-S 512");
        // Forty files with long names: the folder grows a cluster at a time
        // between the files' clusters, so its chain is spread out. Four of
        // them and the one in the inner folder are deleted.
        mtools("mmd -i " + q(sound) + " '::/my docs'");
        for (int i = 1; i <= 40; ++i)
            put_file(sound, "::/my docs/a rather long file name number " + std::to_string(i) + ".txt",
                     pattern_bytes(static_cast<size_t>(i) * 150, static_cast<uint32_t>(i)));
        mtools("mmd -i " + q(sound) + " '::/my docs/inner folder'");
        put_file(sound, "::/my docs/inner folder/inner file.bin", pattern_bytes(3000, 99));
        for (int i : {3, 17, 30, 39})
            mtools("mdel -i " + q(sound) + " '::/my docs/a rather long file name number " + std::to_string(i) + ".txt'");
        mtools("mdel -i " + q(sound) + " '::/my docs/inner folder/inner file.bin'");

        const std::vector<uint32_t> chain = folder_clusters(sound, "my docs");
        ASSERT_GE(chain.size(), 8u);
        std::filesystem::copy_file(sound, img);
        for (const auto& [index, value] : c.damage)
            patch_first_table(img, c.bits, chain[index], value < 0 ? chain[0] : static_cast<uint32_t>(value));

        // The damage is real: The Sleuth Kit, which reads the first table
        // only, no longer finds the file in the inner folder.
        const std::vector<FlsFile> truth = fls_deleted_files(sound);
        ASSERT_EQ(truth.size(), 5u);
        bool tsk_sees_inner = false;
        for (const FlsFile& f : fls_deleted_files(img))
            tsk_sees_inner = tsk_sees_inner || f.path == "my docs/inner folder/inner file.bin";
        EXPECT_FALSE(tsk_sees_inner);

        FatScanRun r;
        scan_image(r, img, c.bits == 32 ? "FAT32" : "FAT");
        ASSERT_EQ(r.result, 1);
        std::map<std::string, const FoundFile*> ours;
        for (const FoundFile& f : r.app.found.files)
            ours[fls_style_path(f)] = &f;
        std::map<std::string, uint64_t> theirs;
        for (const FlsFile& f : truth)
            theirs[f.path] = f.inode;
        ASSERT_EQ(ours.size(), theirs.size()) << r.host.all();
        for (const auto& [path, inode] : theirs) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(ours.count(path));
            TempDir out;
            TestHost host;
            ASSERT_EQ(recover_fat_file(r.app, host, *ours[path], out / "r"), FileOutcome::ok) << host.all();
            EXPECT_TRUE(same_bytes(read_file(out / "r"), icat(sound, inode)));
        }
        EXPECT_EQ(lines_with(r.host, "chain of folder"), 1) << r.host.all();
        EXPECT_TRUE(r.host.logged("the chain of folder C:\\my docs\\ " + std::string(c.log))) << r.host.all();
        EXPECT_TRUE(r.host.logged("in the first allocation table; the second one gives a whole chain of " +
                                  std::to_string(chain.size()) + " clusters"))
            << r.host.all();
    }
}

} // namespace
} // namespace fw::test
