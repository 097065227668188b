// Recognising a cluster of directory entries among arbitrary bytes: what a
// deep search takes from the free clusters of a FAT volume, where folders
// that were deleted, or lost when the volume was formatted again, left their
// entry blocks behind.
#pragma once
#include <cstdint>
#include <span>

#include "engine/fat/fat_volume.h"

namespace fw {

struct EntryBlock {
    enum class Kind {
        none,           // not a block of directory entries
        folder_start,   // the first cluster of a folder: "." and ".." lead it
        continuation,   // a later cluster of some folder
    };
    Kind kind = Kind::none;
    // folder_start: the first cluster ".." names (0 for the root folder).
    uint32_t parent_cluster = 0;
    // The end-of-folder mark stands in the block: the folder has no more
    // clusters after this one.
    bool ends = false;
};

// Whether `bytes`, the whole of cluster `cluster` of the volume, read as a
// block of directory entries. The test is strict, so that file data (text,
// pictures, zeros, random bytes) is never taken for entries:
//  - every 32-byte entry up to the end mark is plausible: 8.3 name bytes
//    that a name may hold (upper case, no forbidden characters), no reserved
//    attribute or case-flag bits, real dates and times, a first cluster
//    inside the data region, a size no larger than the volume and none on a
//    folder;
//  - long-name entries have their fixed fields, valid characters and
//    padding, and a live run carries the checksum of the 8.3 entry after it
//    and counts down to it;
//  - "." may only be the first entry and must name this very cluster, ".."
//    only the second, after ".";
//  - after the end mark every byte is zero, and a block that begins with it
//    holds nothing and is not taken.
EntryBlock classify_entry_block(std::span<const uint8_t> bytes, uint32_t cluster, const FatGeometry& geo);

// Whether a long-name entry holds the end of its name: the 0x0000 after the
// last character, or the 0xFFFF padding after that.
bool long_name_piece_ends(const uint8_t* entry);

// The checksum of an 8.3 name (its 11 bytes) that the long-name entries of
// the same file carry.
uint8_t short_name_checksum(const uint8_t* name11);

} // namespace fw
