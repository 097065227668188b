// One NTFS operation's view of its volume: the reader, the boot sector, MFT
// record 0 and the mapping of the MFT, and the reads built on them (clusters,
// runs, attribute values, MFT records). Created for one scan, recovery or
// wipe and released at its end.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/ntfs/ntfs_geometry.h"
#include "engine/ntfs/ntfs_record.h"
#include "engine/run.h"
#include "volume/host.h"
#include "volume/volume_reader.h"

namespace fw::ntfs {

// An attribute's value as a whole, which may be spread over the base record
// and extension records (through an $ATTRIBUTE_LIST): resident bytes, or the
// run list of every piece joined in VCN order.
struct DataStream {
    bool present = false;
    bool resident = false;
    std::vector<uint8_t> value;     // resident value
    std::vector<Run> runs;          // non-resident: from VCN 0, consecutive
    int64_t last_vcn = -1;          // last VCN the pieces cover
    int64_t data_size = 0;          // the file size (value length when resident)
    int64_t alloc_size = 0;
    int64_t init_size = 0;          // bytes past it read as zeros
    uint16_t flags = 0;
    int64_t compression_unit = 0;   // clusters per compression unit, 0 when not compressed
    bool damaged = false;           // a run list or a piece could not be read whole

    bool encrypted() const { return !resident && (flags & attr_encrypted); }
    bool compressed() const { return !resident && compression_unit > 0; }
    // The LCN of v (0 in a sparse run) and the clusters left in its run.
    Mapping map(int64_t v) const;
};

// Where read_file_record found a record.
struct RecordPlace {
    bool ok = false;
    int64_t lcn = 0;        // first cluster read
    int32_t offset = 0;     // byte offset of the record inside what was read
};

class NtfsVolume : public KeptVolume {
public:
    NtfsVolume(Host& host, const DriveInfo& drive, uint16_t reader_sectors = 64);

    // Creates the reader and takes the geometry from the boot sector;
    // re-creates the reader when one cluster does not fit its window. False
    // when the reader or the geometry could not be had (the user was shown why).
    bool open();
    // Reads MFT record 0 and the mapping of the MFT (following its attribute
    // list); false when record 0 is missing or the boot sector is unusable.
    bool load_mft();
    // record_count from the size of the MFT, bounded by what the volume holds.
    void count_records();

    const NtfsGeometry& geometry() const { return geo_; }
    int64_t bytes_per_sector() const { return geo_.bytes_per_sector; }
    int64_t sectors_per_cluster() const { return geo_.sectors_per_cluster; }
    int64_t cluster_size() const { return geo_.cluster_bytes; }
    // Clusters of the volume: from the boot sector, bounded by the source's size.
    int64_t total_clusters() const { return total_clusters_; }
    int64_t volume_bytes() const { return volume_bytes_; }
    // Clusters the boot sector gives the volume; more than total_clusters()
    // when the source is shorter than its boot sector says (an image cut short).
    int64_t boot_clusters() const { return geo_.boot_clusters; }
    bool source_cut_short() const { return geo_.boot_clusters > total_clusters_; }
    // Why a non-resident stream cannot be a file of this volume, or empty: a
    // data size larger than the volume, or clusters that its runs give twice
    // or that hold the volume's own boot sector or MFT. Copying such a stream
    // could write far more than the volume holds.
    std::string stream_fault(const DataStream& s) const;

    // Reads n clusters at lcn into dst (n × cluster size bytes), straight
    // from the volume: cluster data is read once, and going past the
    // window leaves it on the MFT records. False when the range leaves the
    // volume or cannot be read whole.
    bool read_clusters(int64_t n, uint8_t* dst, int64_t lcn);
    // Reads `count` clusters of the stream from VCN v into dst; sparse runs
    // give zeros. Stops at an unmapped VCN (false; the rest of dst is left).
    bool read_runs(const DataStream& s, int64_t count, uint8_t* dst, int64_t v);
    // Reads `len` bytes of the volume at `offset` through a reader, in
    // requests that each fit its window.
    bool read_volume(VolumeReader& reader, uint8_t* dst, int64_t len, int64_t offset);

    // Fetches MFT record `number` into dst (record_size bytes), fixups applied.
    RecordPlace read_file_record(int64_t number, std::span<uint8_t> dst) { return read_file_record(number, dst, *ntfs_reader); }
    // The same through another reader (the scan walks the MFT through one of
    // its own, so folder lookups do not move the walk's window).
    RecordPlace read_file_record(int64_t number, std::span<uint8_t> dst, VolumeReader& reader);

