// The deleted-file scan of one NTFS volume: the walk over the MFT records
// that the MFT's own $BITMAP marks free, folder paths through the drive's
// folder cache, and grading against the volume bitmap. A deep search also
// reads the volume's index blocks for the names of folders whose own
// records were taken by other files.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ntfs/ntfs_index.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/run.h"

namespace fw::ntfs {

// Whether a reference that carries sequence number `ref` still names what a
// record with sequence number `now` holds (or held last, when the record is
// free). Freeing a record advances its sequence number by one (from 0xFFFF
// to 1; 0 stays 0) and taking it again for a new file keeps it: a record in
// use answers to its own number only, a free record also to the one before
// it. A reference with sequence number 0 asks for no check.
bool sequence_matches(uint16_t ref, uint16_t now, bool in_use);

// A folder of a found file: the path its files share and its key in the
// drive's folder cache.
struct FolderPlace {
    SharedText path;
    int32_t key = 0;
};

class NtfsScan {
public:
    NtfsScan(EngineRun& run, Host& host, NtfsVolume& vol);

    // Appends a found file for every free record that still holds a deleted,
    // non-directory file with a usable name.
    void record_walk();

    // The folder that the parent reference (record, seq) names, with its
    // path "C:\a\b\" ("Error" when an ancestor cannot be read). Adds the
    // folders it meets to the folder cache. A folder whose record still
    // holds it is keyed by its record number. One whose record now holds
    // something else is, with a deep search, the folder the index blocks
    // name; otherwise "Deleted " and the record number, keyed apart from
    // whatever folder the record holds now (keys below 0 are such folders).
    FolderPlace folder_place(uint32_t record, uint16_t seq);

    // The grade of a file's data: 100 resident, −3 encrypted, −1 no data,
    // otherwise the rounded share of its allocated clusters that are free.
    int8_t grade_of(const DataStream& data);

    // First cluster the bitmap window covers (for tests).
    int64_t window_first_cluster() const { return window_first_cluster_; }

private:
    // Makes the bitmap window cover cluster c; false when $Bitmap is unusable.
    bool cover(int64_t c);
    bool load_volume_bitmap();

    // What the scan knows of one record that a parent reference names.
    struct ParentRecord {
        bool readable = false;
        bool in_use = false;
        bool folder = false;   // a directory with a name
        uint16_t seq = 0;
        std::string name;
        uint32_t parent = 0;
        uint16_t parent_seq = 0;
    };
    // What a parent reference stands for: a folder-cache key and, for a
    // folder not yet in the cache, its entry and its own parent reference.
    struct FolderStep {
        bool readable = true;
        int32_t key = 0;
        std::string name;
        uint32_t parent = 0;
        uint16_t parent_seq = 0;
        bool deleted = false;
    };
    const ParentRecord& parent_record(uint32_t a);
    FolderStep step_of(uint32_t record, uint16_t seq);
    int32_t key_of(uint32_t record, uint16_t seq);
    int32_t synthetic_key(uint64_t tag);

    // The folder the index blocks name for a reference, or nullptr; read
    // from the volume on first use.
    const IndexedFolder* indexed_folder(uint32_t record, uint16_t seq);
    void load_index_names();
    void read_folder_indexes(VolumeReader& reader, int32_t block_size);
    void read_free_index_blocks(int32_t block_size);
    void take_index_block(std::span<uint8_t> block, int64_t owner);

    EngineRun& run_;
    Host& host_;
    NtfsVolume& vol_;
    std::vector<uint8_t> bitmap_window_;
    int64_t window_first_cluster_ = 0;
    // $Bitmap's own stream, read from MFT record 6 once per scan.
    std::optional<DataStream> volume_bitmap_;
    bool volume_bitmap_tried_ = false;
    std::vector<uint8_t> bitmap_bytes_;   // the whole bitmap, when small enough
    bool bitmap_in_memory_ = false;
    std::vector<uint8_t> folder_record_;
    // Paths already built this scan, by parent reference (record and
    // sequence number): most files share their folder with many others.
    std::unordered_map<uint64_t, FolderPlace> paths_;
    std::unordered_map<uint32_t, ParentRecord> parent_records_;
    // The parent reference of each folder-cache entry this scan added.
    std::unordered_map<int32_t, uint64_t> parent_of_key_;
    // Keys of folders that no record holds any more, handed out from -1 down.
    std::unordered_map<uint64_t, int32_t> synthetic_keys_;
    int32_t next_synthetic_key_ = -1;

    // Folders named by index entries, by reference; filled once, when a
    // deep search first meets a folder whose record was taken.
    std::unordered_map<uint64_t, IndexedFolder> index_names_;
    bool index_names_loaded_ = false;
    int64_t index_blocks_read_ = 0;
    std::vector<IndexedFolder> entries_;   // scratch for one block
};

} // namespace fw::ntfs
