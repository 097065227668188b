// The model over a real scan: a FAT32 volume made by mkfs.fat and mtools,
// scanned by the FAT engine, with The Sleuth Kit's fls as the independent
// list of what was deleted. Checks that the Folders tree built from the real
// folder cache, the folder views, the type groups and the sorts agree with
// the files the volume holds.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "model/app_state.h"
#include "operations/commands.h"
#include "model/file_list.h"
#include "model/file_types.h"
#include "model/filter_state.h"
#include "model/folder_tree.h"
#include "model/lang_text.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "operations/drive_list.h"

namespace fw {
namespace {

using test::run;
using test::sh_quote;

// Prefixed to each mtools command. MTOOLS_SKIP_CHECK=1 skips mtools' consistency checks of the
// image, and LANG=C.UTF-8 sets the locale the names are handled in.
const std::string mtools = "MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 ";

struct Volume {
    test::TempDir dir;
    // dir is declared before img, so dir already exists when this initializer uses it.
    std::string img = (dir / "vol.img").string();

    Volume()
    {
        const std::string i = sh_quote(img);
        // Builds one command chained with &&, so the first failing step stops the rest. -C creates
        // the image file, -F 32 asks for FAT32 and -s 1 gives one sector per cluster. 65536 is the
        // size in 1 KiB blocks.
        std::string cmd = "mkfs.fat -C -F 32 -s 1 " + i + " 65536 >/dev/null";
        // Each parent comes before its subfolder, so every mmd finds its parent.
        for (const char* d : {"Work", "Work/Old", "Pics", "Temp", "Gone", "Gone/Deeper"})
            cmd += " && " + mtools + "mmd -i " + i + " " + sh_quote(std::string("::/") + d);
        struct File {
            const char* path;
            std::size_t size;
        } files[] = {
            // Names that need long-name entries (mixed case, blanks, long
            // extensions), so the engine and fls read the same names.
            {"Work/Report Q1.doc", 3000},    {"Work/Notes Today.txt", 120},  {"Work/Old/draft one.txt", 9000},
            {"Pics/Photo Beach.JPG", 20000}, {"Pics/scan.jpeg", 20000},      {"Temp/Cache File.tmp", 700},
            {"Temp/Old Log.txt", 1500},      {"ReadMe", 50},                 {"archive.tar.gz", 4096},
            {"Gone/Inside Gone.txt", 300},   {"Gone/Deeper/Deep Doc.pdf", 2500}, {"Work/Kept.txt", 10},
        };
        // n is incremented while naming the local file, so f0 is filled with seed 1.
        int n = 0;
        for (const File& f : files) {
            const auto local = dir / ("f" + std::to_string(n++));
            test::write_file(local, test::pattern_bytes(f.size, static_cast<uint32_t>(n)));
            cmd += " && " + mtools + "mcopy -i " + i + " " + sh_quote(local.string()) + " " +
                   sh_quote(std::string("::/") + f.path);
        }
        // Delete last, so no later write reuses the freed entries.
        for (const char* f : {"Work/Report Q1.doc", "Work/Notes Today.txt", "Work/Old/draft one.txt",
                              "Pics/Photo Beach.JPG", "Pics/scan.jpeg", "Temp/Cache File.tmp", "Temp/Old Log.txt",
                              "ReadMe", "archive.tar.gz"})
            cmd += " && " + mtools + "mdel -i " + i + " " + sh_quote(std::string("::/") + f);
        // mdeltree removes Gone together with Deeper and their files. These are the two folders
        // later expected to show as deleted.
        cmd += " && " + mtools + "mdeltree -i " + i + " ::/Gone";
        if (run(cmd) != 0)
            throw std::runtime_error("cannot build the FAT test volume");
    }
};

// Deleted files by folder ("Work/Old/") as fls lists them.
std::map<std::string, std::multiset<std::string>> fls_files(const std::string& img)
{
    std::string out;
    // -r recurses into folders, -d lists only deleted entries, and -p prints full paths.
    if (run("fls -r -d -p " + sh_quote(img), &out) != 0)
        throw std::runtime_error("fls failed");
    std::map<std::string, std::multiset<std::string>> files;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Only regular-file lines starting with "r/r" are kept. Folder lines are skipped.
        if (line.rfind("r/r", 0) != 0)
            continue;
        // The path follows the tab. "Work/Old/draft one.txt" files under "Work/Old/", while a file
        // in the root files under "".
        const std::size_t tab = line.find('\t');
        const std::string full = line.substr(tab + 1);
        const std::size_t slash = full.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : full.substr(0, slash + 1);
        files[folder].insert(full.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    return files;
}

class RealScan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // When a tool is missing, volume_ stays null and SetUp skips every test.
        if (!test::have_program("mkfs.fat") || !test::have_program("mcopy") || !test::have_program("fls"))
            return;
        volume_ = new Volume();
        app_ = new AppState();
        test::TestHost host;
        get_drives(app_->found, host, {volume_->img}, false);
        ASSERT_EQ(app_->found.drives.size(), 1u);
        ASSERT_EQ(app_->found.drives[0].fs_name, "FAT32");
        // Failing here aborts the suite setup. host.all() shows what the host was told.
        ASSERT_TRUE(scan_selected(*app_, host).any_scanned) << host.all();
        // types_ is filled once and shared. Each test works on a copy of *app_.
        classify_found_files(*app_, types_);
    }
    static void TearDownTestSuite()
    {
        delete app_;
        delete volume_;
    }
    void SetUp() override
    {
        if (!volume_)
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    }

