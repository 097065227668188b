/*
 * Builds small NTFS volumes in memory. The free functions encode little-endian fields, run lists,
 * attribute headers and the values of standard information, file names and attribute-list entries,
 * and NtfsImage keeps records made from them. The constructor fixes the layout: boot cluster, then
 * the MFT, then the volume bitmap, then free space. Callers add records and allocate clusters,
 * then call build(), which rewrites records 0 and 6, serializes every present record with fixups
 * and copies the volume bitmap; bytes() allows edits before write() saves the image.
 */
#include "support/ntfs_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fw::test {

// Little-endian, with no range check: off plus the width must lie inside b.
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

namespace {
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Two bytes per UTF-16 code unit, low byte first; no length or terminator is written, callers
// store the count elsewhere.
void append_name(std::vector<uint8_t>& b, size_t off, const std::u16string& name)
{
    for (size_t i = 0; i < name.size(); ++i)
        put16(b, off + 2 * i, static_cast<uint16_t>(name[i]));
}

// Fewest bytes, 1 to 8, that hold v unsigned: 0 and 255 take 1, 256 takes 2.
int unsigned_width(uint64_t v)
{
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    return n;
}

// Fewest bytes whose two's-complement range holds v: 127 and -128 take 1, 200 and -129 take 2.
int signed_width(int64_t v)
{
    for (int n = 1; n < 8; ++n) {
        int64_t lo = -(int64_t{1} << (8 * n - 1));
        int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi)
            return n;
    }
    return 8;
}

} // namespace

// Each run is a header byte (length width low nibble, offset width high nibble), the length, then
// the LCN as a signed delta from the previous non-sparse run; lcn 0 writes no offset and keeps the
// base. Runs {3 at 100}, {2 sparse}, {4 at 90} give 11 03 64, 01 02, 11 04 F6, then 00.
std::vector<uint8_t> encode_runs(const std::vector<RunShape>& runs)
{
    std::vector<uint8_t> out;
    int64_t prev = 0;
    for (const RunShape& r : runs) {
        int lw = unsigned_width(static_cast<uint64_t>(r.length));
        int ow = 0;
        int64_t delta = 0;
        if (r.lcn != 0) {
            delta = r.lcn - prev;
            ow = signed_width(delta);
            prev = r.lcn;
        }
        out.push_back(static_cast<uint8_t>(lw | (ow << 4)));
        for (int i = 0; i < lw; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(r.length) >> (8 * i)));
        for (int i = 0; i < ow; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(0);
    return out;
}

// A 24-byte header, the name at 24, the value at the next multiple of 8, the total rounded up to
// 8: a 72-byte value with no name gives value offset 24 and length 96.
NtfsAttr resident_attr(uint16_t type, const std::vector<uint8_t>& value, const std::u16string& name, uint16_t flags)
{
    size_t name_off = 24;
    size_t value_off = align8(name_off + 2 * name.size());
    size_t len = align8(value_off + value.size());
    std::vector<uint8_t> b(len, 0);
    put32(b, 0, type);
    put32(b, 4, static_cast<uint32_t>(len));
    b[8] = 0;
    b[9] = static_cast<uint8_t>(name.size());
    put16(b, 10, static_cast<uint16_t>(name_off));
    put16(b, 12, flags);
    put32(b, 16, static_cast<uint32_t>(value.size()));
    put16(b, 20, static_cast<uint16_t>(value_off));
    append_name(b, name_off, name);
    std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(value_off));
    return {b};
}

