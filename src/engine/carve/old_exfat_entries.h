// The entry sets of an exFAT file system that was on a volume before it was
// formatted again: the sets of its folders lie in the new file system's
// free space, checked by their own checksum, and they name the files carved
// there. An exFAT folder has no "." entry, so the old layout (cluster size
// and where the cluster heap began) is worked out by vote: a folder's set
// gives its first cluster, and a set found where that cluster would begin
// agrees with one layout; a file's set whose size is that of a file carved
// at some byte agrees with the layouts that put its first cluster there.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/carve/old_fat_folders.h"
#include "engine/exfat/exfat_entry_set.h"

namespace fw {

class VolumeReader;

class OldExfatEntries {
public:
    // Looks at one sector of free space at byte `offset` of the volume: each
    // entry set that begins in it is kept (checked now when it ends in the
    // sector or the next one looked at, else read from the volume later).
    void look_at(int64_t offset, std::span<const uint8_t> sector);

    // A file the carving found at byte `offset`, `length` bytes long.
    void carved(int64_t offset, uint64_t length);

    // The files the sets name, by the byte of the volume where each file's
    // first cluster lay under the layout most witnesses agree on. Empty when
    // no layout has two witnesses more than any other.
    std::unordered_map<int64_t, OldFatEntry> files(VolumeReader& reader, int64_t volume_bytes);

    struct Layout {
        int64_t cluster_bytes = 0;
        int64_t heap_offset = 0;   // byte of cluster 2
        int votes = 0;
    };
    // The layout (votes 0 when none is agreed on); sets still to be read
    // from the volume are not counted until files() has read them.
    Layout layout(int64_t volume_bytes) const;

private:
    struct Found {
        int64_t offset;
        ExfatSet set;
    };
    void complete(VolumeReader& reader);
    void keep(int64_t at, std::span<const uint8_t> bytes);

    std::vector<Found> sets_;
    std::vector<int64_t> cut_;        // sets to be read from the volume
    // The bytes of a set that ran past the sector last looked at, from its
    // first entry on, and where it begins.
    std::vector<uint8_t> carry_;
    int64_t carry_at_ = 0;
    std::vector<int64_t> roots_;      // sectors that hold a root folder's own entries
    std::vector<std::pair<int64_t, uint64_t>> carved_;
};

} // namespace fw
