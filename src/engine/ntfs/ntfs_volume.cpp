/*
 * Implements the NtfsVolume reads, from opening the reader to assembling attribute values. open()
 * must come first, since it sets the reader, geometry, volume size and cluster count. load_mft()
 * comes next and sets mft_data, record_count and the metadata extents, which read_file_record and
 * stream_fault depend on. Streams are built from attribute pieces: BaseRecord follows a record's
 * $ATTRIBUTE_LIST into extension records, read through read_file_record, and append_piece joins
 * the pieces in VCN order. open_found_record ties these together for one found file, reusing the
 * volume a recovery run keeps in its cache.
 */
#include "engine/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/checked_math.h"

namespace fw::ntfs {

namespace {

// An attribute list longer than this is damage: one entry takes at least 26
// bytes, and no file has tens of thousands of extension records.
constexpr int64_t max_attribute_list = 4 * 1024 * 1024;

} // namespace

std::optional<FoundRecord> open_found_record(EngineRun& run, Host& host, const FoundFile& file,
                                             const std::string& about)
{
    // A null drive means the file's drive is no longer in the found list; this is the only failure
    // reported here rather than inside open().
    DriveInfo* drive = drive_of(run.found, file);
    if (!drive) {
        host.report({Message::error, 0, about, std::string(volume_gone_text)});
        return std::nullopt;
    }
    FoundRecord f;
    // Kept by the drive's place in today's list, which need not be the index
    // the record was found under.
    const auto place = static_cast<int32_t>(drive - run.found.drives.data());
    std::unique_ptr<KeptVolume>* slot = run.cache ? &run.cache->volumes[place] : nullptr;
    if (slot) {
        // The cached volume is reused only when it is an NtfsVolume opened on this very DriveInfo;
        // a different drive now at the same place gets a fresh volume.
        auto* kept = dynamic_cast<NtfsVolume*>(slot->get());
        if (kept && &kept->drive == drive)
            f.vol = kept;
    }
    if (!f.vol) {
        f.owned = std::make_unique<NtfsVolume>(host, *drive, run.sizes.window_sectors);
        if (!f.owned->open())
            return std::nullopt;
        if (!f.owned->load_mft()) {
            host.report({Message::volume_fault, 0, {}, "Cannot load MFT"});
            return std::nullopt;
        }
        f.vol = f.owned.get();
        // f.vol was taken from f.owned before the move, so it still points at the volume now owned
        // by the cache slot; f.owned is left empty.
        if (slot) {
            f.vol->records_direct = true;
            *slot = std::move(f.owned);
        }
    }
    // The record is fetched even when it cannot be read; callers check place.ok rather than
    // getting nullopt.
    f.record.resize(static_cast<size_t>(f.vol->record_size));
    f.place = f.vol->read_file_record(file.record_no, f.record);
    return f;
}

// Binary search on run starts. For example, with runs {vcn 0, len 4} and {vcn 4, len 10}, v = 6
// lands in the second run: lcn is that run's lcn + 2 and left is 8. A VCN in a gap between runs, a
// resident stream or a VCN past last_vcn gives an unmapped result.
Mapping DataStream::map(int64_t v) const
{
    if (resident || v < 0 || v > last_vcn || runs.empty())
        return {};
    auto it = std::upper_bound(runs.begin(), runs.end(), v, [](int64_t x, const Run& r) { return x < r.vcn; });
    if (it == runs.begin())
        return {};
    const Run& r = *std::prev(it);
    if (v >= r.vcn + r.length)
        return {};
    Mapping m;
    m.mapped = true;
    m.lcn = r.sparse() ? 0 : r.lcn + (v - r.vcn);
    m.left = r.length - (v - r.vcn);
    return m;
}

// A reader_sectors of 0 becomes 64 for the data reader; the MFT reader keeps its own default of 32
// sectors.
NtfsVolume::NtfsVolume(Host& host_, const DriveInfo& drive_, uint16_t reader_sectors)
    : host(host_), drive(drive_), data_sectors_(reader_sectors ? reader_sectors : 64)
{
}

std::unique_ptr<VolumeReader> NtfsVolume::make_reader(uint16_t sectors) const
{
    auto opened = open_ntfs_reader(host, drive.letter, drive.source, sectors);
    return opened ? std::move(opened->reader) : nullptr;
}

bool NtfsVolume::open()
{
    auto opened = open_ntfs_reader(host, drive.letter, drive.source, reader_sectors_);
    if (!opened)
        return false;
    ntfs_reader = std::move(opened->reader);
    geo_ = opened->geometry;
    // One cluster must fit the reader's window.
    int64_t need = (cluster_size() + 511) / 512;
    if (need > reader_sectors_) {
        reader_sectors_ = static_cast<uint16_t>(std::min<int64_t>(need, 65535));
        ntfs_reader = make_reader(reader_sectors_);
        if (!ntfs_reader)
            return false;
    }
    // When the reader knows the source size, the volume is the smaller of that and the boot
    // sector's size; otherwise the boot sector's sector count alone gives volume_bytes_.
    volume_bytes_ = ntfs_reader->volume_bytes();
    int64_t sectors = geo_.total_sectors;
    if (volume_bytes_ > 0)
        sectors = std::min(sectors, volume_bytes_ / geo_.bytes_per_sector);
    else
        volume_bytes_ = sectors * geo_.bytes_per_sector;
    total_clusters_ = sectors / geo_.sectors_per_cluster;
    return true;
}

bool NtfsVolume::load_mft()
{
    record_size = geo_.record_size;
    if (record_size == 0)
        return false;

    int64_t lcn = geo_.mft_cluster;
    int64_t pos;
    // Record 0 must lie wholly inside the volume; the product is checked for overflow first.
    if (mul_overflows(lcn, cluster_size(), &pos) || pos > volume_bytes_ - record_size)
        return false;
    mft_record0.assign(static_cast<size_t>(record_size), 0);
    if (!read_volume(*ntfs_reader, mft_record0.data(), record_size, pos))
        return false;
    if (!has_file_signature(mft_record0))
        return false;
    apply_fixups(mft_record0);

    // The base record's own $DATA maps the start of the MFT, which is where
    // its extension records live; with it the attribute list can be followed.
    mft_data = {};
    // The base record's own $DATA is a first mapping, and counting records with it lets
    // read_file_record reach the extension records that the attribute list names.
    if (auto d = first_attribute(mft_record0, at_data); d && d->non_resident())
        mft_data = stream_of(*d);
    count_records();
    if (first_attribute(mft_record0, at_attribute_list)) {
        DataStream full = stream_of(mft_record0, mft_record_mft, at_data);
        // The list-built stream replaces the first mapping only when it is non-resident and maps
        // at least as far.
        if (full.present && !full.resident && full.last_vcn >= mft_data.last_vcn)
            mft_data = std::move(full);
        count_records();
    }
    // Cluster 0, the boot sector, is always a metadata extent; sparse MFT runs hold no clusters
    // and are skipped.
    metadata_extents_.assign(1, {0, 1});
    for (const Run& r : mft_data.runs)
        if (!r.sparse())
            metadata_extents_.emplace_back(r.lcn, r.lcn + r.length);
    std::sort(metadata_extents_.begin(), metadata_extents_.end());
    return true;
}

std::string NtfsVolume::stream_fault(const DataStream& s) const
{
    if (!s.present || s.resident)
        return {};
    // sat_mul and sat_add keep absurd sizes and run ends from overflowing, so they still compare
    // as too large.
    const int64_t volume = sat_mul(total_clusters_, cluster_size());
    if (s.data_size > volume)
        return "its size of " + std::to_string(s.data_size) + " bytes is more than the volume's " +
               std::to_string(volume);
    std::vector<std::pair<int64_t, int64_t>> extents;
    for (const Run& r : s.runs)
        if (!r.sparse() && r.length > 0)
            extents.emplace_back(r.lcn, sat_add(r.lcn, r.length));
    std::sort(extents.begin(), extents.end());
    // After sorting, overlap shows between neighbours: for example, (10,20) followed by (15,25)
    // reports cluster 15.
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second)
            return "its runs give cluster " + std::to_string(extents[i].first) + " more than once";
    // Both lists are sorted: one pass finds any cluster they share.
    size_t m = 0;
    for (const auto& [first, end] : extents) {
        // m only moves forward, because both lists are sorted. For example, extent (100,110)
        // against metadata (105,120) passes the overlap test and reports cluster max(100,105) =
        // 105.
        while (m < metadata_extents_.size() && metadata_extents_[m].second <= first)
            ++m;
        for (size_t k = m; k < metadata_extents_.size() && metadata_extents_[k].first < end; ++k)
            if (metadata_extents_[k].second > first)
                return "its runs take cluster " + std::to_string(std::max(first, metadata_extents_[k].first)) +
                       ", which holds the volume's boot sector or MFT";
    }
    return {};
}

