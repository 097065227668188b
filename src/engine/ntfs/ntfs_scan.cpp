#include "engine/ntfs/ntfs_scan.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "engine/checked_math.h"
#include "engine/ntfs/ntfs_engine.h"

namespace fw::ntfs {

namespace {

// 1 MiB: the walk reads the whole MFT, and larger reads cost fewer calls.
constexpr uint16_t walk_reader_sectors = 2048;
constexpr int64_t max_bitmap_in_memory = 8 << 20;

// Set bits among bits [from, to) of bytes (bit 0 of byte 0 first).
int64_t count_set_bits(std::span<const uint8_t> bytes, uint64_t from, uint64_t to)
{
    int64_t n = 0;
    while (from < to && (from & 7))
        n += bit_is_set(bytes, from++);
    while (to - from >= 64) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + from / 8, 8);
        n += std::popcount(word);
        from += 64;
    }
    while (to - from >= 8) {
        n += std::popcount(static_cast<unsigned>(bytes[from / 8]));
        from += 8;
    }
    while (from < to)
        n += bit_is_set(bytes, from++);
    return n;
}

bool blank_only(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// free × 100 / (free + used), rounded to the nearest integer, halves to even.
int8_t percent_free(int64_t free, int64_t used)
{
    int64_t total = free + used;
    if (total <= 0)
        return 0;
    __int128 q = static_cast<__int128>(free) * 100;
    auto r = static_cast<int64_t>(q / total);
    auto rem = static_cast<int64_t>(q % total);
    if (2 * static_cast<__int128>(rem) > total || (2 * static_cast<__int128>(rem) == total && (r & 1)))
        ++r;
    return static_cast<int8_t>(r);
}

} // namespace

NtfsScan::NtfsScan(EngineRun& run, Host& host, NtfsVolume& vol) : run_(run), host_(host), vol_(vol)
{
    // The first lookup always loads: this cluster lies outside the volume.
    window_first_cluster_ = vol_.boot_clusters();
    bitmap_window_.assign(static_cast<size_t>(2 * vol_.bytes_per_sector()), 0);
}

bool NtfsScan::load_volume_bitmap()
{
    if (volume_bitmap_tried_)
        return volume_bitmap_.has_value();
    volume_bitmap_tried_ = true;
    std::vector<uint8_t> rec(static_cast<size_t>(vol_.record_size));
    if (!vol_.read_file_record(mft_record_bitmap, rec).ok)
        return false;
    DataStream s = vol_.stream_of(rec, mft_record_bitmap, at_data);
    if (!s.present)
        return false;
    // A bitmap of a few MiB (a volume up to 256 GiB with 4 KiB clusters) is
    // read once whole: files lie all over the volume, and the window would
    // otherwise be loaded again for nearly every file.
    if (s.resident) {
        bitmap_bytes_ = s.value;
        bitmap_in_memory_ = true;
    } else if (s.data_size <= max_bitmap_in_memory && !s.damaged) {
        bitmap_in_memory_ = vol_.read_stream(s, bitmap_bytes_, s.data_size);
    }
    volume_bitmap_ = std::move(s);
    return true;
}

bool NtfsScan::cover(int64_t c)
{
    const auto bits = static_cast<int64_t>(bitmap_window_.size()) * 8;
    if (window_first_cluster_ <= c && c < window_first_cluster_ + bits)
        return true;
    window_first_cluster_ = c - c % bits;
    std::fill(bitmap_window_.begin(), bitmap_window_.end(), 0);
    if (!load_volume_bitmap())
        return false;
    const DataStream& s = *volume_bitmap_;
    int64_t pos = window_first_cluster_ / 8;     // byte of the bitmap's value
    const auto want = static_cast<int64_t>(bitmap_window_.size());
    if (bitmap_in_memory_) {
        auto size = static_cast<int64_t>(bitmap_bytes_.size());
        if (pos < size)
            std::memcpy(bitmap_window_.data(), bitmap_bytes_.data() + pos,
                        static_cast<size_t>(std::min(want, size - pos)));
        return true;
    }
    const int64_t cs = vol_.cluster_size();
    int64_t done = 0;
    while (done < want) {
        int64_t v = (pos + done) / cs;
        if (v > s.last_vcn && !s.damaged)
            break;   // past the bitmap: clusters past the volume, left as zeros
        Mapping m = s.map(v);
        if (!m.mapped)
            return false;
        int64_t in_cluster = (pos + done) % cs;
        int64_t take = std::min(want - done, m.left * cs - in_cluster);
        if (m.lcn != 0) {
            int64_t end;
            if (add_overflows(m.lcn, (in_cluster + take + cs - 1) / cs, &end) || end > vol_.total_clusters() ||
                !vol_.read_volume(vol_.data_reader(), bitmap_window_.data() + done, take, m.lcn * cs + in_cluster))
                return false;
        }
        done += take;
    }
    return true;
}

