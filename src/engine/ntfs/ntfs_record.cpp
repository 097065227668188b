/*
 * Reads MFT records held in memory: update-sequence fixups, the attribute walk, resident values,
 * run lists, and a record's name and times. apply_fixups has to run on a raw record before the
 * others read it, because until then each 512-byte stride ends with the check value instead of
 * data. Each Attr is a span that for_each_attribute hands out, and its accessors check every
 * offset against that span. RunReader decodes run entries one at a time for both vcn_to_lcn and
 * decode_runs. NamePicker gathers $FILE_NAME attributes for choose_name and summarize.
 */
#include "engine/ntfs/ntfs_record.h"

#include <cstring>

#include "engine/datetime.h"
#include "engine/names.h"

namespace fw::ntfs {

void apply_fixups(std::span<uint8_t> record)
{
    auto header = record_header(record);
    if (!header)
        return;
    size_t usa = header->usa_offset.get();
    size_t count = header->usa_count.get();
    // A count of 0 or 1 means there are no strides to restore.
    if (count < 2)
        return;
    for (size_t i = 1; i < count; ++i) {
        size_t from = usa + 2 * i;
        // Stride i ends at 512 * i - 2: 510 for i = 1, 1022 for i = 2.
        size_t to = 512 * i - 2;
        // Stops at the first entry out of range; entries already copied stay copied.
        if (from + 2 > record.size() || to + 2 > record.size())
            return;
        std::memmove(record.data() + to, record.data() + from, 2);
    }
}

bool has_file_signature(std::span<const uint8_t> record)
{
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

std::optional<RecordHeader> record_header(std::span<const uint8_t> record) { return load<RecordHeader>(record, 0); }

// These accessors load the header without a check, so an Attr must span at least an AttrHeader, as
// each one for_each_attribute passes does.
uint16_t Attr::type() const { return static_cast<uint16_t>(load<AttrHeader>(bytes_, 0)->type.get() & 0xFFFF); }

uint16_t Attr::flags() const { return load<AttrHeader>(bytes_, 0)->flags.get(); }

int64_t Attr::first_vcn() const
{
    auto h = non_resident_header();
    // Clearing the top bit keeps the result from being negative.
    return h ? static_cast<int64_t>(h->first_vcn.get() & INT64_MAX) : 0;
}

std::optional<std::span<const uint8_t>> Attr::value() const
{
    if (non_resident())
        return std::nullopt;
    auto h = load<ResidentHeader>(bytes_, 0);
    if (!h)
        return std::nullopt;
    size_t off = h->value_offset.get();
    size_t len = h->value_length.get();
    // Testing len against size minus off avoids overflowing off + len.
    if (off > bytes_.size() || len > bytes_.size() - off)
        return std::nullopt;
    return bytes_.subspan(off, len);
}

std::optional<NonResidentHeader> Attr::non_resident_header() const
{
    if (!non_resident())
        return std::nullopt;
    auto h = load<NonResidentHeader>(bytes_, 0);
    // A runs_offset equal to the size leaves an empty run list, which RunReader reports as damaged
    // because it has no end mark.
    if (!h || h->runs_offset.get() > bytes_.size())
        return std::nullopt;
    return h;
}

std::span<const uint8_t> Attr::run_bytes() const
{
    auto h = non_resident_header();
    if (!h)
        return {};
    return bytes_.subspan(h->runs_offset.get());
}

std::optional<Attr> find_attribute(std::span<const uint8_t> record, uint16_t type, int32_t skip)
{
    std::optional<Attr> found;
    for_each_attribute(record, [&](const Attr& a) {
        // Every attribute counts toward skip, whatever its type or name.
        if (skip > 0) {
            --skip;
            return true;
        }
        if (a.type() == type && a.name_length() == 0) {
            found = a;
            return false;
        }
        return true;
    });
    return found;
}

int32_t value_alloc_size(const Attr& attr)
{
    if (auto h = attr.non_resident_header())
        return static_cast<int32_t>(h->allocated_size.get() & 0xFFFFFFFFu);
    // A resident value has no slack, so its allocated and data sizes are both its length.
    auto h = load<ResidentHeader>(attr.bytes(), 0);
    return h ? static_cast<int32_t>(h->value_length.get()) : 0;
}

int32_t value_data_size(const Attr& attr)
{
    if (auto h = attr.non_resident_header())
        return static_cast<int32_t>(h->data_size.get() & 0xFFFFFFFFu);
    auto h = load<ResidentHeader>(attr.bytes(), 0);
    return h ? static_cast<int32_t>(h->value_length.get()) : 0;
}

namespace {

// One entry of a run list as stored: the header byte's two nibbles give the
// widths of an unsigned length and a signed offset relative to the previous
// run's LCN. An offset value of 0 (or no offset field) is a sparse run.
struct RunEntry {
    int64_t length = 0;
    int64_t offset = 0;
};

class RunReader {
public:
    explicit RunReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The next entry; nothing at the end mark or at a damaged entry
    // (damaged() then tells which).
    std::optional<RunEntry> next()
    {
        if (pos_ >= bytes_.size()) {
            damaged_ = true;   // ran off the attribute without an end mark
            return std::nullopt;
        }
        uint8_t head = bytes_[pos_];
        // A zero header byte is the end mark, not damage.
        if (head == 0)
            return std::nullopt;
        size_t lw = head & 0x0F;
        // Header 0x21 gives a 1-byte length and a 2-byte offset, 4 bytes in all with the header. A
        // length width of 0 is refused, and widths over 8 cannot fit in 64 bits.
        size_t ow = head >> 4;
        if (lw == 0 || lw > 8 || ow > 8 || 1 + lw + ow > bytes_.size() - pos_) {
            damaged_ = true;
            return std::nullopt;
        }
        const uint8_t* p = bytes_.data() + pos_ + 1;
        uint64_t length = 0;
        for (size_t i = lw; i-- > 0;)
            length = (length << 8) | p[i];
        uint64_t offset = 0;
        for (size_t i = ow; i-- > 0;)
            offset = (offset << 8) | p[lw + i];
        // With an 8-byte offset the sign bit is already in place. Offset bytes 00 FF give FF00h,
        // which sign-extends to -256.
        if (ow > 0 && ow < 8 && (p[lw + ow - 1] & 0x80))
            offset |= ~uint64_t{0} << (8 * ow);   // sign-extend the top byte
        pos_ += 1 + lw + ow;
        // A zero length cannot advance the VCN. A length over max_clusters would break the
        // overflow limits the callers rely on.
        if (length == 0 || length > static_cast<uint64_t>(max_clusters)) {
            damaged_ = true;
            return std::nullopt;
        }
        return RunEntry{static_cast<int64_t>(length), static_cast<int64_t>(offset)};
    }
    bool damaged() const { return damaged_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool damaged_ = false;
};

} // namespace

Mapping vcn_to_lcn(const Attr& attr, int64_t v)
{
    auto h = attr.non_resident_header();
    if (!h)
        return {};
    auto first = static_cast<int64_t>(h->first_vcn.get());
    auto last = static_cast<int64_t>(h->last_vcn.get());
    // A VCN outside this extent's first..last range is not mapped.
    if (v < first || v > last || first < 0 || first > max_clusters)
        return {};
    RunReader reader(attr.run_bytes());
    // Each offset is relative to the previous run's LCN; starting at 0 makes the first offset
    // absolute.
    int64_t lcn = 0;
    int64_t s = first;
    while (auto e = reader.next()) {
        // A sparse run adds 0, so the next run's offset is still relative to the last real run.
        if (__builtin_add_overflow(lcn, e->offset, &lcn) || lcn > max_clusters)
            return {};
        int64_t end = s + e->length;   // both at most max_clusters
        if (end > max_clusters)
            return {};
        if (s <= v && v < end) {
            Mapping m;
            m.mapped = true;
            // A run at VCN 10, 8 clusters long at LCN 1000: v = 13 gives LCN 1003 with 5 clusters
            // left.
            m.lcn = e->offset != 0 ? lcn + (v - s) : 0;
            m.left = e->length - (v - s);
            // A run that would start before cluster 0 is damage, not data.
            if (e->offset != 0 && lcn < 0)
                return {};
            return m;
        }
        s = end;
    }
    // Reached at the end mark or at a damaged entry before v's run.
    return {};
}

DecodedRuns decode_runs(const Attr& attr)
{
    DecodedRuns out;
    auto h = attr.non_resident_header();
    if (!h) {
        out.damaged = true;
        return out;
    }
    RunReader reader(attr.run_bytes());
    int64_t lcn = 0;
    // Numbering starts at first_vcn, so runs of a later extent carry their true VCNs.
    auto vcn = static_cast<int64_t>(h->first_vcn.get());
    if (vcn < 0 || vcn > max_clusters) {
        out.damaged = true;
        return out;
    }
    while (auto e = reader.next()) {
        int64_t end = vcn + e->length;   // both at most max_clusters
        if (__builtin_add_overflow(lcn, e->offset, &lcn) || end > max_clusters || lcn > max_clusters ||
            (e->offset != 0 && lcn <= 0)) {
            out.damaged = true;
            return out;
        }
        out.runs.push_back(Run{vcn, e->length, e->offset != 0 ? lcn : 0});
        vcn = end;
    }
    // At the end mark the reader's flag is false; otherwise it records the damaged entry.
    out.damaged = reader.damaged();
    return out;
}

bool bit_is_set(std::span<const uint8_t> bytes, uint64_t n)
{
    uint64_t byte = n / 8;
    // Bits past the span read as clear.
    if (byte >= bytes.size())
        return false;
    // Bits go from the least significant bit of each byte: n = 10 is byte 1, bit 2.
    return (bytes[byte] >> (n & 7)) & 1;
}

int64_t filetime_to_unix(int64_t t)
{
    // 1601-01-01 to 1970-01-01 in 100-nanosecond units: 3234576 hours.
    constexpr int64_t epoch_gap = 3234576LL * 3600 * 10000000;
    int64_t d;
    // Only a t near INT64_MIN can overflow, and it returns the lowest value the division can
    // yield.
    if (__builtin_sub_overflow(t, epoch_gap, &d))
        return INT64_MIN / 10000000;
    return d / 10000000;
}

void NamePicker::add(const Attr& a)
{
    if (a.type() != at_file_name || a.name_length() != 0)
        return;
    auto v = a.value();
    if (!v)
        return;
    auto fn = load<FileNameValue>(*v, 0);
    if (!fn)
        return;
    // Every accepted $FILE_NAME overwrites the parent, so the last one in order wins; only the low
    // 32 bits of the 48-bit record number are kept.
    out_.parent = static_cast<uint32_t>(fn->parent.get() & 0xFFFFFFFFu);
    out_.parent_seq = static_cast<uint16_t>(fn->parent.get() >> 48);
    out_.has_parent = true;
    size_t units = fn->name_length;
    // A strict less-than keeps the first name on ties. A name whose units run past the value still
    // sets the parent but is not chosen.
    if (fn->name_space < best_space_ && v->size() >= sizeof(FileNameValue) + 2 * units) {
        best_space_ = fn->name_space;
        // best_ points into the record's bytes, which must outlive the picker until result() is
        // called.
        best_ = v->subspan(sizeof(FileNameValue), 2 * units);
    }
}

RecordName NamePicker::result() const
{
    RecordName r = out_;
    // A best_space_ of 4 means no name was chosen, so name stays empty.
    if (best_space_ < 4) {
        std::u16string wide(best_.size() / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(best_[2 * i] | (best_[2 * i + 1] << 8));
        r.name = wide_to_ansi(wide);
    }
    return r;
}

RecordName choose_name(const std::vector<Attr>& file_names)
{
    NamePicker p;
    // Order matters: the parent comes from the last attribute.
    for (const Attr& a : file_names)
        p.add(a);
    return p.result();
}

RecordName choose_name(std::span<const uint8_t> record)
{
    NamePicker p;
    for_each_attribute(record, [&](const Attr& a) {
        p.add(a);
        return true;
    });
    return p.result();
}

RecordTimes times_of(const Attr& si)
{
    RecordTimes t;
    auto v = si.value();
    if (!v)
        return t;
    // Each time is loaded on its own, so a short value leaves the later field at 0.
    if (auto c = load<Le64>(*v, offsetof(StandardInformation, created)))
        t.created = unix_to_days(filetime_to_unix(static_cast<int64_t>(c->get())));
    // modified takes the MFT-change time, not the data-modified time.
    if (auto m = load<Le64>(*v, offsetof(StandardInformation, mft_changed)))
        t.modified = unix_to_days(filetime_to_unix(static_cast<int64_t>(m->get())));
    return t;
}

RecordSummary summarize(std::span<const uint8_t> record)
{
    RecordSummary s;
    NamePicker names;
    bool have_times = false;
    for_each_attribute(record, [&](const Attr& a) {
        // Named attributes are skipped whatever their type.
        if (a.name_length() != 0)
            return true;
        switch (a.type()) {
        case at_standard_information:
            // Only the first $STANDARD_INFORMATION gives the times.
            if (!have_times) {
                s.times = times_of(a);
                have_times = true;
            }
            break;
        case at_attribute_list:
            s.has_list = true;
            break;
        case at_file_name:
            names.add(a);
            break;
        case at_data:
            // Later unnamed $DATA attributes are ignored.
            if (!s.data)
                s.data = a;
            break;
        default:
            break;
        }
        return true;
    });
    s.name = names.result();
    return s;
}

} // namespace fw::ntfs