VolumeReader& NtfsVolume::data_reader()
{
    if (!data_reader_) {
        // The data reader's window is the constructor's sector count, or one cluster when that is
        // more, capped to fit uint16_t.
        int64_t sectors = std::max<int64_t>(data_sectors_, (cluster_size() + 511) / 512);
        // A reader that cannot be opened leaves the reads to the main one.
        data_reader_ = make_reader(static_cast<uint16_t>(std::min<int64_t>(sectors, 65535)));
    }
    return data_reader_ ? *data_reader_ : *ntfs_reader;
}

void NtfsVolume::count_records()
{
    record_count = 0;
    if (!mft_data.present || mft_data.resident || record_size <= 0)
        return;
    // For example, an MFT of 256 MiB with 1024-byte records gives 262144 records. A data size
    // larger than the volume is cut to the volume first, and the count is capped at INT32_MAX.
    int64_t size = std::min(mft_data.data_size, volume_bytes_);
    record_count = static_cast<int32_t>(std::min<int64_t>(size / record_size, INT32_MAX));
}

bool NtfsVolume::read_volume(VolumeReader& reader, uint8_t* dst, int64_t len, int64_t offset)
{
    // The length is compared with volume_bytes_ - offset rather than offset + len, so no sum can
    // overflow.
    if (len < 0 || offset < 0 || offset > volume_bytes_ || len > volume_bytes_ - offset)
        return false;
    return reader.read_range(dst, len, offset);
}

