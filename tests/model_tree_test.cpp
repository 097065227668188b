// The Folders tree: ordering a drive's folder cache, the walk that turns it
// into nodes, the caption sort and the view each node selects.
#include <gtest/gtest.h>

#include "model/app_state.h"
#include "model/folder_tree.h"
#include "model/lang_text.h"

namespace fw {
namespace {

// One folder-cache entry: its key, its parent's key, its name and whether it is marked deleted.
struct Folder {
    int32_t key;
    int32_t parent;
    const char* name;
    bool deleted = false;
};

// Builds one NTFS drive at index 0 and adds the folders in the order given, which is the cache
// order before any sort.
AppState drive_with(const std::vector<Folder>& folders, char letter = 'c')
{
    AppState app;
    DriveInfo d;
    d.letter = letter;
    d.fs_name = "NTFS";
    app.found.drives.push_back(d);
    for (const Folder& f : folders)
        add_folder(app.found.drives[0], f.key, f.name, f.parent, f.deleted);
    return app;
}

std::vector<std::string> cache_names(const DriveInfo& d)
{
    std::vector<std::string> v;
    for (const FolderEntry& e : d.folders)
        v.push_back(e.name);
    return v;
}

// The tree under `node` as text: "name(child child ...)".
std::string shape(const FolderTree& t, int32_t node = 0)
{
    // Recursive, which suits these small trees; the deep chain test walks children[0] in a loop
    // instead.
    const FolderNode& n = t.nodes[static_cast<std::size_t>(node)];
    std::string s = n.caption;
    if (!n.children.empty()) {
        s += "(";
        for (std::size_t i = 0; i < n.children.size(); ++i)
            s += (i ? " " : "") + shape(t, n.children[i]);
        s += ")";
    }
    return s;
}

// Node 0 is the "My Computer" root and the drive becomes node 1, as the tests read them.
FolderTree scan_tree(AppState& app)
{
    FolderTree t = new_folder_tree(english_base);
    const int32_t drive = add_drive_node(t, app, 0);
    add_drive_folders(t, drive, app, 0);
    return t;
}

// The cache sorts by parent key; the three entries with parent 5, listed A, C, D, come out C, D,
// A, and the two with parent 7, B and E, come out E, B.
TEST(SortFolderCache, EqualParentKeysTakeTheQuicksortOrder)
{
    AppState app = drive_with({{10, 5, "A"}, {11, 7, "B"}, {12, 5, "C"}, {13, 5, "D"}, {14, 7, "E"}, {15, 6, "F"}});
    sort_folder_cache(app.found.drives[0]);
    EXPECT_EQ(cache_names(app.found.drives[0]), (std::vector<std::string>{"C", "D", "A", "F", "E", "B"}));
}

// Keys compare as signed, so INT32_MIN and -2 come first. find_folder returns the first entry of a
// key in the current cache order: "x" before the sort, "dup" after it.
TEST(SortFolderCache, SignedKeysAndFindFolderAfterwards)
{
    AppState app = drive_with({{20, 9, "x"}, {9, -2, "neg"}, {20, 5, "dup"}, {21, INT32_MIN, "min"}});
    ASSERT_EQ(find_folder(app.found.drives[0], 20).name, "x");
    sort_folder_cache(app.found.drives[0]);
    EXPECT_EQ(cache_names(app.found.drives[0]), (std::vector<std::string>{"min", "neg", "dup", "x"}));
    // The first entry of a key is now the one the sort put first.
    const FolderLookup l = find_folder(app.found.drives[0], 20);
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.name, "dup");
    EXPECT_EQ(l.parent_key, 5);
    EXPECT_EQ(find_folder(app.found.drives[0], 21).name, "min");
}

// Folders with parent 5 hang under the drive here. Folder 9 is listed before its parent 7 and
// still attaches; 30 names an absent parent, so it and its child 31 are left out. The deleted
// folder 7 gets the deleted image.
TEST(FolderTree, ChainFromTheRootAndNoOrphans)
{
    AppState app = drive_with({{9, 7, "folder 9"}, {30, 12, "orphan"}, {7, 5, "folder 7", true}, {31, 30, "orphan kid"}});
    const FolderTree t = scan_tree(app);
    EXPECT_EQ(shape(t), "My Computer(C:\\(folder 7(folder 9)))");
    const FolderNode& seven = t.nodes[t.nodes[1].children[0]];
    EXPECT_EQ(seven.kind, FolderNodeKind::folder);
    EXPECT_EQ(seven.image, folder_image_deleted);
    EXPECT_EQ(seven.key, 7);
    EXPECT_EQ(seven.drive_letter, 'c');
    EXPECT_EQ(app.found.drives[0].folders[static_cast<std::size_t>(seven.entry_index)].name, "folder 7");
    EXPECT_EQ(t.nodes[seven.children[0]].image, folder_image_folder);
    EXPECT_EQ(t.nodes[1].image, folder_image_drive);
    EXPECT_EQ(t.nodes[0].image, folder_image_root);
}

TEST(FolderTree, ChildrenOfAKeyBelowItsParentComeInReverseCacheOrder)
{
    // Folder 6 sits inside folder 20, so its children lie below it in the
    // sorted cache and the walk meets them going down.
    AppState app = drive_with({{20, 5, "X"}, {6, 20, "Y"}, {30, 6, "z1"}, {31, 6, "z2"}, {32, 6, "z3"}, {40, 20, "W"}});
    FolderTree t = scan_tree(app);
    ASSERT_EQ(cache_names(app.found.drives[0]), (std::vector<std::string>{"X", "z2", "z3", "z1", "W", "Y"}));
    // The walk lists Y's children z1, z3, z2, the reverse of their cache order z2, z3, z1;
    // sort_folder_tree then orders captions.
    EXPECT_EQ(shape(t), "My Computer(C:\\(X(W Y(z1 z3 z2))))");
    sort_folder_tree(t);
    EXPECT_EQ(shape(t), "My Computer(C:\\(X(W Y(z1 z2 z3))))");
}

// Each damaged cache must still give a finite tree: self-parent entries are dropped, the second
// entry of key 7 is shown but not expanded again, and a loop that never reaches key 5 adds
// nothing.
TEST(FolderTree, DamagedCachesGiveFiniteTrees)
{
    struct Case {
        const char* what;
        std::vector<Folder> folders;
        const char* shape;
    } cases[] = {
        {"root listed as its own parent", {{5, 5, "."}, {7, 5, "a"}}, "My Computer(C:\\(a))"},
        {"a folder its own parent", {{7, 5, "a"}, {7, 7, "self"}, {8, 7, "b"}}, "My Computer(C:\\(a(b)))"},
        {"key listed twice, one inside the other", {{7, 5, "a"}, {9, 7, "b"}, {7, 9, "a again"}, {11, 7, "c"}},
         "My Computer(C:\\(a(c b(a again))))"},
        {"loop that never reaches the root", {{7, 9, "a"}, {9, 7, "b"}}, "My Computer(C:\\)"},
        {"no folders", {}, "My Computer(C:\\)"},
    };
    for (const Case& c : cases) {
        AppState app = drive_with(c.folders);
        EXPECT_EQ(shape(scan_tree(app)), c.shape) << c.what;
    }
}

// A chain 200000 folders deep; the node count is the chain plus root and drive, and the depth is
// counted down from the drive node.
TEST(FolderTree, DeepChainStaysOffTheCallStack)
{
    std::vector<Folder> chain;
    // Keeps the name strings alive, since Folder holds only pointers to them.
    std::vector<std::string> names(200000, "d");
    for (int32_t i = 0; i < 200000; ++i)
        chain.push_back({i + 6, i + 5, names[static_cast<std::size_t>(i)].c_str()});
    AppState app = drive_with(chain);
    const FolderTree t = scan_tree(app);
    ASSERT_EQ(t.nodes.size(), 200000u + 2);
    int depth = 0;
    for (int32_t n = 1; !t.nodes[static_cast<std::size_t>(n)].children.empty();
         n = t.nodes[static_cast<std::size_t>(n)].children[0])
        ++depth;
    EXPECT_EQ(depth, 200000);
}

// Both drives hold a folder with key 7; the tree keeps them apart under their own drive nodes.
TEST(FolderTree, TwoDrivesSameKeys)
{
    AppState app = drive_with({{7, 5, "on c"}});
    DriveInfo e;
    e.letter = 'e';
    app.found.drives.push_back(e);
    add_folder(app.found.drives[1], 7, "on e", 5, false);

    FolderTree t = new_folder_tree(english_base);
    const int32_t c_node = add_drive_node(t, app, 0);
    add_drive_folders(t, c_node, app, 0);
    const int32_t e_node = add_drive_node(t, app, 1);
    add_drive_folders(t, e_node, app, 1);
    EXPECT_EQ(shape(t), "My Computer(C:\\(on c) E:\\(on e))");

    struct Want {
        int32_t node;
        uint32_t key;
        char letter;
    } wants[] = {
        {0, 0, 0},
        {c_node, 5, 'c'},
        {e_node, 5, 'e'},
        {t.nodes[static_cast<std::size_t>(e_node)].children[0], 7, 'e'},
        {-1, 0, 0},
        {99, 0, 0},
    };
    // view_of_node gives key 0 and no letter for the root and for node numbers outside the tree,
    // key 5 with the drive's letter for a drive node, and the folder's own key and letter for a
    // folder.
    for (const Want& w : wants) {
        const FolderView v = view_of_node(t, w.node);
        EXPECT_EQ(v.folder_key, w.key) << w.node;
        EXPECT_EQ(v.drive_letter, w.letter) << w.node;
    }
}

// Captions sort at each level ignoring case: A, b, c, and alpha before Zeta.
TEST(FolderTree, CaptionSortAtEveryLevel)
{
    AppState app = drive_with({{7, 5, "b"}, {8, 5, "A"}, {9, 5, "c"}, {10, 7, "Zeta"}, {11, 7, "alpha"}});
    FolderTree t = scan_tree(app);
    sort_folder_tree(t);
    EXPECT_EQ(shape(t), "My Computer(C:\\(A b(alpha Zeta) c))");
}

} // namespace
} // namespace fw