NtfsAttr nonresident_attr(const NonResidentShape& s, int64_t cluster_size)
{
    int64_t clusters = 0;
    for (const RunShape& r : s.runs)
        clusters += r.length;
    // Only -1 means derive; any other value, negatives included, is written as given. Runs
    // totalling 3 clusters at 4096 bytes give last VCN first + 2 and, through the chain below, all
    // three sizes 12288.
    int64_t last = s.last_vcn >= 0 || s.last_vcn < -1 ? s.last_vcn : s.first_vcn + clusters - 1;
    int64_t alloc = s.alloc_size >= 0 ? s.alloc_size : clusters * cluster_size;
    int64_t data = s.data_size >= 0 ? s.data_size : alloc;
    int64_t init = s.init_size >= 0 ? s.init_size : data;
    // raw_runs replaces only the encoded bytes; the sizes above still come from runs.
    std::vector<uint8_t> runs = s.raw_runs.empty() ? encode_runs(s.runs) : s.raw_runs;
    size_t header = s.compression_unit ? 72 : 64;
    size_t name_off = header;
    size_t runs_off = align8(name_off + 2 * s.name.size());
    size_t len = align8(runs_off + runs.size());
    std::vector<uint8_t> b(len, 0);
    put32(b, 0, s.type);
    put32(b, 4, static_cast<uint32_t>(len));
    b[8] = 1;
    b[9] = static_cast<uint8_t>(s.name.size());
    put16(b, 10, static_cast<uint16_t>(name_off));
    put16(b, 12, s.flags);
    put64(b, 16, static_cast<uint64_t>(s.first_vcn));
    put64(b, 24, static_cast<uint64_t>(last));
    put16(b, 32, static_cast<uint16_t>(runs_off));
    put16(b, 34, s.compression_unit);
    put64(b, 40, static_cast<uint64_t>(alloc));
    put64(b, 48, static_cast<uint64_t>(data));
    put64(b, 56, static_cast<uint64_t>(init));
    append_name(b, name_off, s.name);
    std::copy(runs.begin(), runs.end(), b.begin() + static_cast<std::ptrdiff_t>(runs_off));
    return {b};
}

// The times at offsets 0 and 8 take created_ft, those at 16 and 24 changed_ft; everything else
// stays zero.
std::vector<uint8_t> std_info_value(int64_t created_ft, int64_t changed_ft)
{
    std::vector<uint8_t> v(72, 0);
    put64(v, 0, static_cast<uint64_t>(created_ft));
    put64(v, 8, static_cast<uint64_t>(created_ft));
    put64(v, 16, static_cast<uint64_t>(changed_ft));
    put64(v, 24, static_cast<uint64_t>(changed_ft));
    return v;
}

std::vector<uint8_t> file_name_value(uint32_t parent, const std::u16string& name, uint8_t name_space,
                                     uint16_t parent_seq)
{
    std::vector<uint8_t> v(66 + 2 * name.size(), 0);
    // The parent's record number fills the low 48 bits and parent_seq the top 16; the name length
    // in code units goes at 64, the namespace at 65, the name at 66, times and sizes stay zero.
    put64(v, 0, parent | (static_cast<uint64_t>(parent_seq) << 48));
    v[64] = static_cast<uint8_t>(name.size());
    v[65] = name_space;
    append_name(v, 66, name);
    return v;
}

// A 32-byte entry with no name; its record reference carries sequence 1, the sequence records
// start with.
std::vector<uint8_t> attr_list_entry(uint16_t type, int64_t first_vcn, uint32_t record, uint16_t id)
{
    std::vector<uint8_t> e(32, 0);
    put32(e, 0, type);
    put16(e, 4, 32);
    e[6] = 0;
    e[7] = 26;
    put64(e, 8, static_cast<uint64_t>(first_vcn));
    put64(e, 16, record | (uint64_t{1} << 48));
    put16(e, 24, id);
    return e;
}