int8_t NtfsScan::grade_of(const DataStream& d)
{
    if (!d.present)
        return grade_error;
    if (d.resident)
        return 100;
    if (d.encrypted())
        return grade_encrypted;
    if (!vol_.stream_fault(d).empty())
        return grade_error;
    int64_t free = 0;
    int64_t used = 0;
    const int64_t total = vol_.total_clusters();
    const auto bits = static_cast<int64_t>(bitmap_window_.size()) * 8;
    for (const Run& r : d.runs) {
        if (r.sparse())
            continue;
        int64_t c = r.lcn;
        const int64_t end = r.lcn + r.length;
        while (c < end) {
            // Clusters past the volume's end can hold nothing of the file;
            // those the volume has but its source lacks cannot be read.
            if (c >= total) {
                if (c < vol_.boot_clusters())
                    return grade_error;
                used += end - c;
                break;
            }
            if (!cover(c)) {
                free = used = 0;
                break;
            }
            int64_t hi = std::min({end, window_first_cluster_ + bits, total});
            int64_t set = count_set_bits(bitmap_window_, static_cast<uint64_t>(c - window_first_cluster_),
                                         static_cast<uint64_t>(hi - window_first_cluster_));
            used += set;
            free += (hi - c) - set;
            c = hi;
        }
    }
    return percent_free(free, used);
}

bool sequence_matches(uint16_t ref, uint16_t now, bool in_use)
{
    if (ref == 0 || ref == now)
        return true;
    const uint16_t freed = ref == 0xFFFF ? 1 : static_cast<uint16_t>(ref + 1);
    return !in_use && now == freed;
}

namespace {

uint64_t reference(uint32_t record, uint16_t seq) { return (static_cast<uint64_t>(seq) << 32) | record; }
// Tags of the folders keyed apart from records: "Deleted N" for record N,
// and a folder an index entry names by its reference.
constexpr uint64_t deleted_tag = uint64_t{1} << 63;

} // namespace

const NtfsScan::ParentRecord& NtfsScan::parent_record(uint32_t a)
{
    auto [it, fresh] = parent_records_.try_emplace(a);
    if (!fresh)
        return it->second;
    ParentRecord& p = it->second;
    folder_record_.resize(static_cast<size_t>(vol_.record_size));
    if (!vol_.read_file_record(a, folder_record_).ok)
        return p;
    const auto h = *record_header(folder_record_);
    const uint16_t flags = h.flags.get();
    RecordName nm = vol_.name_of(folder_record_, a);
    p.readable = true;
    p.in_use = flags & record_in_use;
    p.folder = (flags & record_is_directory) && !nm.name.empty();
    p.seq = h.sequence.get();
    if (p.folder) {
        p.name = std::move(nm.name);
        p.parent = nm.parent;
        p.parent_seq = nm.parent_seq;
    }
    return p;
}

int32_t NtfsScan::synthetic_key(uint64_t tag)
{
    auto [it, fresh] = synthetic_keys_.try_emplace(tag, next_synthetic_key_);
    if (fresh)
        --next_synthetic_key_;
    return it->second;
}

NtfsScan::FolderStep NtfsScan::step_of(uint32_t a, uint16_t seq)
{
    FolderStep s;
    s.key = static_cast<int32_t>(a);
    if (a == mft_record_root)
        return s;
    const ParentRecord& p = parent_record(a);
    if (!p.readable) {
        s.readable = false;
        return s;
    }
    const bool same = sequence_matches(seq, p.seq, p.in_use);
    if (same && p.folder) {
        s.name = p.name;
        s.parent = p.parent;
        s.parent_seq = p.parent_seq;
        s.deleted = !p.in_use;
        return s;
    }
    s.deleted = true;
    if (!same && run_.deep_search) {
        if (const IndexedFolder* f = indexed_folder(a, seq)) {
            s.key = synthetic_key(reference(a, seq));
            s.name = f->name;
            s.parent = f->parent;
            s.parent_seq = f->parent_seq;
            return s;
        }
    }
    // The record holds no folder of this reference any more. When it holds
    // some folder, that one keeps the record's key.
    if (!same && p.folder)
        s.key = synthetic_key(deleted_tag | a);
    s.name = "Deleted " + std::to_string(a);
    s.parent = mft_record_root;
    s.parent_seq = 0;
    return s;
}

