// The FAT scan on real volumes made by mkfs.fat and mtools, with The Sleuth
// Kit's fls as the independent oracle of what a deleted file is called, where
// it was and how large it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/fat/fat_engine.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"

namespace fw::test {
namespace {

struct Expected {
    std::string path;
    std::string name;
    int64_t size;
};

// The volumes are built once for the whole executable.
struct Volumes {
    TempDir dir;
    std::filesystem::path floppy, root16, unicode32, deep32, small12, reuse16, big12;
    std::vector<std::string> deep_levels;
};
Volumes* vols = nullptr;

std::string quoted(const std::filesystem::path& p) { return sh_quote(p.string()); }

void build_volumes()
{
    vols = new Volumes;
    Volumes& v = *vols;

    // FAT12 floppy with a volume label: 8.3 and long names, an empty file, a
    // live folder and a deleted one.
    v.floppy = v.dir / "floppy.img";
    make_fat_image(v.floppy, 12, 1440, 0, "-n FLOPPYLBL");
    const std::string fl = quoted(v.floppy);
    mtools("mmd -i " + fl + " ::/LIVE ::/DOCS ::/DOCS/SUB");
    put_file(v.floppy, "::/KEEP.TXT", pattern_bytes(100, 1));
    put_file(v.floppy, "::/FOO.TXT", pattern_bytes(1000, 2));
    put_file(v.floppy, "::/A long file name.txt", pattern_bytes(3000, 3));
    put_file(v.floppy, "::/empty.dat", "");
    put_file(v.floppy, "::/LIVE/gone.bin", pattern_bytes(5000, 4));
    put_file(v.floppy, "::/LIVE/STAYS.BIN", pattern_bytes(600, 5));
    put_file(v.floppy, "::/DOCS/inner one.txt", pattern_bytes(700, 6));
    put_file(v.floppy, "::/DOCS/INNER2.TXT", pattern_bytes(1500, 7));
    put_file(v.floppy, "::/DOCS/SUB/DEEPER.DAT", pattern_bytes(2100, 8));
    mtools("mdel -i " + fl + " ::/FOO.TXT '::/A long file name.txt' ::/empty.dat ::/LIVE/gone.bin");
    mtools("mdeltree -i " + fl + " ::/DOCS");

    // FAT16 whose fixed root region is full to its last slot; the last two
    // files are deleted.
    v.root16 = v.dir / "root16.img";
    make_fat_image(v.root16, 16, 16384, 4, "-r 512");
    {
        TempDir src;
        std::string names;
        for (int i = 0; i < 512; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "F%03d.TXT", i);
            write_file(src / n, pattern_bytes(10 + i, 100 + i));
            names += " " + sh_quote((src / n).string());
        }
        mtools("mcopy -i " + quoted(v.root16) + names + " ::/");
        mtools("mdel -i " + quoted(v.root16) + " ::/F510.TXT ::/F511.TXT");
    }

    // FAT32 with 512-byte clusters: names in several scripts, a folder whose
    // entries fill many clusters, deleted folders holding files.
    v.unicode32 = v.dir / "unicode32.img";
    make_fat_image(v.unicode32, 32, 34000, 1);
    const std::string u = quoted(v.unicode32);
    mtools("mmd -i " + u + " ::/Many '::/Projects 2009' '::/Projects 2009/Drafts' ::/OLD '::/好目录'");
    put_file(v.unicode32, "::/好文件名.txt", pattern_bytes(1200, 20));
    put_file(v.unicode32, "::/Отчёт за год.docx", pattern_bytes(2200, 21));
    put_file(v.unicode32, "::/Ελληνικά.txt", pattern_bytes(90, 22));
    put_file(v.unicode32, "::/abcdefghijklmnopqrstuvwxyz", pattern_bytes(26, 23));  // exactly two pieces
    put_file(v.unicode32, "::/Projects 2009/plan.txt", pattern_bytes(800, 24));
    put_file(v.unicode32, "::/Projects 2009/Drafts/draft one.txt", pattern_bytes(1300, 25));
    put_file(v.unicode32, "::/OLD/NOTES.TXT", pattern_bytes(400, 26));
    put_file(v.unicode32, "::/好目录/里面.txt", pattern_bytes(300, 27));
    {
        TempDir src;
        std::string names;
        for (int i = 0; i < 120; ++i) {
            std::string n = "Many file number " + std::to_string(i) + " with a long name.bin";
            write_file(src / n, pattern_bytes(100 + 37 * i, 200 + i));
            names += " " + sh_quote((src / n).string());
        }
        mtools("mcopy -i " + u + names + " ::/Many/");
        std::string del;
        for (int i = 0; i < 120; i += 3)
            del += " " + sh_quote("::/Many/Many file number " + std::to_string(i) + " with a long name.bin");
        mtools("mdel -i " + u + del);
    }
    mtools("mdel -i " + u + " ::/好文件名.txt '::/Отчёт за год.docx' ::/Ελληνικά.txt ::/abcdefghijklmnopqrstuvwxyz");
    mtools("mdeltree -i " + u + " '::/Projects 2009' ::/OLD '::/好目录'");