bool NtfsVolume::read_clusters(int64_t n, uint8_t* dst, int64_t lcn)
{
    int64_t end, pos, len;
    // Every product and sum is overflow-checked, and the range must end within both
    // total_clusters_ and volume_bytes_.
    if (n <= 0 || lcn < 0 || add_overflows(lcn, n, &end) || end > total_clusters_ ||
        mul_overflows(lcn, cluster_size(), &pos) || mul_overflows(n, cluster_size(), &len) ||
        len > volume_bytes_ - pos)
        return false;
    return ntfs_reader->read_direct(dst, len, pos);
}

bool NtfsVolume::read_runs(const DataStream& s, int64_t count, uint8_t* dst, int64_t v)
{
    const int64_t cs = cluster_size();
    while (count > 0) {
        Mapping m = s.map(v);
        if (!m.mapped)
            return false;
        int64_t n = std::min(m.left, count);
        // An LCN of 0 is how map() reports a sparse run, so those clusters are filled with zeros
        // instead of read.
        if (m.lcn != 0) {
            if (!read_clusters(n, dst, m.lcn))
                return false;
        } else {
            std::memset(dst, 0, static_cast<size_t>(n * cs));
        }
        dst += n * cs;
        // Each step takes at most the rest of the current run. For example, count 5 with 3
        // clusters left in the run reads 3, then maps v + 3 again for the remaining 2.
        v += n;
        count -= n;
    }
    return true;
}

