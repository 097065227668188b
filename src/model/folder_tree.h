// The Folders tree as data: a root, one node per scanned drive, and under
// each drive the folders of its folder cache that can be reached from the
// root directory. The desktop program shows it; selecting a node selects a
// view of the file list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/app_state.h"
#include "model/file_types.h"

namespace fw {

// Orders one drive's folder cache by parent_key (signed, ascending) with the
// list's fixed quicksort, so the order of entries with equal parent keys is
// the one that quicksort gives; then rebuilds the key index so find_folder
// still finds the first entry of each key.
void sort_folder_cache(DriveInfo& drive);

enum class FolderNodeKind { root, drive, folder };

// Pictures of the tree's image list.
inline constexpr int folder_image_root = 0;
inline constexpr int folder_image_drive = 1;
inline constexpr int folder_image_folder = 2;
inline constexpr int folder_image_deleted = 3;

struct FolderNode {
    FolderNodeKind kind = FolderNodeKind::root;
    std::string caption;       // text 10, "C:\", or the folder's name
    int image = folder_image_root;
    int32_t drive_index = -1;  // drive and folder nodes: index into found.drives
    int32_t entry_index = -1;  // folder nodes: index into the drive's folder cache
    int32_t key = 0;           // folder nodes: the folder's key
    char drive_letter = 0;     // drive and folder nodes: the lower-case letter
    int32_t parent = -1;       // index of the parent node, -1 for the root
    std::vector<int32_t> children;
};

// Nodes live in one array; node 0 is the root.
struct FolderTree {
    std::vector<FolderNode> nodes;
};

// A tree holding only its root, captioned with text 10 "My Computer".
FolderTree new_folder_tree(int32_t lang_base);

// Adds the node of drive `drive_index` under the root: caption the upper-case
// letter and ":\". Returns the new node's index.
int32_t add_drive_node(FolderTree& tree, const AppState& app, int32_t drive_index);

// Adds under `node` every cache entry whose parent_key is `key`, and below
// each its own children, depth first. The cache must be sorted by parent_key
// (sort_folder_cache), so the children of a key form one run; they are added
// in the order a walk from the key's own entry towards that run meets them:
// in cache order when key_parent (the parent of `key`) is not above `key`,
// in reverse cache order when it is. The scan starts it with key 5, the root
// directory, and key_parent 5. Entries whose parent chain never reaches
// `key` are not added. Each key's children are added once and an entry that
// is its own parent is skipped, so a damaged cache whose parent chains loop
// still gives a finite tree.
void add_folder_nodes(FolderTree& tree, int32_t node, const DriveInfo& drive, int32_t drive_index, int32_t key,
                      int32_t key_parent);

// What the scan does for one scanned drive: when its cache holds folders,
// sort it and add the folders reachable from the root directory (key 5) under
// the drive's node.
void add_drive_folders(FolderTree& tree, int32_t drive_node, AppState& app, int32_t drive_index);

// Orders the children of every node by caption.
void sort_folder_tree(FolderTree& tree, const CaptionLess& less = default_caption_less);

// The view of the file list a node selects, as set_folder_filter arguments:
// the root all files (0, -, 0); a drive its root folder (5, letter, 0); a
// folder that folder (key, letter, 0). An index the tree does not hold gives
// all files.
struct FolderView {
    uint32_t folder_key = 0;
    char drive_letter = 0;
};
FolderView view_of_node(const FolderTree& tree, int32_t node);

} // namespace fw