int32_t NtfsScan::key_of(uint32_t a, uint16_t seq)
{
    if (a == mft_record_root || a > static_cast<uint32_t>(vol_.record_count))
        return static_cast<int32_t>(a);
    return step_of(a, seq).key;
}

FolderPlace NtfsScan::folder_place(uint32_t folder, uint16_t folder_seq)
{
    FolderPlace place;
    place.key = static_cast<int32_t>(folder);
    std::vector<std::string> names;   // innermost first
    bool outer_missing = false;
    DriveInfo& drive = run_.found.drives[run_.current_drive];
    uint32_t a = folder;
    uint16_t seq = folder_seq;
    if (a > mft_record_root) {
        for (int level = 0; level < 20 && a != mft_record_root; ++level) {
            if (a > static_cast<uint32_t>(vol_.record_count))
                break;
            FolderStep s = step_of(a, seq);
            if (!s.readable) {
                place.path = "Error";
                return place;
            }
            if (level == 0)
                place.key = s.key;
            FolderLookup f = find_folder(drive, s.key);
            if (f.found) {
                names.push_back(std::move(f.name));
                auto up = parent_of_key_.find(s.key);
                if (up != parent_of_key_.end()) {
                    a = static_cast<uint32_t>(up->second);
                    seq = static_cast<uint16_t>(up->second >> 32);
                } else {
                    a = static_cast<uint32_t>(f.parent_key);
                    seq = 0;
                }
                continue;
            }
            add_folder(drive, s.key, s.name, key_of(s.parent, s.parent_seq), s.deleted);
            parent_of_key_[s.key] = reference(s.parent, s.parent_seq);
            names.push_back(std::move(s.name));
            a = s.parent;
            seq = s.parent_seq;
        }
        // A chain cut by the level limit or a record past the MFT's end.
        outer_missing = a != mft_record_root;
    }
    place.path = record_path(drive_root_text(drive.letter), names, outer_missing);
    return place;
}

const IndexedFolder* NtfsScan::indexed_folder(uint32_t a, uint16_t seq)
{
    if (!index_names_loaded_)
        load_index_names();
    auto it = index_names_.find(reference(a, seq));
    if (it == index_names_.end())
        return nullptr;
    // Entries from different times may name each other as parents in a
    // ring; a folder on one is left unnamed.
    uint64_t up = reference(it->second.parent, it->second.parent_seq);
    for (int level = 0; level < 32; ++level) {
        if (up == it->first)
            return nullptr;
        auto next = index_names_.find(up);
        if (next == index_names_.end())
            break;
        up = reference(next->second.parent, next->second.parent_seq);
    }
    return &it->second;
}

void NtfsScan::take_index_block(std::span<uint8_t> block, int64_t owner)
{
    if (!fix_index_block(block))
        return;
    ++index_blocks_read_;
    entries_.clear();
    indexed_folders(block, vol_.record_count, owner, entries_);
    for (IndexedFolder& f : entries_) {
        auto [it, fresh] = index_names_.try_emplace(reference(f.record, f.seq), f);
        if (fresh)
            continue;
        // The same folder named twice: the later change wins (a rename or
        // a move), and at the same time a long name over its DOS name.
        IndexedFolder& had = it->second;
        if (f.changed > had.changed || (f.changed == had.changed && had.name_space == 2 && f.name_space != 2))
            had = std::move(f);
    }
}