RecordPlace NtfsVolume::read_file_record(int64_t number, std::span<uint8_t> dst, VolumeReader& reader)
{
    RecordPlace place;
    // A number outside the MFT, a record size not yet set or a buffer too small gives ok = false.
    if (number < 0 || number > static_cast<int64_t>(record_count) - 1 || record_size <= 0 ||
        dst.size() < static_cast<size_t>(record_size))
        return place;
    const int64_t c = geo_.record_clusters;
    const int64_t cs = cluster_size();
    const int64_t work = c * cs;
    // For example, with 1024-byte records, 512-byte sectors and 8 sectors per cluster, record 10
    // sits at byte 10240, which is VCN 2.
    const int64_t vcn = number * record_size / geo_.bytes_per_sector / geo_.sectors_per_cluster;
    Mapping m = mft_data.map(vcn);
    place.lcn = m.lcn;
    // k is records per cluster minus one: 4096 / 1024 - 1 = 3, so record 10 is index 10 & 3 = 2 at
    // byte offset 2048. When a record is larger than a cluster, k is below 0 and the offset is 0.
    int64_t k = cs / record_size - 1;
    int64_t index = k > 0 ? (number & k) : 0;
    int64_t offset = index * record_size;
    if (offset + record_size > work) {
        host.report({Message::volume_fault, 0, {},
                     "ReadFileRecord Error" + std::to_string(number) + "||" + std::to_string(record_size) + "||" +
                         std::to_string(c) + "||" + std::to_string(geo_.bytes_per_sector) + "||" +
                         std::to_string(geo_.sectors_per_cluster)});
        return place;
    }
    // place.lcn is already set from the mapping even when the record cannot be read.
    if (!m.mapped || m.lcn == 0)
        return place;
    place.offset = static_cast<int32_t>(offset);
    // Only the record's own bytes are fetched: the clusters before and after
    // it in the fetch would be dropped anyway.
    uint8_t* out = dst.data();
    int64_t need = record_size;
    int64_t at = offset;          // byte position inside the clusters from vcn
    int64_t v = vcn;
    // A record larger than a cluster may cross into another run. For example, a 4096-byte record
    // starting with 2 clusters of 512 bytes left in its run first takes 1024 bytes, then maps VCN
    // vcn + 2.
    while (need > 0) {
        v = vcn + at / cs;
        Mapping piece = mft_data.map(v);
        if (!piece.mapped || piece.lcn == 0)
            return place;
        int64_t in_cluster = at % cs;
        int64_t take = std::min(need, piece.left * cs - in_cluster);
        int64_t end;
        if (add_overflows(piece.lcn, (in_cluster + take + cs - 1) / cs, &end) || end > total_clusters_)
            return place;
        const int64_t pos = piece.lcn * cs + in_cluster;
        // With records_direct each record comes from the volume itself; otherwise it goes through
        // the reader's window.
        if (records_direct ? !reader.read_direct(out, take, pos) : !read_volume(reader, out, take, pos))
            return place;
        out += take;
        at += take;
        need -= take;
    }
    std::span<uint8_t> rec = dst.first(static_cast<size_t>(record_size));
    // ok is set only after the signature check and the fixups; a failed signature leaves the raw
    // bytes in dst.
    if (!has_file_signature(rec))
        return place;
    apply_fixups(rec);
    place.ok = true;
    return place;
}

void NtfsVolume::append_piece(DataStream& s, const Attr& piece, bool first)
{
    auto h = piece.non_resident_header();
    if (!h) {
        s.damaged = true;
        return;
    }
    if (first) {
        // On-disk sizes are unsigned 64-bit values and are clamped to INT64_MAX. init_size is kept
        // no larger than data_size.
        auto as_size = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
        s.data_size = as_size(h->data_size.get());
        s.alloc_size = as_size(h->allocated_size.get());
        s.init_size = std::min(as_size(h->initialized_size.get()), s.data_size);
        s.flags = piece.flags();
        unsigned cu = h->compression_unit.get();
        // A compression unit exponent of 1 to 8 gives 2 to 256 clusters per unit (4 gives 16);
        // anything larger marks the stream damaged.
        if ((s.flags & attr_compressed_mask) && cu > 0) {
            if (cu <= 8)
                s.compression_unit = int64_t{1} << cu;
            else
                s.damaged = true;
        }
    }
    auto first_vcn = static_cast<int64_t>(h->first_vcn.get());
    auto last_vcn = static_cast<int64_t>(h->last_vcn.get());
    // Each piece must start right after the last VCN mapped so far. Since last_vcn starts at -1,
    // the first piece must start at VCN 0. last_vcn = first_vcn - 1 allows a piece that maps
    // nothing.
    if (first_vcn != s.last_vcn + 1 || last_vcn < first_vcn - 1 || last_vcn >= max_clusters) {
        s.damaged = true;
        return;
    }
    DecodedRuns d = decode_runs(piece);
    int64_t covered = first_vcn;
    for (Run r : d.runs) {
        if (r.vcn > last_vcn)
            break;
        // Runs past the piece's last VCN are dropped and the last run is trimmed: last_vcn 9 with
        // a run at VCN 8 of length 5 keeps length 2.
        r.length = std::min(r.length, last_vcn + 1 - r.vcn);
        s.runs.push_back(r);
        covered = r.vcn + r.length;
    }
    if (d.damaged || covered != last_vcn + 1) {
        // The run list ends before the piece does: what it maps stays usable.
        s.damaged = true;
        // last_vcn is lowered to what the runs cover, so map() never answers for the part they do
        // not reach.
        s.last_vcn = covered - 1;
        return;
    }
    s.last_vcn = last_vcn;
}

