// Record paths of deep folders: a path longer than 255 characters, or one
// that stops below the root, keeps the drive root and the folders nearest the
// file, with a mark where the outer folders were left out. Checked on the
// path helpers, and on a FAT volume made with mtools that nests 30 folders
// with long names, through the engine and the command-line program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "engine/fat/fat_engine.h"
#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

const std::string mark(path_cut_mark);

size_t chars_of(const std::string& s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

TEST(RecordPath, KeepsTheRootAndTheInnermostFoldersThatFit)
{
    const std::string long_a(100, 'a'), long_b(100, 'b'), long_c(100, 'c');
    const std::string greek = "Ελληνικά";   // 8 characters, 16 bytes
    struct Case {
        std::vector<std::string> inner_first;
        bool outer_missing;
        size_t max;
        std::string want;
    } cases[] = {
        {{}, false, 255, "C:\\"},
        {{"b", "a"}, false, 255, "C:\\a\\b\\"},
        // Exactly the limit is no cut.
        {{std::string(251, 'x')}, false, 255, "C:\\" + std::string(251, 'x') + "\\"},
        // Over the limit: outer names go, the mark stands in for them.
        {{long_c, long_b, long_a}, false, 255, "C:\\" + mark + "\\" + long_b + "\\" + long_c + "\\"},
        // A chain that stopped below the root is marked even when short.
        {{"b", "a"}, true, 255, "C:\\" + mark + "\\a\\b\\"},
        // One innermost name too long for the room keeps its beginning.
        {{std::string(300, 'z')}, false, 255, "C:\\" + mark + "\\" + std::string(249, 'z') + "\\"},
        // Characters, not bytes, are counted: 3 + 2 + 9 * 3 = 32 characters
        // in 56 bytes fit 32; at 31 the outermost name goes, and the next
        // Greek one would need 27 of the 26 left after the mark.
        {{greek, greek, greek, "x"}, false, 32, "C:\\x\\" + greek + "\\" + greek + "\\" + greek + "\\"},
        {{greek, greek, greek, "x"}, false, 31, "C:\\" + mark + "\\" + greek + "\\" + greek + "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        std::string got = record_path("C:\\", c.inner_first, c.outer_missing, c.max);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(chars_of(got), c.max);
    }
}

TEST(RecordPath, CuttingAFinishedPathKeepsItsInnerEnd)
{
    std::string full = "D:\\";
    for (int i = 0; i < 12; ++i)
        full += "folder number " + std::to_string(i) + " of twelve\\";   // 25 or 26 characters each
    std::string cut = cut_record_path(full);
    EXPECT_LE(chars_of(cut), 255u);
    EXPECT_EQ(cut.rfind("D:\\" + mark + "\\", 0), 0u) << cut;
    EXPECT_EQ(full.substr(full.size() - (cut.size() - 3 - mark.size() - 1)), cut.substr(3 + mark.size() + 1));
    EXPECT_NE(cut.find("folder number 11 of twelve\\"), std::string::npos);
    // Cutting again changes nothing; short paths and other texts stay.
    EXPECT_EQ(cut_record_path(cut), cut);
    EXPECT_EQ(cut_record_path("C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(cut_record_path("Error"), "Error");
    EXPECT_EQ(cut_record_path(std::string(300, 'e')), std::string(255, 'e'));
}

// 30 nested folders of 25 characters each, deleted files at levels 2, 12, 13
// and 30, and the true path of each as The Sleuth Kit reads it.
struct DeepVolume {
    TempDir dir;
    std::filesystem::path img = dir / "deep.img";
    std::vector<std::string> levels;   // level i + 1 at index i
    std::string folder_at(int depth) const
    {
        std::string p = "::";
        for (int i = 0; i < depth; ++i)
            p += "/" + levels[static_cast<size_t>(i)];
        return p;
    }
    DeepVolume()
    {
        make_fat_image(img, 32, 40000, 1);
        std::string dirs;
        for (int i = 1; i <= 30; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "Level %02d long folder name", i);
            levels.push_back(n);
            dirs += " " + sh_quote(folder_at(i));
        }
        mtools("mmd -i " + sh_quote(img.string()) + dirs);
        const struct {
            int depth;
            const char* name;
        } files[] = {{2, "shallow file.txt"}, {12, "upper file.txt"}, {13, "lower file.txt"}, {30, "bottom file.txt"}};
        std::string del;
        uint32_t seed = 1;
        for (const auto& f : files) {
            const std::string at = folder_at(f.depth) + "/" + f.name;
            put_file(img, at, pattern_bytes(3000 + seed, seed));
            ++seed;
            del += " " + sh_quote(at);
        }
        mtools("mdel -i " + sh_quote(img.string()) + del);
    }
    // "C:\" and the folders of `depth` levels, as an uncut record path would be.
    std::string full_path(int depth) const
    {
        std::string p = "C:\\";
        for (int i = 0; i < depth; ++i)
            p += levels[static_cast<size_t>(i)] + "\\";
        return p;
    }
};

DeepVolume& deep_volume()
{
    static DeepVolume v;
    return v;
}

class DeepPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fat_tools())
            GTEST_SKIP() << "needs mkfs.fat, mtools and The Sleuth Kit";
    }
};