void NtfsScan::read_folder_indexes(VolumeReader& reader, int32_t block_size)
{
    DataStream b = vol_.stream_of(vol_.mft_record0, mft_record_mft, at_bitmap);
    std::vector<uint8_t> mft_bitmap;
    if (!b.present || !vol_.read_stream(b, mft_bitmap, (static_cast<int64_t>(vol_.record_count) + 7) / 8))
        return;
    const int64_t cs = vol_.cluster_size();
    // Whole blocks, and whole clusters, in each read.
    const int64_t step = std::max<int64_t>(block_size, cs);
    const int64_t piece = std::max<int64_t>(step, (int64_t{256} << 10) / step * step);
    std::vector<uint8_t> rec(static_cast<size_t>(vol_.record_size));
    std::vector<uint8_t> buf;
    // The index allocations of a sound volume share no cluster, so together
    // they hold no more than the volume; damaged records that all claim the
    // same clusters cannot make the pass read the volume over and over.
    int64_t budget = vol_.volume_bytes();
    for (int32_t r = 0; r < vol_.record_count; ++r) {
        if (r % 1024 == 0) {
            host_.process_events();
            if (run_.stopped())
                return;
        }
        if (!bit_is_set(mft_bitmap, static_cast<uint64_t>(r)))
            continue;
        if (!vol_.read_file_record(r, rec, reader).ok)
            continue;
        const auto h = *record_header(rec);
        if ((h.flags.get() & (record_in_use | record_is_directory)) != (record_in_use | record_is_directory) ||
            h.base_record.get() != 0)
            continue;
        std::optional<Attr> alloc;
        for_each_attribute(rec, [&](const Attr& a) {
            if (a.type() != at_index_allocation || !a.non_resident() || a.name_length() != 4)
                return true;
            auto hdr = load<AttrHeader>(a.bytes(), 0);
            size_t at = hdr->name_offset.get();
            static constexpr uint8_t i30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
            if (at > a.bytes().size() || a.bytes().size() - at < 8 || std::memcmp(a.bytes().data() + at, i30, 8) != 0)
                return true;
            alloc = a;
            return false;
        });
        if (!alloc)
            continue;
        DataStream s = vol_.stream_of(*alloc);
        if (!s.present || s.resident || !vol_.stream_fault(s).empty())
            continue;
        const int64_t bytes = std::min(s.alloc_size, (s.last_vcn + 1) * cs);
        for (int64_t at = 0; at + block_size <= bytes; at += piece) {
            const int64_t len = std::min(piece, bytes - at) / step * step;
            if (len <= 0)
                break;
            if (len > budget)
                return;
            budget -= len;
            buf.resize(static_cast<size_t>(len));
            if (!vol_.read_runs(s, len / cs, buf.data(), at / cs))
                break;
            for (int64_t o = 0; o + block_size <= len; o += block_size)
                take_index_block(std::span<uint8_t>(buf).subspan(static_cast<size_t>(o), static_cast<size_t>(block_size)),
                                 r);
        }
    }
}

void NtfsScan::read_free_index_blocks(int32_t block_size)
{
    const int64_t cs = vol_.cluster_size();
    const int64_t total = vol_.total_clusters();
    // A block larger than a cluster may begin in any free cluster and go on
    // over the clusters that follow it.
    const int64_t tail = block_size > cs ? (block_size + cs - 1) / cs - 1 : 0;
    const int64_t piece = std::max<int64_t>(1, (int64_t{1} << 20) / cs);
    std::vector<uint8_t> buf;
    std::vector<uint8_t> block(static_cast<size_t>(block_size));
    const auto bits = static_cast<int64_t>(bitmap_window_.size()) * 8;
    int64_t c = 0;
    while (c < total) {
        host_.process_events();
        if (run_.stopped())
            return;
        // The next run of free clusters, at most one piece long.
        if (!cover(c))
            return;
        if (bit_is_set(bitmap_window_, static_cast<uint64_t>(c - window_first_cluster_))) {
            ++c;
            continue;
        }
        int64_t end = c + 1;
        while (end < total && end - c < piece) {
            if (end >= window_first_cluster_ + bits && !cover(end))
                return;
            if (bit_is_set(bitmap_window_, static_cast<uint64_t>(end - window_first_cluster_)))
                break;
            ++end;
        }
        const int64_t extra = std::min(tail, total - end);
        buf.resize(static_cast<size_t>((end - c + extra) * cs));
        if (vol_.read_clusters(end - c + extra, buf.data(), c)) {
            for (int64_t k = 0; k < end - c; ++k) {
                for (int64_t o = k * cs; o < (k + 1) * cs; o += std::min<int64_t>(block_size, cs)) {
                    if (o + block_size > static_cast<int64_t>(buf.size()) || std::memcmp(buf.data() + o, "INDX", 4) != 0)
                        continue;
                    std::memcpy(block.data(), buf.data() + o, block.size());
                    take_index_block(block, -1);
                }
            }
        }
        c = end;
    }
}

void NtfsScan::load_index_names()
{
    index_names_loaded_ = true;
    const int32_t block_size = vol_.geometry().index_record_size;
    if (block_size < 512 || block_size % 512 != 0)
        return;
    auto reader = vol_.make_reader(std::max<uint16_t>(walk_reader_sectors, vol_.data_capacity()));
    if (!reader)
        return;
    read_folder_indexes(*reader, block_size);
    read_free_index_blocks(block_size);
}