    // The folder of a tree node as a path: "Work/Old/".
    static std::string node_path(const FolderTree& t, int32_t n)
    {
        // Climbs parent links while the node is a folder, putting each caption in front. The walk
        // stops at the drive node, so a drive alone gives "", the root.
        std::string p;
        for (; t.nodes[static_cast<std::size_t>(n)].kind == FolderNodeKind::folder; n = t.nodes[static_cast<std::size_t>(n)].parent)
            p = t.nodes[static_cast<std::size_t>(n)].caption + "/" + p;
        return p;
    }

    static Volume* volume_;
    static AppState* app_;
    static FileTypeTable types_;
};
Volume* RealScan::volume_ = nullptr;
AppState* RealScan::app_ = nullptr;
FileTypeTable RealScan::types_;

TEST_F(RealScan, EveryFolderNodeListsTheFilesTheVolumeHeldThere)
{
    // A copy, so the filters set here never change the shared scan.
    AppState app = *app_;
    FolderTree t = new_folder_tree(english_base);
    const int32_t drive = add_drive_node(t, app, 0);
    add_drive_folders(t, drive, app, 0);
    sort_folder_tree(t);

    const auto oracle = fls_files(volume_->img);
    std::set<std::string> tree_folders;
    for (int32_t n = 1; n < static_cast<int32_t>(t.nodes.size()); ++n) {
        const FolderView v = view_of_node(t, n);
        // Shows only the files of the node's folder, the same way the folder views select them.
        set_folder_filter(app, v.folder_key, v.drive_letter, 0);
        const std::string folder = node_path(t, n);
        std::multiset<std::string> listed;
        for (int32_t r = 0; r < static_cast<int32_t>(app.visible_rows.size()); ++r) {
            const FoundFile* f = record_of_row(app, r);
            listed.insert(f->name);
            // The engine's path agrees with where the tree put the folder.
            std::string p = f->path.str().substr(3);
            for (char& c : p)
                if (c == '\\')
                    c = '/';
            EXPECT_EQ(p, folder) << f->name;
        }
        tree_folders.insert(folder);
        const auto it = oracle.find(folder);
        // A folder that fls does not list must show no files at all.
        EXPECT_EQ(listed, it == oracle.end() ? std::multiset<std::string>{} : it->second) << "folder '" << folder << "'";
    }
    // Every folder fls saw a deleted file in is a node of the tree.
    for (const auto& [folder, files] : oracle)
        EXPECT_EQ(tree_folders.count(folder), 1u) << "folder '" << folder << "' has no node";
    // The deleted folders show as deleted, the others not.
    int deleted = 0;
    for (const FolderNode& n : t.nodes)
        if (n.kind == FolderNodeKind::folder) {
            // Only Gone and Deeper were removed with mdeltree.
            const bool gone = n.caption == "Gone" || n.caption == "Deeper";
            EXPECT_EQ(n.image, gone ? folder_image_deleted : folder_image_folder) << n.caption;
            deleted += gone;
        }
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(t.nodes[static_cast<std::size_t>(drive)].caption, "C:\\");
}

TEST_F(RealScan, TypeGroupsAndAllFilesView)
{
    AppState app = *app_;
    std::map<std::string, uint16_t> want = {
        {"Report Q1.doc", 30},  {"Notes Today.txt", 42}, {"draft one.txt", 42},  {"Photo Beach.JPG", 9},
        {"scan.jpeg", 9},       {"Cache File.tmp", 65},  {"Old Log.txt", 42},    {"ReadMe", 65},
        {"archive.tar.gz", 48}, {"Inside Gone.txt", 42}, {"Deep Doc.pdf", 38},
    };
    // Eleven, not twelve: Kept.txt was never deleted.
    ASSERT_EQ(app.found.found_count, static_cast<int32_t>(want.size()));
    for (const FoundFile& f : app.found.files) {
        ASSERT_TRUE(want.count(f.name)) << f.name;
        EXPECT_EQ(f.type_group, want[f.name]) << f.name;
    }
    std::vector<std::string> captions;
    for (const TypeNode& n : types_tree_groups(types_))
        captions.push_back(n.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"GZIP compression (1)", "JPEG Standard Graphics (2)",
                                                  "MS Word Documents (1)", "Other Files (2)", "PDF Document (1)",
                                                  "Text Documents (4)"}));

    // Group 9 leaves the two JPEG files.
    set_folder_filter(app, 0, 0, 9);
    EXPECT_EQ(app.visible_rows.size(), 2u);
    // Hiding temporary files drops two of the eleven.
    app.custom_filter.hide_temporary = true;
    set_folder_filter(app, 0, 0, 0);
    // The .tmp file goes by its name, Old Log.txt by its folder Temp.
    EXPECT_EQ(app.visible_rows.size(), 9u);
    // Resets the custom filter, so all eleven rows return.
    app.custom_filter = CustomFilter{};
    set_folder_filter(app, 0, 0, 0);
    EXPECT_EQ(app.visible_rows.size(), 11u);
}

