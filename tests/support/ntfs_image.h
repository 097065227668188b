// Builds small NTFS volumes byte by byte, for what real tools will not
// produce: damaged records, run lists, attribute lists and bitmaps. The
// volume has a boot sector, an MFT of `mft_records` records (record 0 the
// MFT with a resident $BITMAP, record 5 the root, record 6 $Bitmap) and a
// volume bitmap that the builder keeps in step with the clusters it uses.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fw::test {

// Little-endian values written into a byte buffer at `off`.
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v);
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v);

struct RunShape {
    int64_t length;
    int64_t lcn;   // 0 = sparse
};

// Encodes a run list (with its end mark) from absolute LCNs.
std::vector<uint8_t> encode_runs(const std::vector<RunShape>& runs);

struct NtfsAttr {
    std::vector<uint8_t> bytes;   // the whole attribute, header included
};

// A resident attribute with the given value (and optional UTF-16 name).
NtfsAttr resident_attr(uint16_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"",
                       uint16_t flags = 0);
// A non-resident attribute; sizes default from the runs.
struct NonResidentShape {
    uint16_t type = 0x80;
    std::vector<RunShape> runs;
    int64_t first_vcn = 0;
    int64_t last_vcn = -1;        // -1: first_vcn + clusters of the runs − 1
    int64_t alloc_size = -1;      // -1: clusters × cluster size
    int64_t data_size = -1;       // -1: alloc_size
    int64_t init_size = -1;       // -1: data_size
    uint16_t flags = 0;
    uint16_t compression_unit = 0;
    std::u16string name;
    std::vector<uint8_t> raw_runs; // when not empty, used instead of runs
};
NtfsAttr nonresident_attr(const NonResidentShape& shape, int64_t cluster_size);

std::vector<uint8_t> std_info_value(int64_t created_ft, int64_t changed_ft);
std::vector<uint8_t> file_name_value(uint32_t parent, const std::u16string& name, uint8_t name_space = 1,
                                     uint16_t parent_seq = 1);
// One $ATTRIBUTE_LIST entry.
std::vector<uint8_t> attr_list_entry(uint16_t type, int64_t first_vcn, uint32_t record, uint16_t id = 0);

struct NtfsRecord {
    bool present = false;
    uint16_t flags = 0;                // 1 in use, 2 directory
    uint16_t sequence = 1;             // advanced each time the record is freed
    uint64_t base_record = 0;
    std::vector<NtfsAttr> attrs;
    bool omit_end_mark = false;
    bool skip_fixups = false;          // leave stride ends as written
};

class NtfsImage {
public:
    NtfsImage(int64_t cluster_size = 4096, int64_t total_clusters = 2048, int mft_records = 64,
              int64_t bytes_per_sector = 512, int32_t record_size = 1024);

    int64_t cluster_size() const { return cs_; }
    int64_t total_clusters() const { return total_clusters_; }
    int32_t record_size() const { return record_size_; }
    int mft_records() const { return mft_records_; }
    int64_t first_free_cluster() const { return next_free_; }

    NtfsRecord& record(int n) { return records_.at(static_cast<size_t>(n)); }
    // The MFT's own bitmap bit for record n.
    void set_record_in_use(int n, bool in_use);
    // Volume bitmap bit of cluster c.
    void set_cluster_used(int64_t c, bool used);
    bool cluster_used(int64_t c) const;
    // Clusters from the free area, marked used when `mark` is set.
    int64_t allocate(int64_t clusters, bool mark = true);
    // Writes bytes at cluster lcn.
    void put(int64_t lcn, const std::string& bytes);
    void put_bytes(int64_t offset, const std::vector<uint8_t>& bytes);

    // A file record with standard information, one $FILE_NAME and the given
    // data attribute; in use (and its MFT bit set) unless deleted.
    NtfsRecord& add_file(int n, const std::u16string& name, uint32_t parent, NtfsAttr data, bool deleted = true);
    NtfsRecord& add_dir(int n, const std::u16string& name, uint32_t parent, bool deleted = false);
    // Raw access after build(), e.g. to break a record on purpose.
    std::vector<uint8_t>& bytes() { return image_; }
    int64_t record_offset(int n) const { return mft_lcn_ * cs_ + static_cast<int64_t>(n) * record_size_; }

    // Lays out every record (with fixups), the MFT bitmap and the volume
    // bitmap into the image; then writes it to a file.
    void build();
    void write(const std::filesystem::path& p);

    // Boot-sector fields, changeable before build().
    uint32_t clusters_per_record_field = 0xF6;
    // When set, the MFT's $DATA is split at mft_split_vcn: record 0 keeps the
    // first piece and an $ATTRIBUTE_LIST, this extension record the rest.
    int mft_extension_record = -1;
    int64_t mft_split_vcn = 0;
    int64_t mft_lcn() const { return mft_lcn_; }
    int64_t bitmap_lcn() const { return bitmap_lcn_; }
    std::vector<uint8_t> mft_bitmap;   // resident value of record 0's $BITMAP

private:
    std::vector<uint8_t> serialize(int n, const NtfsRecord& r) const;

    int64_t cs_;
    int64_t total_clusters_;
    int mft_records_;
    int64_t bps_;
    int32_t record_size_;
    int64_t mft_lcn_ = 0;
    int64_t mft_clusters_ = 0;
    int64_t bitmap_lcn_ = 0;
    int64_t bitmap_clusters_ = 0;
    int64_t next_free_ = 0;
    std::vector<NtfsRecord> records_;
    std::vector<uint8_t> volume_bitmap_;
    std::vector<uint8_t> image_;
};

} // namespace fw::test