    // The unnamed attribute of `type` of a base record as one stream,
    // following the record's $ATTRIBUTE_LIST into extension records.
    DataStream stream_of(std::span<const uint8_t> record, int64_t record_no, uint16_t type);
    // The stream of one attribute alone (a record without an attribute list).
    DataStream stream_of(const Attr& attr);
    // The name a base record is listed under; when the record has an
    // attribute list and no name of its own, its names in extension records.
    RecordName name_of(std::span<const uint8_t> record, int64_t record_no);
    // The value of a stream, at most `limit` bytes (data size, or less).
    bool read_stream(const DataStream& s, std::vector<uint8_t>& out, int64_t limit);

    Host& host;
    const DriveInfo& drive;
    std::unique_ptr<VolumeReader> ntfs_reader;
    std::vector<uint8_t> mft_record0;
    int32_t record_size = 0;
    int32_t record_count = 0;
    DataStream mft_data;            // the MFT's own $DATA: record number to clusters
    // Set on a volume a recovery run keeps open: each record is then read
    // from the volume itself, never from a window filled for an earlier file.
    bool records_direct = false;

    // A second reader on the same volume, for reads that would otherwise
    // keep moving the main reader's window away from the MFT; nullptr when
    // it cannot be opened (the user was shown why).
    std::unique_ptr<VolumeReader> make_reader(uint16_t sectors) const;
    // A reader of its own for the scan's window on the volume bitmap
    // (created on first use): `reader_sectors` of the constructor, or one
    // cluster when that is more.
    VolumeReader& data_reader();
    uint16_t data_capacity() const { return static_cast<uint16_t>(std::max<int64_t>(data_sectors_, (cluster_size() + 511) / 512)); }

    DataStream stream_from_pieces(std::vector<Attr>& pieces);

private:
    void append_piece(DataStream& s, const Attr& piece, bool first);
    void finish_stream(DataStream& s) const;

    // ntfs_reader reads the boot sector and MFT records, one at a time from
    // all over the MFT: its window is 16 KiB (or one cluster), as a larger
    // one would mostly cost copying. Cluster data goes past it.
    uint16_t reader_sectors_ = 32;
    uint16_t data_sectors_;
    std::unique_ptr<VolumeReader> data_reader_;
    NtfsGeometry geo_;
    int64_t total_clusters_ = 0;
    int64_t volume_bytes_ = 0;
    // The clusters of the boot sector and the MFT, as (first, end) sorted by
    // first: set when the MFT is loaded.
    std::vector<std::pair<int64_t, int64_t>> metadata_extents_;
};

// A found file's MFT record as its volume holds it now: the volume opened and
// its MFT loaded for the file's own drive (so the record count is that
// drive's), then the record fetched (place.ok false when it cannot be).
// During a recovery run the volume is opened once and kept in the run's
// cache; each file's record is still read anew from the volume.
struct FoundRecord {
    NtfsVolume* vol = nullptr;              // `owned`, or the one a recovery run keeps
    std::unique_ptr<NtfsVolume> owned;
    std::vector<uint8_t> record;
    RecordPlace place;
};
// Nothing when the drive is gone, the reader fails or the MFT cannot be
// loaded; each is reported, `about` naming the file in the drive message.
std::optional<FoundRecord> open_found_record(EngineRun& run, Host& host, const FoundFile& file,
                                             const std::string& about);

// A base record with the extension records its $ATTRIBUTE_LIST names, read
// on demand, each once, and kept while attributes taken from them are used.
class BaseRecord {
public:
    BaseRecord(NtfsVolume& vol, std::span<const uint8_t> record, int64_t record_no);

    bool has_list() const { return has_list_; }
    // The unnamed attributes of `type`: in list order through the attribute
    // list when it names any, otherwise from the record itself.
    std::vector<Attr> attributes(uint16_t type);
    // Whether a listed attribute could not be found (its extension record
    // unreadable, reused or without it).
    bool missing() const { return missing_; }
    // Extension records named by the list that still belong to this base.
    std::vector<uint32_t> extension_records();

private:
    struct Entry {
        uint16_t type;
        bool named;
        int64_t first_vcn;
        uint32_t record;
    };
    std::span<const uint8_t> holder(uint32_t n);

    NtfsVolume& vol_;
    std::span<const uint8_t> record_;
    int64_t record_no_;
    bool has_list_ = false;
    bool missing_ = false;
    std::vector<Entry> entries_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_;   // empty vector: unusable
};

} // namespace fw::ntfs