TEST_F(RealScan, SortsReorderTheRealRecordsAndKeepMarks)
{
    AppState app = *app_;
    set_folder_filter(app, 0, 0, 0);
    select_all_files(app);
    // The total is the sum of all eleven deleted sizes, 61266 bytes.
    const int64_t total = app.checked_total;
    EXPECT_EQ(total, 3000 + 120 + 9000 + 20000 + 20000 + 700 + 1500 + 50 + 4096 + 300 + 2500);
    ASSERT_TRUE(sort_command(app, sort_size));
    // Sorting by size orders the rows from largest to smallest.
    for (int32_t r = 1; r < static_cast<int32_t>(app.visible_rows.size()); ++r)
        EXPECT_GE(record_of_row(app, r - 1)->size, record_of_row(app, r)->size);
    ASSERT_TRUE(sort_command(app, sort_path));
    // The first row after a path sort is a file in the root folder.
    EXPECT_EQ(list_cell(app, 0, 1), "C:\\");
    // The marks stay on their records, so the total does not change.
    EXPECT_EQ(app.checked_total, total);
    // None puts FAT records back in the order of the scan.
    ASSERT_TRUE(sort_command(app, sort_none));
    for (int32_t r = 1; r < static_cast<int32_t>(app.visible_rows.size()); ++r)
        EXPECT_LT(record_of_row(app, r - 1)->scan_order, record_of_row(app, r)->scan_order);
}

} // namespace
} // namespace fw