void NtfsVolume::finish_stream(DataStream& s) const
{
    // Pieces that end before the data does leave the rest of it unknown.
    if ((s.last_vcn + 1) * cluster_size() < s.data_size)
        s.damaged = true;
}

DataStream NtfsVolume::stream_from_pieces(std::vector<Attr>& pieces)
{
    DataStream s;
    if (pieces.empty())
        return s;
    // A resident attribute has no pieces to join, so only the first one is used.
    if (!pieces.front().non_resident()) {
        auto v = pieces.front().value();
        if (!v) {
            s.damaged = true;
            return s;
        }
        s.present = true;
        s.resident = true;
        s.value.assign(v->begin(), v->end());
        s.data_size = s.alloc_size = s.init_size = static_cast<int64_t>(v->size());
        s.flags = pieces.front().flags();
        return s;
    }
    // A piece without a non-resident header sorts last because its VCN is taken as INT64_MAX;
    // stable_sort keeps list order between pieces with equal VCNs.
    auto vcn_of = [](const Attr& a) {
        auto h = a.non_resident_header();
        return h ? static_cast<int64_t>(h->first_vcn.get()) : INT64_MAX;
    };
    std::stable_sort(pieces.begin(), pieces.end(),
                     [&](const Attr& a, const Attr& b) { return vcn_of(a) < vcn_of(b); });
    if (vcn_of(pieces.front()) != 0) {
        s.damaged = true;   // the piece with the sizes is missing
        return s;
    }
    s.present = true;
    // Pieces are appended until the first one that damages the stream; the rest are ignored.
    for (size_t i = 0; i < pieces.size() && !s.damaged; ++i)
        append_piece(s, pieces[i], i == 0);
    finish_stream(s);
    return s;
}

BaseRecord::BaseRecord(NtfsVolume& vol, std::span<const uint8_t> record, int64_t record_no)
    : vol_(vol), record_(record), record_no_(record_no)
{
    auto list_attr = first_attribute(record, at_attribute_list);
    if (!list_attr)
        return;
    has_list_ = true;
    std::vector<uint8_t> list;
    // A resident list is copied as it is. A non-resident one is read up to max_attribute_list
    // bytes, and a failed read leaves no entries and marks the record missing.
    if (auto v = list_attr->value()) {
        list.assign(v->begin(), v->end());
    } else if (list_attr->non_resident()) {
        DataStream ls = vol_.stream_of(*list_attr);
        if (!ls.present || !vol_.read_stream(ls, list, max_attribute_list)) {
            list.clear();
            missing_ = true;
        }
    }
    // Parsing stops at the first entry whose length is below the entry header or runs past the
    // list; the entries before it are kept.
    for (size_t off = 0; off + sizeof(AttrListEntry) <= list.size();) {
        auto e = *load<AttrListEntry>(list, off);
        size_t len = e.length.get();
        if (len < sizeof(AttrListEntry) || len > list.size() - off)
            break;
        // Only the low 32 bits of the record reference are kept as the record number, and
        // first_vcn is masked so it is never negative.
        entries_.push_back({static_cast<uint16_t>(e.type.get() & 0xFFFF), e.name_length != 0,
                            static_cast<int64_t>(e.first_vcn.get() & INT64_MAX),
                            static_cast<uint32_t>(e.record.get() & 0xFFFFFFFFu)});
        off += len;
    }
}

std::span<const uint8_t> BaseRecord::holder(uint32_t n)
{
    if (n == static_cast<uint32_t>(record_no_))
        return record_;
    // Each record is read at most once per BaseRecord. Growing held_ moves the inner vectors
    // together with their buffers, so spans handed out earlier stay valid.
    for (const auto& [number, bytes] : held_)
        if (number == n)
            return bytes;
    std::vector<uint8_t> ext(static_cast<size_t>(vol_.record_size));
    RecordPlace p = vol_.read_file_record(n, ext);
    auto eh = record_header(ext);
    // An extension record taken by another file no longer names this base.
    if (!p.ok || !eh || static_cast<uint32_t>(eh->base_record.get() & 0xFFFFFFFFu) != static_cast<uint32_t>(record_no_))
        ext.clear();
    held_.emplace_back(n, std::move(ext));
    return held_.back().second;
}

