#include "model/folder_tree.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "model/lang_text.h"
#include "model/partition_sort.h"

namespace fw {

void sort_folder_cache(DriveInfo& drive)
{
    const auto n = static_cast<int32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(drive.folder_count, 0)), drive.folders.size()));
    std::vector<SortItem<int32_t>> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        items.push_back({drive.folders[static_cast<std::size_t>(i)].parent_key, i});
    partition_sort(items, [](int32_t a, int32_t b) { return a < b; });
    apply_sorted_order(drive.folders, items);
    reindex_folder_cache(drive);
}

FolderTree new_folder_tree(int32_t lang_base)
{
    FolderTree t;
    FolderNode root;
    root.kind = FolderNodeKind::root;
    root.caption = lang_text(lang_base, 10);
    root.image = folder_image_root;
    t.nodes.push_back(std::move(root));
    return t;
}

namespace {

struct ParentKeyLess {
    bool operator()(const FolderEntry& e, int32_t k) const { return e.parent_key < k; }
    bool operator()(int32_t k, const FolderEntry& e) const { return k < e.parent_key; }
};

int32_t add_child(FolderTree& tree, int32_t parent, FolderNode node)
{
    const auto index = static_cast<int32_t>(tree.nodes.size());
    node.parent = parent;
    tree.nodes.push_back(std::move(node));
    tree.nodes[static_cast<std::size_t>(parent)].children.push_back(index);
    return index;
}

} // namespace

int32_t add_drive_node(FolderTree& tree, const AppState& app, int32_t drive_index)
{
    FolderNode n;
    n.kind = FolderNodeKind::drive;
    n.image = folder_image_drive;
    n.drive_index = drive_index;
    if (drive_index >= 0 && static_cast<std::size_t>(drive_index) < app.found.drives.size())
        n.drive_letter = app.found.drives[static_cast<std::size_t>(drive_index)].letter;
    n.caption = drive_root_text(n.drive_letter);
    if (tree.nodes.empty())
        tree.nodes.push_back(FolderNode{});
    return add_child(tree, 0, std::move(n));
}

void add_folder_nodes(FolderTree& tree, int32_t node, const DriveInfo& drive, int32_t drive_index, int32_t key,
                      int32_t key_parent)
{
    if (node < 0 || static_cast<std::size_t>(node) >= tree.nodes.size())
        return;
    const auto count = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(drive.folder_count, 0)), drive.folders.size()));
    const auto first = drive.folders.begin();
    const auto last = first + count;

    // In a cache sorted by parent_key the children of a key form one run.
    // The walk that finds them starts at the entry of the key itself (whose
    // parent is key_parent) and goes towards the run, skipping the entries
    // between, so it meets exactly that run: from its first entry up when the
    // run lies above (key_parent <= key), from its last entry down when it
    // lies below. Finding the run by binary search
    // gives the same nodes in the same order without walking over the entries
    // in between, which on a large volume would make the tree quadratic.
    struct Frame {
        int32_t node;
        int32_t key;
        std::ptrdiff_t next;   // next index of the run to add
        std::ptrdiff_t stop;   // one past the run's far end, in walking order
        bool up;
    };
    auto frame_for = [&](int32_t n, int32_t k, int32_t p) {
        auto [lo, hi] = std::equal_range(first, last, k, ParentKeyLess{});
        const std::ptrdiff_t l = lo - first;
        const std::ptrdiff_t h = hi - first;
        if (p <= k)
            return Frame{n, k, l, h, true};
        return Frame{n, k, h - 1, l - 1, false};
    };

    // Each key's children are added once. A cache whose parent chains loop
    // (the same key listed twice, one inside the other) would otherwise
    // never end; a well-formed cache never expands a key twice.
    std::unordered_set<int32_t> expanded{key};
    std::vector<Frame> frames{frame_for(node, key, key_parent)};
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.stop) {
            frames.pop_back();
            continue;
        }
        const std::ptrdiff_t at = f.next;
        f.next += f.up ? 1 : -1;
        const FolderEntry& e = drive.folders[static_cast<std::size_t>(at)];
        // An entry that is its own parent (an NTFS root listing itself) is no
        // child of anything.
        if (e.key == e.parent_key)
            continue;

        FolderNode child;
        child.kind = FolderNodeKind::folder;
        child.caption = e.name;
        child.image = e.deleted ? folder_image_deleted : folder_image_folder;
        child.drive_index = drive_index;
        child.entry_index = static_cast<int32_t>(at);
        child.key = e.key;
        child.drive_letter = e.drive_letter;
        const int32_t child_node = add_child(tree, f.node, std::move(child));
        // `f` may dangle after the push below; nothing of it is used again.
        if (expanded.insert(e.key).second)
            frames.push_back(frame_for(child_node, e.key, e.parent_key));
    }
}

void add_drive_folders(FolderTree& tree, int32_t drive_node, AppState& app, int32_t drive_index)
{
    if (drive_index < 0 || static_cast<std::size_t>(drive_index) >= app.found.drives.size())
        return;
    DriveInfo& drive = app.found.drives[static_cast<std::size_t>(drive_index)];
    if (drive.folder_count <= 0)
        return;
    sort_folder_cache(drive);
    add_folder_nodes(tree, drive_node, drive, drive_index, root_folder_key, root_folder_key);
}

void sort_folder_tree(FolderTree& tree, const CaptionLess& less)
{
    for (FolderNode& n : tree.nodes)
        std::stable_sort(n.children.begin(), n.children.end(), [&](int32_t a, int32_t b) {
            return less(tree.nodes[static_cast<std::size_t>(a)].caption, tree.nodes[static_cast<std::size_t>(b)].caption);
        });
}

FolderView view_of_node(const FolderTree& tree, int32_t node)
{
    if (node < 0 || static_cast<std::size_t>(node) >= tree.nodes.size())
        return {};
    const FolderNode& n = tree.nodes[static_cast<std::size_t>(node)];
    switch (n.kind) {
    case FolderNodeKind::drive:
        return {static_cast<uint32_t>(root_folder_key), n.drive_letter};
    case FolderNodeKind::folder:
        return {static_cast<uint32_t>(n.key), n.drive_letter};
    default:
        return {};
    }
}

} // namespace fw
