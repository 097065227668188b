// The folders of a FAT file system that was on a volume before it was
// formatted again, perhaps to another file system: their blocks of entries
// lie in the new file system's free space, and they name the files carved
// there. The old layout is worked out from the folders themselves: each
// folder's first block begins with "." naming its own cluster, so two of
// them at known places give the old cluster size and data region.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/free_space.h"

namespace fw {

class VolumeReader;

// A file an old folder names.
struct OldFatEntry {
    std::string name;
    // Outermost first; empty: the old root. A folder whose name is gone is
    // called "Deleted" and its old first cluster, as a deep search calls it.
    std::vector<std::string> folders;
    uint64_t size = 0;
    double created = 0;
    double modified = 0;
    // Where its bytes lay by the old allocation table, when the table is
    // still there and holds a whole chain for its size; empty otherwise.
    std::vector<ByteRun> pieces;
};

class OldFatFolders {
public:
    // Looks at one sector of free space at byte `offset` of the volume: a
    // sector that opens a folder ("." then "..") is kept.
    void look_at(int64_t offset, std::span<const uint8_t> sector);

    // Works out the old layout from the folders kept and reads their
    // entries: the files they name, by the byte of the volume where each
    // file's first cluster lay. Empty when fewer than two folders agree on a
    // layout.
    std::unordered_map<int64_t, OldFatEntry> files(VolumeReader& reader, int64_t volume_bytes) const;

    struct Layout {
        int64_t cluster_bytes = 0;
        int64_t cluster2_offset = 0;   // byte of cluster 2, where the data region begins
        int votes = 0;
    };
    // The layout most folders agree on (votes 0 when none is agreed on by two).
    Layout layout() const;

private:
    struct FolderStart {
        int64_t offset;
        uint32_t cluster;
        uint32_t parent;
    };
    std::vector<FolderStart> starts_;
};

} // namespace fw