    // FAT32 with 4 KiB clusters and a folder 25 levels deep.
    v.deep32 = v.dir / "deep32.img";
    make_fat_image(v.deep32, 32, 270000, 8);
    {
        std::string path = "::";
        std::string dirs;
        for (int i = 1; i <= 25; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "Level %02d", i);
            v.deep_levels.push_back(n);
            path += "/" + std::string(n);
            dirs += " " + sh_quote(path);
        }
        mtools("mmd -i " + quoted(v.deep32) + dirs);
        put_file(v.deep32, path + "/bottom file.txt", pattern_bytes(5000, 30));
        put_file(v.deep32, "::/Level 01/top file.txt", pattern_bytes(9000, 31));
        mtools("mdel -i " + quoted(v.deep32) + " " + sh_quote(path + "/bottom file.txt") + " '::/Level 01/top file.txt'");
    }

    // FAT12 of 8 MiB: 4081 data clusters, and a folder spanning clusters.
    v.small12 = v.dir / "small12.img";
    make_fat_image(v.small12, 12, 8192);
    mtools("mmd -i " + quoted(v.small12) + " ::/Folder");
    for (int i = 0; i < 40; ++i)
        put_file(v.small12, "::/Folder/entry with a long name " + std::to_string(i) + ".dat",
                 pattern_bytes(3000 + i, 300 + i));
    mtools("mdel -i " + quoted(v.small12) + " '::/Folder/entry with a long name 39.dat'");

    // FAT16: mtools gives freed clusters to the next file, so a file written
    // after a deletion takes the deleted file's clusters.
    v.reuse16 = v.dir / "reuse16.img";
    make_fat_image(v.reuse16, 16, 16384, 4);
    mtools("mmd -i " + quoted(v.reuse16) + " ::/A ::/B");
    put_file(v.reuse16, "::/A/first.bin", pattern_bytes(6000, 40));
    put_file(v.reuse16, "::/A/second.bin", pattern_bytes(3000, 41));
    mtools("mdel -i " + quoted(v.reuse16) + " ::/A/first.bin");
    put_file(v.reuse16, "::/B/newer.bin", pattern_bytes(6000, 42));
    mtools("mdel -i " + quoted(v.reuse16) + " ::/A/second.bin");

    // FAT12 with 64 KiB clusters, larger than the reader's window.
    v.big12 = v.dir / "big12.img";
    make_fat_image(v.big12, 12, 32768, 128);
    mtools("mmd -i " + quoted(v.big12) + " ::/Big");
    put_file(v.big12, "::/Big/large one.bin", pattern_bytes(200000, 50));
    put_file(v.big12, "::/Big/KEEP.BIN", pattern_bytes(70000, 51));
    put_file(v.big12, "::/Big/large two.bin", pattern_bytes(65536, 52));
    mtools("mdel -i " + quoted(v.big12) + " '::/Big/large one.bin' '::/Big/large two.bin'");
}