std::vector<Attr> BaseRecord::attributes(uint16_t type)
{
    std::vector<Attr> out;
    bool listed = false;
    // Entries are matched on record and first VCN, not on the attribute id
    // (ntfs-3g writes ids there that differ from the attributes' own); the
    // k-th entry for one record and VCN takes the k-th such attribute there.
    std::map<std::pair<uint32_t, int64_t>, int> taken;
    for (const Entry& e : entries_) {
        if (e.type != type || e.named)
            continue;
        listed = true;
        // skip counts how many earlier entries have already claimed an attribute at this record
        // and VCN. The second such entry passes over one match, and the walk ends at the first
        // match left.
        int skip = taken[{e.record, e.first_vcn}]++;
        bool found = false;
        for_each_attribute(holder(e.record), [&](const Attr& a) {
            if (a.type() != type || a.name_length() != 0 || a.first_vcn() != e.first_vcn || skip-- > 0)
                return true;
            out.push_back(a);
            found = true;
            return false;
        });
        // A listed entry that matches nothing marks the record missing, but the other pieces are
        // still collected.
        if (!found)
            missing_ = true;
    }
    // A record whose list names no attribute of this type falls back to its own attributes.
    if (!listed) {
        for_each_attribute(record_, [&](const Attr& a) {
            if (a.type() == type && a.name_length() == 0)
                out.push_back(a);
            return true;
        });
    }
    return out;
}

std::vector<uint32_t> BaseRecord::extension_records()
{
    std::vector<uint32_t> out;
    for (const Entry& e : entries_) {
        if (e.record == static_cast<uint32_t>(record_no_) ||
            std::find(out.begin(), out.end(), e.record) != out.end())
            continue;
        // Listed records that now belong to another base, or that cannot be read, are left out,
        // and each record is listed once.
        if (!holder(e.record).empty())
            out.push_back(e.record);
    }
    return out;
}

DataStream NtfsVolume::stream_of(std::span<const uint8_t> record, int64_t record_no, uint16_t type)
{
    BaseRecord base(*this, record, record_no);
    std::vector<Attr> pieces = base.attributes(type);
    if (!base.has_list() && pieces.size() > 1)
        pieces.erase(pieces.begin() + 1, pieces.end());   // without a list, the first unnamed one is the attribute
    // The stream copies what it needs before `base` goes.
    DataStream s = stream_from_pieces(pieces);
    // A piece the list names but that could not be found makes the joined stream damaged even when
    // the remaining pieces join cleanly.
    if (base.missing())
        s.damaged = true;
    return s;
}

DataStream NtfsVolume::stream_of(const Attr& attr)
{
    DataStream s;
    // A non-resident piece starting at VCN 0 becomes a stream by itself. Any other attribute goes
    // through stream_from_pieces, which handles a resident value and rejects a piece that does not
    // start at VCN 0.
    if (attr.non_resident() && attr.first_vcn() == 0) {
        s.present = true;
        append_piece(s, attr, true);
        finish_stream(s);
        return s;
    }
    std::vector<Attr> one{attr};
    return stream_from_pieces(one);
}

RecordName NtfsVolume::name_of(std::span<const uint8_t> record, int64_t record_no)
{
    RecordName own = choose_name(record);
    // Extension records are read only when the record has no name of its own and has an attribute
    // list.
    if (!own.name.empty() || !first_attribute(record, at_attribute_list))
        return own;
    BaseRecord base(*this, record, record_no);
    RecordName listed = choose_name(base.attributes(at_file_name));
    return listed.name.empty() ? own : listed;
}

bool NtfsVolume::read_stream(const DataStream& s, std::vector<uint8_t>& out, int64_t limit)
{
    out.clear();
    if (!s.present)
        return false;
    if (s.resident) {
        size_t n = static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(s.value.size())));
        out.assign(s.value.begin(), s.value.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
    }
    const int64_t cs = cluster_size();
    // bytes is the smallest of the limit, the data size and what the runs cover. For example, a
    // data size of 10000 with 4096-byte clusters and last_vcn 5 reads 3 clusters (12288 bytes) and
    // trims the buffer to 10000. With last_vcn 1, only 8192 bytes are returned.
    int64_t bytes = std::min({limit, s.data_size, (s.last_vcn + 1) * cs});
    if (bytes <= 0)
        return true;
    int64_t clusters = (bytes + cs - 1) / cs;
    out.resize(static_cast<size_t>(clusters * cs));
    bool ok = read_runs(s, clusters, out.data(), 0);
    // The trim happens on failure too; bytes that were never read stay zero from the earlier clear
    // and resize.
    out.resize(static_cast<size_t>(bytes));
    return ok;
}

} // namespace fw::ntfs