NtfsImage::NtfsImage(int64_t cluster_size, int64_t total_clusters, int mft_records, int64_t bytes_per_sector,
                     int32_t record_size)
    : cs_(cluster_size), total_clusters_(total_clusters), mft_records_(mft_records), bps_(bytes_per_sector),
      record_size_(record_size)
{
    // The MFT starts at the first cluster at or past byte 16384, never at cluster 0. With the
    // defaults the MFT is clusters 4 to 19, the bitmap cluster 20 and free space starts at 21; at
    // least one cluster must remain free.
    mft_lcn_ = std::max<int64_t>(1, (16384 + cs_ - 1) / cs_);
    mft_clusters_ = (static_cast<int64_t>(mft_records_) * record_size_ + cs_ - 1) / cs_;
    bitmap_lcn_ = mft_lcn_ + mft_clusters_;
    bitmap_clusters_ = ((total_clusters_ + 7) / 8 + cs_ - 1) / cs_;
    next_free_ = bitmap_lcn_ + bitmap_clusters_;
    if (next_free_ >= total_clusters_)
        throw std::runtime_error("volume too small");
    records_.resize(static_cast<size_t>(mft_records_));
    volume_bitmap_.assign(static_cast<size_t>((total_clusters_ + 7) / 8), 0);
    mft_bitmap.assign(align8((static_cast<size_t>(mft_records_) + 7) / 8), 0);
    image_.assign(static_cast<size_t>(total_clusters_ * cs_), 0);
    for (int64_t c = 0; c < next_free_; ++c)
        set_cluster_used(c, true);
    // Only a record larger than a cluster replaces the field with a cluster count; otherwise it
    // keeps its member default.
    if (record_size_ > cs_)
        clusters_per_record_field = static_cast<uint32_t>(record_size_ / cs_);

    // The system files: the MFT, records 1 to 15 in use, the root, $Bitmap.
    for (int n = 0; n < 16 && n < mft_records_; ++n) {
        records_[static_cast<size_t>(n)].present = true;
        records_[static_cast<size_t>(n)].flags = 1;
        set_record_in_use(n, true);
    }
    // Record 5 is a live directory named "." in namespace 3 and its own parent; records 1 to 4 and
    // 7 to 15 have no attributes unless replaced, so they serialize as a header and an end mark.
    records_[5].flags = 3;
    records_[5].attrs = {resident_attr(0x10, std_info_value(0, 0)), resident_attr(0x30, file_name_value(5, u".", 3))};
}

// Bits go lowest first within each byte: record 10 is bit 2 of byte 1.
void NtfsImage::set_record_in_use(int n, bool in_use)
{
    auto& b = mft_bitmap[static_cast<size_t>(n / 8)];
    b = static_cast<uint8_t>(in_use ? (b | (1 << (n % 8))) : (b & ~(1 << (n % 8))));
}

void NtfsImage::set_cluster_used(int64_t c, bool used)
{
    auto& b = volume_bitmap_[static_cast<size_t>(c / 8)];
    b = static_cast<uint8_t>(used ? (b | (1 << (c % 8))) : (b & ~(1 << (c % 8))));
}

bool NtfsImage::cluster_used(int64_t c) const { return (volume_bitmap_[static_cast<size_t>(c / 8)] >> (c % 8)) & 1; }

// Clusters are handed out in order and never reused. With mark false they still leave the free
// area, so later allocations cannot overlap them, but stay clear in the bitmap; on a fresh default
// image allocate(3) returns 21.
int64_t NtfsImage::allocate(int64_t clusters, bool mark)
{
    int64_t at = next_free_;
    if (at + clusters > total_clusters_)
        throw std::runtime_error("volume full");
    next_free_ += clusters;
    for (int64_t c = at; c < at + clusters; ++c)
        set_cluster_used(c, mark);
    return at;
}

void NtfsImage::put(int64_t lcn, const std::string& bytes)
{
    std::memcpy(image_.data() + lcn * cs_, bytes.data(), bytes.size());
}

void NtfsImage::put_bytes(int64_t offset, const std::vector<uint8_t>& bytes)
{
    std::memcpy(image_.data() + offset, bytes.data(), bytes.size());
}

