// Index blocks ("INDX") of folder indexes, read without any I/O: the
// update-sequence check, and the folders that the entries of a block still
// name, in its used part and in the slack behind it where entries that were
// moved or removed leave their bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/ntfs/ntfs_layout.h"

namespace fw::ntfs {

// Checks that `block` is a whole index block: the "INDX" signature, an
// update-sequence array inside the block's first 512 bytes and before its
// entries, one entry per 512-byte stride, and every stride ending with the
// check value. Then puts the saved bytes back in place and returns true;
// anything else leaves the block as it was and returns false (a block
// written only in part, or bytes that are no index block).
bool fix_index_block(std::span<uint8_t> block);

// A folder as an entry of its parent's index names it.
struct IndexedFolder {
    uint32_t record = 0;
    uint16_t seq = 0;
    uint32_t parent = 0;
    uint16_t parent_seq = 0;
    std::string name;            // UTF-8
    uint8_t name_space = 0;      // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    int64_t changed = 0;         // FILETIME of the folder's last MFT change
};

// Appends to `out` every entry of a fixed-up index block that names a folder
// and holds up as one: an entry whose length is the one its key gives, a key
// that is exactly a $FILE_NAME with its name, a name of allowed characters,
// record and parent numbers of user files inside an MFT of `record_count`
// records, non-zero sequence numbers, and times between 1970 and 2200.
// Entries are looked for at every 8-byte step from the first entry to the
// block's end, so that those left in the slack are found as well. `owner` is
// the record of the folder the block belongs to; its entries must name it
// as their parent. A block found in free space has no known owner (-1).
void indexed_folders(std::span<const uint8_t> block, int64_t record_count, int64_t owner,
                     std::vector<IndexedFolder>& out);

} // namespace fw::ntfs
