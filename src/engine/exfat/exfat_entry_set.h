// One entry set of an exFAT folder (file entry, stream extension, name
// entries) checked and read, and where a set lies on the volume.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/exfat/exfat_volume.h"

namespace fw {

struct ExfatSet {
    bool deleted = false;        // in-use bits cleared
    bool directory = false;
    bool no_fat_chain = false;
    size_t entries = 0;          // the file entry and its secondary entries
    uint32_t first_cluster = 0;
    uint64_t valid_length = 0;
    uint64_t data_length = 0;
    std::u16string name;
    double created = 0;          // day counts in UTC where the set gives an offset
    double modified = 0;
};

enum class SetCheck {
    ok,
    not_a_set,   // the first entry is no file entry
    damaged,     // a file entry whose set fails a check; `why` says which
};

// Reads the entry set that begins with the first entry of `bytes`, which
// holds the entries of the folder from there on. A deleted set is checked
// with its in-use bits set again, as they were when its checksum was
// written.
SetCheck parse_exfat_set(std::span<const uint8_t> bytes, ExfatSet& out, std::string& why);

// The byte positions of the `count` entries of a set whose first entry lies
// at `offset` in cluster `cluster`, when the set crosses into `next` after
// that cluster.
std::vector<int64_t> exfat_set_positions(const ExfatGeometry& geo, uint32_t cluster, uint32_t offset, size_t count,
                                         uint32_t next);

// How many free clusters are looked through for the rest of a set that its
// folder's last cluster read cuts short. A folder grows by the first free
// cluster after its last one, which lies past every file written into it
// since it last grew, and a deleted or shrunk folder has lost the chain to
// it: the rest may be far. Only a cluster that completes the set so that
// its checksum, taken over the whole set, comes out right is taken.
size_t exfat_cut_set_reach(int64_t cluster_bytes);

// Re-reads the set a record names (first entry at `offset` in `cluster`).
// A set crossing into another cluster is looked for in the cluster the
// allocation table names, the one after on the volume and the free ones
// after that (exfat_cut_set_reach of them); the one that passes its checks is
// taken. False, with `why`, when neither holds a set.
bool reread_exfat_set(ExfatVolume& vol, uint32_t cluster, uint32_t offset, ExfatSet& set,
                      std::vector<int64_t>& positions, std::vector<uint8_t>& bytes, std::string& why);

} // namespace fw