class FatScanTest : public ::testing::Test {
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

std::multiset<std::tuple<std::string, std::string, int64_t>> listed(const EngineState& app)
{
    std::multiset<std::tuple<std::string, std::string, int64_t>> s;
    for (const FoundFile& f : app.found.files)
        s.insert({f.path, f.name, f.size});
    return s;
}

TEST_F(FatScanTest, FloppyListsDeletedFilesAndTheContentsOfDeletedFolders)
{
    FatScanRun r;
    scan_image(r, vols->floppy, "FAT");
    ASSERT_EQ(r.result, 1) << r.host.all();
    std::multiset<std::tuple<std::string, std::string, int64_t>> want = {
        {"C:\\", "_OO.TXT", 1000},
        {"C:\\", "A long file name.txt", 3000},
        // A name that fits 8.3 but for its case gets no long name from mtools.
        {"C:\\LIVE\\", "_ONE.BIN", 5000},
        {"C:\\_OCS\\", "inner one.txt", 700},
        {"C:\\_OCS\\", "_NNER2.TXT", 1500},
        {"C:\\_OCS\\_UB\\", "_EEPER.DAT", 2100},
    };
    EXPECT_EQ(listed(r.app), want);
    EXPECT_EQ(r.app.found.found_count, 6);
    EXPECT_EQ(r.host.found_count, 6);
    EXPECT_EQ(r.host.progress, 100);
    uint32_t ordinal = 0;
    for (const FoundFile& f : r.app.found.files) {
        EXPECT_EQ(f.grade, 100) << f.name;
        EXPECT_EQ(f.fs_name, "FAT");
        EXPECT_EQ(f.drive_letter, 'c');
        EXPECT_GT(f.modified, 0) << f.name;
        EXPECT_EQ(f.scan_order, static_cast<int32_t>(ordinal++));
    }
    // The folder cache holds the folders of listed files, with their state.
    const DriveInfo& d = r.app.found.drives[0];
    std::map<std::string, bool> folders;
    for (const FolderEntry& e : d.folders)
        folders[e.name] = e.deleted;
    EXPECT_EQ(folders, (std::map<std::string, bool>{{"LIVE", false}, {"_OCS", true}, {"_UB", true}}));
    const FoundFile* inner = find(r.app, "inner one.txt");
    ASSERT_TRUE(inner);
    const FoundFile* deeper = find(r.app, "_EEPER.DAT");
    ASSERT_TRUE(deeper);
    EXPECT_EQ(find_folder(r.app.found.drives[0], static_cast<int32_t>(deeper->parent_key)).parent_key,
              static_cast<int32_t>(inner->parent_key));
}

TEST_F(FatScanTest, EntryLocationPointsAtTheFirstEntryOfTheSet)
{
    FatScanRun r;
    scan_image(r, vols->floppy, "FAT");
    const std::string img = read_file(vols->floppy);
    // Floppy layout: 1 reserved sector, two 9-sector tables, then the root.
    const int64_t root = (1 + 2 * 9) * 512;
    const FoundFile* lfn = find(r.app, "A long file name.txt");
    const FoundFile* short83 = find(r.app, "_OO.TXT");
    ASSERT_TRUE(lfn && short83);
    EXPECT_EQ(lfn->entry_cluster, 0);
    EXPECT_EQ(short83->entry_cluster, 0);
    // The long name's set begins with a deleted long-name entry; two of them
    // and then the 8.3 entry with the file's size.
    const int64_t at = root + lfn->entry_offset;
    EXPECT_EQ(static_cast<uint8_t>(img[at]), 0xE5);
    EXPECT_EQ(static_cast<uint8_t>(img[at + 11]), 0x0F);
    EXPECT_EQ(static_cast<uint8_t>(img[at + 32 + 11]), 0x0F);
    EXPECT_EQ(static_cast<uint8_t>(img[at + 64 + 28]) | static_cast<uint8_t>(img[at + 64 + 29]) << 8, 3000);
    EXPECT_EQ(img.substr(root + short83->entry_offset, 11), "\xE5OO     TXT");
    // Inside a folder the cluster is the folder's.
    const FoundFile* gone = find(r.app, "_ONE.BIN");
    ASSERT_TRUE(gone);
    EXPECT_GE(gone->entry_cluster, 2);
}

TEST_F(FatScanTest, FullFixedRootIsReadToItsLastSlot)
{
    FatScanRun r;
    scan_image(r, vols->root16, "FAT");
    ASSERT_EQ(r.result, 1);
    std::multiset<std::tuple<std::string, std::string, int64_t>> want = {
        {"C:\\", "_510.TXT", 520},
        {"C:\\", "_511.TXT", 521},
    };
    EXPECT_EQ(listed(r.app), want);
    const FoundFile* last = find(r.app, "_511.TXT");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->entry_cluster, 0);
    EXPECT_EQ(last->entry_offset, 511u * 32);
}