TEST_F(DeepPathTest, FatPathsKeepTheFoldersNearestTheFile)
{
    const DeepVolume& v = deep_volume();
    FatScanRun r;
    scan_image(r, v.img, "FAT32");
    ASSERT_EQ(r.result, 1) << r.host.all();
    std::map<std::string, std::string> path_of;
    for (const FoundFile& f : r.app.found.files)
        path_of[f.name] = f.path;
    ASSERT_EQ(path_of.size(), 4u) << r.host.all();

    EXPECT_EQ(path_of["shallow file.txt"], v.full_path(2));
    // Levels 12 and 13 are too long for 255 characters: both keep the root
    // and their own innermost folders, and differ.
    for (auto [name, depth] : {std::pair<std::string, int>{"upper file.txt", 12}, {"lower file.txt", 13}}) {
        SCOPED_TRACE(name);
        const std::string& p = path_of[name];
        const std::string full = v.full_path(depth);
        EXPECT_LE(chars_of(p), 255u);
        ASSERT_EQ(p.rfind("C:\\" + mark + "\\", 0), 0u) << p;
        const std::string tail = p.substr(3 + mark.size() + 1);
        EXPECT_EQ(full.substr(full.size() - tail.size()), tail) << p;
        // As many whole folders as fit: one more would pass 255.
        EXPECT_GT(tail.size() + 3 + 2 + v.levels[0].size() + 1, 255u);
    }
    EXPECT_NE(path_of["upper file.txt"], path_of["lower file.txt"]);
    // Thirty levels: the 20 nearest at most, and marked even where shorter.
    const std::string& bottom = path_of["bottom file.txt"];
    EXPECT_EQ(bottom.rfind("C:\\" + mark + "\\", 0), 0u) << bottom;
    EXPECT_NE(bottom.find("\\Level 30 long folder name\\"), std::string::npos) << bottom;

    // The Sleuth Kit's full paths end the way ours do.
    for (const FlsFile& f : fls_deleted_files(v.img)) {
        const FoundFile* ours = nullptr;
        for (const FoundFile& g : r.app.found.files)
            if (lower_ascii(g.name).substr(1) == lower_ascii(f.path.substr(f.path.rfind('/') + 1)).substr(1))
                ours = &g;
        ASSERT_TRUE(ours) << f.path;
        std::string folder = "C:\\" + f.path.substr(0, f.path.rfind('/') + 1);
        std::replace(folder.begin(), folder.end(), '/', '\\');
        std::string p = ours->path.str();
        if (p.rfind("C:\\" + mark + "\\", 0) == 0)
            p = p.substr(3 + mark.size() + 1);
        EXPECT_EQ(lower_ascii(folder.substr(folder.size() - p.size())), lower_ascii(p)) << f.path;
    }
}

TEST_F(DeepPathTest, KeepFoldersRecoversDeepFilesIntoTheirOwnFolders)
{
    const DeepVolume& v = deep_volume();
    TempDir out;
    CliResult r = run_cli({"recover", "--all", "--keep-folders", "--out", out.path().string(), v.img.string()});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    std::map<std::string, std::filesystem::path> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
        if (e.is_regular_file())
            written[e.path().filename().string()] = e.path();
    ASSERT_EQ(written.size(), 4u) << r.out;
    // Each file sits in the folder it was deleted from, under the mark's
    // folder where the outer folders were left out, and nowhere else.
    EXPECT_EQ(written["upper file.txt"].parent_path().filename(), v.levels[11]);
    EXPECT_EQ(written["lower file.txt"].parent_path().filename(), v.levels[12]);
    EXPECT_EQ(written["bottom file.txt"].parent_path().filename(), v.levels[29]);
    EXPECT_EQ(std::filesystem::relative(written["shallow file.txt"], out.path()),
              std::filesystem::path(v.levels[0]) / v.levels[1] / "shallow file.txt");
    for (const char* n : {"upper file.txt", "lower file.txt", "bottom file.txt"})
        EXPECT_EQ(*std::filesystem::relative(written[n], out.path()).begin(), mark) << n;
    EXPECT_EQ(read_file(written["lower file.txt"]), pattern_bytes(3003, 3));
}

} // namespace
} // namespace fw::test