void NtfsScan::record_walk()
{
    DataStream b = vol_.stream_of(vol_.mft_record0, mft_record_mft, at_bitmap);
    if (!b.present) {
        host_.report({Message::volume_fault, 0, {}, "error in MFT AttributeBitmap"});
        return;
    }
    // Only the bits of records the MFT holds are needed, however large the
    // attribute claims to be.
    std::vector<uint8_t> mft_bitmap;
    vol_.read_stream(b, mft_bitmap, (static_cast<int64_t>(vol_.record_count) + 7) / 8);

    host_.set_progress_max(100);
    host_.set_progress(0);
    const DriveInfo& drive = run_.found.drives[run_.current_drive];
    const int32_t count = vol_.record_count;
    // The walk reads the MFT in order through a large window of its own;
    // folder lookups keep using the main reader.
    auto walk_reader = vol_.make_reader(std::max<uint16_t>(walk_reader_sectors, vol_.data_capacity()));
    if (!walk_reader)
        return;
    std::vector<uint8_t> rec(static_cast<size_t>(vol_.record_size));
    for (int32_t r = 0; r < count; ++r) {
        host_.process_events();
        if (run_.stopped())
            break;
        if (bit_is_set(mft_bitmap, static_cast<uint64_t>(r)))
            continue;
        RecordPlace place = vol_.read_file_record(r, rec, *walk_reader);
        if (!place.ok)
            continue;
        auto h = *record_header(rec);
        // Records in use, directories, and extension records (which belong
        // to a base record and are not files of their own) are not listed.
        if ((h.flags.get() & (record_in_use | record_is_directory)) || h.base_record.get() != 0)
            continue;
        RecordSummary sum = summarize(rec);
        if (sum.name.name.empty() && sum.has_list)
            sum.name = vol_.name_of(rec, r);
        if (blank_only(sum.name.name))
            continue;

        DataStream data = sum.has_list ? vol_.stream_of(rec, r, at_data)
                          : sum.data   ? vol_.stream_of(*sum.data)
                                       : DataStream{};
        const uint64_t parent = reference(sum.name.parent, sum.name.parent_seq);
        auto cached = paths_.find(parent);
        if (cached == paths_.end())
            cached = paths_.emplace(parent, folder_place(sum.name.parent, sum.name.parent_seq)).first;
        FoundFile f;
        f.drive_index = run_.current_drive;
        f.drive_letter = drive.letter;
        f.fs_name = drive.fs_name;
        f.record_no = static_cast<uint32_t>(r);
        f.path = cached->second.path;
        f.parent_key = static_cast<uint32_t>(cached->second.key);
        f.name = std::move(sum.name.name);
        f.entry_cluster = place.lcn;
        f.entry_offset = static_cast<uint32_t>(place.offset);
        f.grade = grade_of(data);
        f.size = data.present ? data.data_size : 0;
        f.created = sum.times.created;
        f.modified = sum.times.modified;
        append_found_file(run_.found, std::move(f));

        if (r % 100 == 0) {
            host_.set_found_count(run_.found.found_count);
            host_.set_progress(std::min<int64_t>(static_cast<int64_t>(r) * 100 / count, 100));
        }
    }
    host_.set_found_count(run_.found.found_count);
    host_.set_progress(100);
    if (run_.deep_search) {
        int32_t named = 0;
        for (const auto& [tag, key] : synthetic_keys_)
            named += !(tag & deleted_tag);
        host_.report_diagnostic(
            "deep search: index blocks gave the names of " + std::to_string(named) +
            " folders whose records were taken by other files" +
            (index_names_loaded_ ? " (" + std::to_string(index_names_.size()) + " folders named in " +
                                       std::to_string(index_blocks_read_) + " index blocks)"
                                 : std::string(" (no index blocks needed)")));
    }
}

} // namespace fw::ntfs

namespace fw {

int32_t scan_ntfs(EngineRun& run, Host& host)
{
    if (run.current_drive < 0 || run.current_drive >= static_cast<int32_t>(run.found.drives.size()))
        return 0;
    ntfs::NtfsVolume vol(host, run.found.drives[run.current_drive], run.sizes.window_sectors);
    if (!vol.open())
        return 0;
    if (!vol.load_mft()) {
        host.report({Message::volume_fault, 0, {}, "Cannot load MFT"});
        return 1;
    }
    if (vol.source_cut_short()) {
        const DriveInfo& d = run.found.drives[run.current_drive];
        host.report({Message::drive_error, d.letter, {},
                     "is shorter than its boot sector says (" + std::to_string(vol.volume_bytes()) + " of " +
                         std::to_string(sat_mul(vol.boot_clusters(), vol.cluster_size())) +
                         " bytes); files past its end cannot be read"});
    }
    ntfs::NtfsScan scan(run, host, vol);
    scan.record_walk();
    return 1;
}

} // namespace fw