TEST_F(FatScanTest, NamesInAnyScriptAndDeletedFoldersWithLongNames)
{
    FatScanRun r;
    scan_image(r, vols->unicode32, "FAT32");
    ASSERT_EQ(r.result, 1) << r.host.all();
    for (auto [path, name, size] : std::vector<Expected>{
             {"C:\\", "好文件名.txt", 1200},
             {"C:\\", "Отчёт за год.docx", 2200},
             {"C:\\", "Ελληνικά.txt", 90},
             {"C:\\", "abcdefghijklmnopqrstuvwxyz", 26},
             {"C:\\Projects 2009\\", "_LAN.TXT", 800},
             {"C:\\Projects 2009\\Drafts\\", "draft one.txt", 1300},
             {"C:\\_LD\\", "_OTES.TXT", 400},
             {"C:\\好目录\\", "里面.txt", 300},
         }) {
        EXPECT_EQ(listed(r.app).count({path, name, size}), 1u) << path << name;
    }
    for (const FoundFile& f : r.app.found.files)
        EXPECT_EQ(f.name.find('?'), std::string::npos) << f.name;
    // A third of the 120 files of a folder that spans many 512-byte clusters.
    int many = 0;
    for (const FoundFile& f : r.app.found.files)
        if (f.path == "C:\\Many\\") {
            ++many;
            int i = std::stoi(f.name.substr(17));
            EXPECT_EQ(i % 3, 0) << f.name;
            EXPECT_EQ(f.size, 100 + 37 * i) << f.name;
            // The files lie back to back and the next one is live: a file of
            // whole clusters counts one cluster more, which is in use.
            int64_t n = f.size / 512 + 1;
            int want = f.size % 512 ? 100 : static_cast<int>((100 * (n - 1) + n / 2) / n);
            EXPECT_EQ(f.grade, want) << f.name;
        }
    EXPECT_EQ(many, 40);
}

TEST_F(FatScanTest, DeepFoldersKeepTheTwentyInnermostNames)
{
    FatScanRun r;
    scan_image(r, vols->deep32, "FAT32");
    ASSERT_EQ(r.result, 1);
    const FoundFile* bottom = find(r.app, "bottom file.txt");
    const FoundFile* top = find(r.app, "top file.txt");
    ASSERT_TRUE(bottom && top);
    // The outer folders left out are marked.
    std::string want = "C:\\" + std::string(path_cut_mark) + "\\";
    for (size_t i = 5; i < 25; ++i)
        want += vols->deep_levels[i] + "\\";
    EXPECT_EQ(bottom->path, want);
    EXPECT_EQ(top->path, "C:\\Level 01\\");
    EXPECT_EQ(bottom->size, 5000);
}

TEST_F(FatScanTest, TwelveBitTableOfAnEightMebibyteVolume)
{
    // 4081 data clusters: a 16-bit reading of this table would end the
    // folder's chain wrongly and grade the deleted file from the wrong entries.
    FatScanRun r;
    scan_image(r, vols->small12, "FAT");
    ASSERT_EQ(r.result, 1);
    ASSERT_EQ(r.app.found.found_count, 1) << r.host.all();
    const FoundFile& f = r.app.found.files[0];
    EXPECT_EQ(f.name, "entry with a long name 39.dat");
    EXPECT_EQ(f.path, "C:\\Folder\\");
    EXPECT_EQ(f.grade, 100);
}

TEST_F(FatScanTest, FileWhoseClustersWereTakenIsOverwritten)
{
    FatScanRun r;
    scan_image(r, vols->reuse16, "FAT");
    const FoundFile* first = find(r.app, "_IRST.BIN");
    const FoundFile* second = find(r.app, "_ECOND.BIN");
    ASSERT_TRUE(first && second) << r.host.all();
    EXPECT_EQ(first->grade, 0);
    EXPECT_EQ(second->grade, 100);
    EXPECT_EQ(r.app.found.found_count, 2);
}

