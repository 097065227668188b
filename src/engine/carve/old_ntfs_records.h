// The MFT records of an NTFS file system that was on a volume before it was
// formatted again: records left in the new file system's free space name
// the files carved there, give their folders (by the parent each record's
// $FILE_NAME gives, found among the other records) and, for a fragmented
// file, its pieces by the record's data runs. Cluster numbers become bytes
// by the old cluster size: the one the old boot sector's copy in the
// volume's last sector gives, when it is still there, else the one most
// carved files agree on with the records whose size they have.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/carve/old_fat_folders.h"

namespace fw {

class VolumeReader;

class OldNtfsRecords {
public:
    // Looks at one sector of free space at byte `offset` of the volume: a
    // sector that opens a record ("FILE") is kept, to be read later.
    void look_at(int64_t offset, std::span<const uint8_t> sector);

    // A file the carving found at byte `offset`, `length` bytes long.
    void carved(int64_t offset, uint64_t length);

    // The files the records name, by the byte of the volume where each
    // file's first cluster lay. Empty when the old cluster size is not known.
    // A folder whose record is not found is called "Deleted" and its record
    // number, at the root.
    std::unordered_map<int64_t, OldFatEntry> files(VolumeReader& reader, int64_t volume_bytes) const;

    // The old cluster size by the old boot sector's copy in the volume's
    // last sector, else by vote of the records and carved files (0 when no
    // size has two witnesses more than any other).
    int64_t cluster_bytes(VolumeReader& reader, int64_t volume_bytes) const;

private:
    struct Record {
        int64_t offset;
        uint32_t number;
        uint16_t flags;            // in use, folder
        std::string name;
        uint32_t parent;
        bool has_parent;
        double created;
        double modified;
        uint64_t size;             // of the unnamed $DATA, when non-resident
        std::vector<std::pair<int64_t, int64_t>> runs;   // (LCN, clusters); LCN 0: sparse
        bool runs_whole;           // the runs cover the size, none damaged
    };
    std::vector<Record> read_records(VolumeReader& reader, int64_t volume_bytes) const;

    std::vector<int64_t> starts_;
    std::vector<std::pair<int64_t, uint64_t>> carved_;
};

} // namespace fw
