// MFT record parsing without any I/O: update-sequence fixups, the attribute
// walk, attribute values, run lists and the VCN-to-LCN mapping. Every length
// and offset comes from the volume and is checked against the bytes it
// indexes; damage ends a walk or a run list, it never reads past the record.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ntfs/ntfs_layout.h"

namespace fw::ntfs {

// Copies each update-sequence entry over the last two bytes of its 512-byte
// stride. The check value is not compared (no torn-write detection); entries
// that would fall outside the record are left alone.
void apply_fixups(std::span<uint8_t> record);

bool has_file_signature(std::span<const uint8_t> record);
// Header of a record, or nothing when the record is too small for one.
std::optional<RecordHeader> record_header(std::span<const uint8_t> record);

// One attribute inside a record: exactly the bytes its length field covers.
class Attr {
public:
    explicit Attr(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::span<const uint8_t> bytes() const { return bytes_; }
    uint16_t type() const;
    bool non_resident() const { return bytes_[8] != 0; }
    uint8_t name_length() const { return bytes_[9]; }
    uint16_t flags() const;
    // First VCN of a non-resident attribute; 0 for a resident one.
    int64_t first_vcn() const;

    // Resident value, or nothing when its offset and length leave the attribute.
    std::optional<std::span<const uint8_t>> value() const;
    // Header of a non-resident attribute, or nothing when the attribute is too
    // short for it or its run list offset leaves it.
    std::optional<NonResidentHeader> non_resident_header() const;
    // The run list bytes (non-resident only; empty when unusable).
    std::span<const uint8_t> run_bytes() const;

private:
    std::span<const uint8_t> bytes_;
};

// Calls fn(Attr) for each attribute from the first one on, until the end mark
// or until an attribute whose length is shorter than a header or leaves the
// record; fn returns false to stop early.
template <typename Fn>
void for_each_attribute(std::span<const uint8_t> record, Fn&& fn);

// The attribute walk with the skip count: every attribute counts toward skip,
// whatever its type; named attributes are never returned.
std::optional<Attr> find_attribute(std::span<const uint8_t> record, uint16_t type, int32_t skip);
// The first unnamed attribute of the type.
inline std::optional<Attr> first_attribute(std::span<const uint8_t> record, uint16_t type)
{
    return find_attribute(record, type, 0);
}

// Allocated size (non-resident, low 32 bits) or value length (resident).
int32_t value_alloc_size(const Attr& attr);
// Data size (non-resident, low 32 bits) or value length (resident).
int32_t value_data_size(const Attr& attr);

// No VCN, LCN or run length of a sound volume comes near this (2^40 clusters
// are 4 PiB at 4 KiB); anything larger is damage. It keeps every product of
// a cluster count and a cluster size inside 64 bits.
inline constexpr int64_t max_clusters = int64_t{1} << 40;

// One run of a decoded run list; lcn is 0 for a sparse run.
struct Run {
    int64_t vcn = 0;
    int64_t length = 0;
    int64_t lcn = 0;
    bool sparse() const { return lcn == 0; }
};

// Result of mapping a VCN: the LCN (0 in a sparse run) and the clusters left
// in the run from that VCN.
struct Mapping {
    bool mapped = false;
    int64_t lcn = 0;
    int64_t left = 0;
};

// Walks the attribute's run list from its first VCN to find v. A run list
// that ends early, or an entry that is damaged, leaves v unmapped.
Mapping vcn_to_lcn(const Attr& attr, int64_t v);

struct DecodedRuns {
    std::vector<Run> runs;     // from the attribute's first VCN, consecutive
    bool damaged = false;      // an entry was malformed before the end mark
};
// Decodes the whole run list of a non-resident attribute.
DecodedRuns decode_runs(const Attr& attr);

bool bit_is_set(std::span<const uint8_t> bytes, uint64_t n);

// FILETIME (100 ns since 1601) to seconds since 1970, truncating toward zero.
int64_t filetime_to_unix(int64_t t);

// The name a record is listed under: among its unnamed $FILE_NAME attributes
// the one with the lowest namespace (0..3; the first one on ties), and the
// parent reference (record number and sequence number) of the last
// $FILE_NAME in record order.
struct RecordName {
    std::string name;          // UTF-8; empty when no usable $FILE_NAME
    uint32_t parent = 0;
    uint16_t parent_seq = 0;
    bool has_parent = false;
};
RecordName choose_name(std::span<const uint8_t> record);
// The same choice among $FILE_NAME attributes gathered elsewhere (in order).
RecordName choose_name(const std::vector<Attr>& file_names);

// Makes that choice one $FILE_NAME at a time.
class NamePicker {
public:
    void add(const Attr& file_name);
    RecordName result() const;

private:
    RecordName out_;
    int best_space_ = 4;
    std::span<const uint8_t> best_;
};

// Creation and MFT-change times of a $STANDARD_INFORMATION as day counts,
// 0 when absent.
struct RecordTimes {
    double created = 0;
    double modified = 0;
};
RecordTimes times_of(const Attr& standard_information);

// What the scan needs of a record, gathered in one pass over its attributes.
struct RecordSummary {
    RecordName name;
    RecordTimes times;
    std::optional<Attr> data;   // the first unnamed $DATA
    bool has_list = false;      // an $ATTRIBUTE_LIST: names and data may live elsewhere
};
RecordSummary summarize(std::span<const uint8_t> record);

// ---- template definitions ----

template <typename Fn>
void for_each_attribute(std::span<const uint8_t> record, Fn&& fn)
{
    auto header = record_header(record);
    if (!header)
        return;
    size_t off = header->attrs_offset.get();
    while (off < record.size() && record.size() - off >= 4) {
        auto type = load<Le32>(record, off);
        if ((type->get() & 0xFFFF) == at_end)
            return;
        auto length = load<Le32>(record, off + 4);
        if (!length)
            return;
        uint32_t len = length->get();
        // A length shorter than a header, or one that leaves the record,
        // ends the list: it can neither loop nor read past the record.
        if (len < sizeof(AttrHeader) || len > record.size() - off)
            return;
        if (!fn(Attr(record.subspan(off, len))))
            return;
        off += len;
    }
}

} // namespace fw::ntfs