// Every deleted regular file with data that fls lists is listed with the same
// folder, name and size; and nothing is listed that fls does not know.
TEST_F(FatScanTest, AgreesWithTheSleuthKit)
{
    struct Vol {
        std::filesystem::path img;
        const char* fs;
    } list[] = {
        {vols->floppy, "FAT"},   {vols->root16, "FAT"},   {vols->unicode32, "FAT32"}, {vols->deep32, "FAT32"},
        {vols->small12, "FAT"},  {vols->reuse16, "FAT"},  {vols->big12, "FAT"},
    };
    for (const Vol& v : list) {
        SCOPED_TRACE(v.img.filename().string());
        FatScanRun r;
        scan_image(r, v.img, v.fs);
        ASSERT_EQ(r.result, 1);
        std::multiset<std::pair<std::string, int64_t>> ours, theirs;
        const std::string cut = std::string(path_cut_mark) + "/";
        for (const FoundFile& f : r.app.found.files) {
            std::string p = fls_style_path(f);
            if (p.rfind(cut, 0) == 0)
                p.erase(0, cut.size());
            ours.insert({lower_ascii(p), f.size});
        }
        for (const FlsFile& f : fls_deleted_files(v.img)) {
            if (f.size == 0)
                continue;
            std::string p = lower_ascii(f.path);
            // Below 20 folders only the innermost 20 names are kept.
            size_t slashes = std::count(p.begin(), p.end(), '/');
            while (slashes-- > 20)
                p = p.substr(p.find('/') + 1);
            theirs.insert({p, f.size});
        }
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

// A host that keeps every position the progress bar was set to.
class ProgressHost : public TestHost {
public:
    void set_progress(int64_t p) override
    {
        TestHost::set_progress(p);
        positions.push_back(p);
    }
    std::vector<int64_t> positions;
};

TEST_F(FatScanTest, ProgressMovesEveryHundredLiveFiles)
{
    TempDir dir;
    auto img = dir / "p.img";
    make_fat_image(img, 16, 16384, 4);
    {
        TempDir src;
        std::string names;
        for (int i = 0; i < 250; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "L%03d.BIN", i);
            write_file(src / n, pattern_bytes(4000, i));
            names += " " + sh_quote((src / n).string());
        }
        mtools("mcopy -i " + sh_quote(img.string()) + names + " ::/");
    }
    EngineState app(fat_drives(img, "FAT"));
    app.found.drives[0].total_bytes = 2000000;
    app.found.drives[0].free_bytes = 1000000;  // used: 1,000,000 bytes
    ProgressHost host;
    ASSERT_EQ(scan_fat(app, host), 1);
    // 0 at the start, 40 % at 100 files, 80 % at 200, 100 at the end.
    EXPECT_EQ(host.positions, (std::vector<int64_t>{0, 40, 80, 100}));
    EXPECT_EQ(host.progress_max, 100);
    EXPECT_EQ(app.found.found_count, 0);
}

TEST_F(FatScanTest, StopEndsTheScanEarly)
{
    FatScanRun full;
    scan_image(full, vols->unicode32, "FAT32");
    ASSERT_GT(full.app.found.found_count, 40);

    EngineState app(fat_drives(vols->unicode32, "FAT32"));
    TestHost host;
    host.on_events = [&] {
        if (host.events == 60)
            app.stop.request_stop();
    };
    EXPECT_EQ(scan_fat(app, host), 1);
    EXPECT_LT(app.found.found_count, full.app.found.found_count);
    // It stops right there: one more entry set at most after the flag.
    EXPECT_LE(host.events, 61);
    EXPECT_EQ(host.progress, 100);
}

TEST_F(FatScanTest, FreeBytesAgreeWithMtools)
{
    for (auto [img, fs] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {vols->floppy, "FAT"}, {vols->root16, "FAT"}, {vols->unicode32, "FAT32"}, {vols->big12, "FAT"}}) {
        std::string out;
        ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdir -i " + sh_quote(img.string()) + " ::/ 2>/dev/null", &out), 0);
        // "                        1 234 567 bytes free"
        size_t at = out.find(" bytes free");
        ASSERT_NE(at, std::string::npos) << out;
        size_t from = out.rfind('\n', at) + 1;
        std::string digits;
        for (char c : out.substr(from, at - from))
            if (c >= '0' && c <= '9')
                digits += c;
        TestHost host;
        EngineState app(fat_drives(img, fs));
        EXPECT_EQ(fat_free_bytes(host, app.found.drives[0]), std::stoll(digits)) << img.filename();
    }
    TestHost host;
    DriveInfo missing;
    missing.fs_name = "FAT";
    missing.source.path = (vols->dir / "missing.img").string();
    EXPECT_EQ(fat_free_bytes(host, missing), -1);
}

TEST_F(FatScanTest, UnreadableDriveIsNotScanned)
{
    EngineState app(fat_drives(vols->floppy, "FAT"));
    app.found.drives[0].source.path = (vols->dir / "missing.img").string();
    TestHost host;
    EXPECT_EQ(scan_fat(app, host), 0);
    EXPECT_EQ(app.found.found_count, 0);
    EXPECT_FALSE(host.lines.empty());
}

} // namespace
} // namespace fw::test