// The whole record is reset, so sequence returns to 1 and base_record to 0.
NtfsRecord& NtfsImage::add_file(int n, const std::u16string& name, uint32_t parent, NtfsAttr data, bool deleted)
{
    NtfsRecord& r = record(n);
    r = NtfsRecord{};
    r.present = true;
    r.flags = deleted ? 0 : 1;
    // 2026-01-02 03:04:05 UTC created, one hour later changed.
    const int64_t ft = (int64_t{1767323045} + 11644473600LL) * 10000000LL;
    // FILETIME ticks: Unix seconds plus the 11644473600 seconds from 1601 to 1970, times 10^7; the
    // change time adds 3600 × 10^7.
    r.attrs = {resident_attr(0x10, std_info_value(ft, ft + 3600LL * 10000000LL)),
               resident_attr(0x30, file_name_value(parent, name, 1)), std::move(data)};
    set_record_in_use(n, !deleted);
    return r;
}

NtfsRecord& NtfsImage::add_dir(int n, const std::u16string& name, uint32_t parent, bool deleted)
{
    NtfsRecord& r = record(n);
    r = NtfsRecord{};
    r.present = true;
    r.flags = static_cast<uint16_t>(deleted ? 2 : 3);
    r.attrs = {resident_attr(0x10, std_info_value(0, 0)), resident_attr(0x30, file_name_value(parent, name, 1))};
    set_record_in_use(n, !deleted);
    return r;
}

