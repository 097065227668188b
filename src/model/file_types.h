// File-type groups: the fixed table of 67 groups, the map from extensions to
// groups, the pass that gives every found file its group, and the data the
// Types tree shows.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_state.h"

namespace fw {

// One file-type group. `type_id` is also the value kept in
// FoundFile::type_group.
struct FileType {
    uint16_t type_id = 0;
    std::string type_name;
    int32_t file_count = 0;
};

// One row of the extension map: the extension with its leading dot, in upper
// case, at most 7 characters, and the group it leads to.
struct ExtensionRule {
    std::string ext;
    uint16_t type_id = 0;
};

// Rows 0..67. Row 0 is a placeholder no extension leads to; row 65 takes every
// file whose extension is empty or not in the map.
inline constexpr std::size_t file_type_count = 68;
inline constexpr uint16_t other_files_type = 65;

using FileTypeTable = std::array<FileType, file_type_count>;

// The extension map. It never changes, so it is shared read-only.
const std::vector<ExtensionRule>& type_extensions();

// Fills every row of `file_types` with its id and name and sets every count
// to 0.
void init_file_types(FileTypeTable& file_types);

// The extension a name is classified by: from the last "." to the end, dot
// included ("" without a dot), letters a..z upper-cased, cut to 7 characters.
std::string file_extension(std::string_view name);

// The group of a file name: the map's group for its extension, or 65.
uint16_t type_group_of(std::string_view name);

// Gives every found file (index 0 .. found_count - 1) its group and recounts
// the groups in `file_types`, which is reinitialised first. Records removed by
// a wipe keep their place in the list and are classified and counted like the
// others, as they are only removed after classification in a normal run.
void classify_found_files(AppState& app, FileTypeTable& file_types);

// Lowers the count of the group of a file that a wipe has just removed, so the
// next tree drawn no longer counts it. Counts never go below 0.
void uncount_wiped_file(FileTypeTable& file_types, const FoundFile& file);

// Caption order of the trees. The desktop program passes the locale-aware
// comparison of its toolkit; the default orders letters without regard to
// case and breaks ties by byte order, which is what a locale-aware comparison
// gives for the captions the program produces (ASCII names and drive roots).
using CaptionLess = std::function<bool(std::string_view, std::string_view)>;
bool default_caption_less(std::string_view a, std::string_view b);

// One group node of the Types tree.
struct TypeNode {
    uint16_t type_id = 0;
    std::string caption;   // "MS Word Documents (12)"
    int32_t file_count = 0;
    int picture = 0;       // picture r + 1 of the tree's image list belongs to group r
};

// The children of the Types tree's root: every group with files, captioned
// type_name + " (" + count + ")", in the order the tree shows them (sorted by
// caption). The root itself is captioned with text 10 and shows picture 0.
std::vector<TypeNode> types_tree_groups(const FileTypeTable& file_types,
                                        const CaptionLess& less = default_caption_less);

} // namespace fw
