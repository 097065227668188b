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

std::string NtfsScan::ntfs_folder_path(uint32_t folder)
{
    std::vector<std::string> names;   // innermost first
    bool outer_missing = false;
    auto a = static_cast<int32_t>(folder);
    if (a > static_cast<int32_t>(mft_record_root)) {
        folder_record_.resize(static_cast<size_t>(vol_.record_size));
        for (int level = 0; level < 20 && a != static_cast<int32_t>(mft_record_root); ++level) {
            if (a > vol_.record_count)
                break;
            FolderLookup f = find_folder(run_.found.drives[run_.current_drive], a);
            if (f.found) {
                names.push_back(std::move(f.name));
                a = f.parent_key;
                continue;
            }
            if (!vol_.read_file_record(a, folder_record_).ok)
                return "Error";
            uint16_t flags = record_header(folder_record_)->flags.get();
            RecordName nm = vol_.name_of(folder_record_, a);
            std::string name;
            int32_t parent;
            bool deleted;
            if (!(flags & record_is_directory) || nm.name.empty()) {
                name = "Deleted " + std::to_string(a);
                parent = static_cast<int32_t>(mft_record_root);
                deleted = true;
            } else {
                name = nm.name;
                parent = static_cast<int32_t>(nm.parent);
                deleted = false;
            }
            if (!(flags & record_in_use))
                deleted = true;
            add_folder(run_.found.drives[run_.current_drive], a, name, parent, deleted);
            names.push_back(std::move(name));
            a = parent;
        }
        // A chain cut by the level limit or a record past the MFT's end.
        outer_missing = a != static_cast<int32_t>(mft_record_root);
    }
    const DriveInfo& d = run_.found.drives[run_.current_drive];
    return record_path(drive_root_text(d.letter), names, outer_missing);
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
        auto cached = paths_.find(sum.name.parent);
        if (cached == paths_.end())
            cached = paths_.emplace(sum.name.parent, ntfs_folder_path(sum.name.parent)).first;
        FoundFile f;
        f.drive_index = run_.current_drive;
        f.drive_letter = drive.letter;
        f.fs_name = drive.fs_name;
        f.record_no = static_cast<uint32_t>(r);
        f.path = cached->second;
        f.parent_key = sum.name.parent;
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