std::vector<uint8_t> NtfsImage::serialize(int n, const NtfsRecord& r) const
{
    std::vector<uint8_t> b(static_cast<size_t>(record_size_), 0);
    std::memcpy(b.data(), "FILE", 4);
    // One check value plus one saved word per 512-byte stride: 1024-byte records give 3 entries
    // and the first attribute at align8(54) = 56.
    const size_t usa_count = static_cast<size_t>(record_size_ / 512 + 1);
    put16(b, 4, 48);
    put16(b, 6, static_cast<uint16_t>(usa_count));
    put16(b, 16, r.sequence);
    put16(b, 18, 1);
    size_t off = align8(48 + 2 * usa_count);
    put16(b, 20, static_cast<uint16_t>(off));
    put16(b, 22, r.flags);
    for (const NtfsAttr& a : r.attrs) {
        if (off + a.bytes.size() > b.size())
            throw std::runtime_error("record overflow");
        std::copy(a.bytes.begin(), a.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
        off += a.bytes.size();
    }
    // The end mark is 0xFFFFFFFF plus four zero bytes, dropped when omitted or fewer than 8 bytes
    // remain; the used size at 24 includes it.
    if (!r.omit_end_mark && off + 8 <= b.size()) {
        put32(b, off, 0xFFFFFFFFu);
        off += 8;
    }
    put32(b, 24, static_cast<uint32_t>(off));
    put32(b, 28, static_cast<uint32_t>(record_size_));
    put64(b, 32, r.base_record);
    put32(b, 44, static_cast<uint32_t>(n));
    // Update sequence: each stride's last two bytes go to the array, the
    // check value takes their place.
    const uint16_t check = 0x0007;
    put16(b, 48, check);
    // Runs after every other field is written, so the saved words are final. With skip_fixups the
    // array gets the words but the stride ends keep them instead of the check value.
    for (size_t i = 1; i < usa_count; ++i) {
        size_t end = 512 * i - 2;
        b[48 + 2 * i] = b[end];
        b[48 + 2 * i + 1] = b[end + 1];
        if (!r.skip_fixups)
            put16(b, end, check);
    }
    return b;
}

void NtfsImage::build()
{
    // Boot sector.
    std::vector<uint8_t> boot(512, 0);
    boot[0] = 0xEB;
    boot[1] = 0x52;
    boot[2] = 0x90;
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    put16(boot, 11, static_cast<uint16_t>(bps_));
    // Clusters of more than 128 sectors are written as 256 - log2(sectors).
    const int64_t spc = cs_ / bps_;
    // 4096-byte clusters of 512-byte sectors give 8; 131072-byte clusters give 256 sectors,
    // written as 256 - 8 = 248.
    boot[13] = static_cast<uint8_t>(spc <= 128 ? spc : 256 - std::countr_zero(static_cast<uint64_t>(spc)));
    boot[21] = 0xF8;
    // The defaults give 2048 × 4096 / 512 - 1 = 16383. The field at 56 gets the MFT's own LCN; no
    // separate copy of the MFT is written.
    put64(boot, 40, static_cast<uint64_t>(total_clusters_ * cs_ / bps_ - 1));
    put64(boot, 48, static_cast<uint64_t>(mft_lcn_));
    put64(boot, 56, static_cast<uint64_t>(mft_lcn_));
    put32(boot, 64, clusters_per_record_field);
    put32(boot, 68, 0xF6);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    std::copy(boot.begin(), boot.end(), image_.begin());

    // Record 0 and record 6 describe the MFT and the volume bitmap.
    NtfsRecord& mft = records_[0];
    NonResidentShape md;
    md.runs = {{mft_clusters_, mft_lcn_}};
    md.data_size = static_cast<int64_t>(mft_records_) * record_size_;
    // Record 0 is rebuilt on each build(), its $BITMAP taking mft_bitmap as it stands now, so
    // later bit changes need another build().
    mft.attrs = {resident_attr(0x10, std_info_value(0, 0)), resident_attr(0x30, file_name_value(5, u"$MFT", 3)),
                 nonresident_attr(md, cs_), resident_attr(0xB0, mft_bitmap)};
    // Record 0 keeps VCNs 0 to mft_split_vcn - 1 with the full allocated size; the extension
    // record holds the rest with all sizes zero. Of the five list entries, only the second $DATA
    // piece points at the extension record.
    if (mft_extension_record > 0) {
        const auto ext = static_cast<uint32_t>(mft_extension_record);
        NonResidentShape first = md;
        first.runs = {{mft_split_vcn, mft_lcn_}};
        first.last_vcn = mft_split_vcn - 1;
        first.alloc_size = mft_clusters_ * cs_;
        NonResidentShape rest;
        rest.runs = {{mft_clusters_ - mft_split_vcn, mft_lcn_ + mft_split_vcn}};
        rest.first_vcn = mft_split_vcn;
        rest.alloc_size = rest.data_size = rest.init_size = 0;
        std::vector<uint8_t> list;
        for (auto e : {attr_list_entry(0x10, 0, 0), attr_list_entry(0x30, 0, 0), attr_list_entry(0x80, 0, 0),
                       attr_list_entry(0x80, mft_split_vcn, ext), attr_list_entry(0xB0, 0, 0)})
            list.insert(list.end(), e.begin(), e.end());
        mft.attrs = {resident_attr(0x10, std_info_value(0, 0)), resident_attr(0x20, list),
                     resident_attr(0x30, file_name_value(5, u"$MFT", 3)), nonresident_attr(first, cs_),
                     resident_attr(0xB0, mft_bitmap)};
        NtfsRecord& er = records_.at(ext);
        er.present = true;
        er.flags = 1;
        er.base_record = uint64_t{1} << 48;
        er.attrs = {nonresident_attr(rest, cs_)};
    }
    if (mft_records_ > 6) {
        NtfsRecord& bm = records_[6];
        NonResidentShape bd;
        bd.runs = {{bitmap_clusters_, bitmap_lcn_}};
        bd.data_size = (total_clusters_ + 7) / 8;
        bm.attrs = {resident_attr(0x10, std_info_value(0, 0)), resident_attr(0x30, file_name_value(5, u"$Bitmap", 3)),
                    nonresident_attr(bd, cs_)};
    }
    // Absent records are skipped, so their slots keep whatever the image already holds, zeros
    // unless put() wrote there.
    for (int n = 0; n < mft_records_; ++n) {
        const NtfsRecord& r = records_[static_cast<size_t>(n)];
        if (!r.present)
            continue;
        std::vector<uint8_t> b = serialize(n, r);
        std::copy(b.begin(), b.end(), image_.begin() + record_offset(n));
    }
    // Copied last, so it reflects every set_cluster_used and allocate call made before this
    // build().
    std::copy(volume_bitmap_.begin(), volume_bitmap_.end(), image_.begin() + bitmap_lcn_ * cs_);
}

void NtfsImage::write(const std::filesystem::path& p)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

} // namespace fw::test
