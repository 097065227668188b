/*
 * Finds old NTFS file records left in free space and turns them into entries keyed by the volume
 * byte of each file's first cluster. look_at and carved gather sector offsets and carved files
 * while free space is walked, and they must be called before files. files first reads and checks
 * every gathered record through read_records. It then fixes the old cluster size, from the boot
 * sector copy or else by a vote against carved files. Last, it builds folder paths from parent
 * numbers and turns data runs into byte pieces.
 */
#include "engine/carve/old_ntfs_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "engine/fat/fat_names.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "engine/ntfs/ntfs_record.h"
#include "volume/volume_reader.h"

namespace fw {

namespace {

// Caps on gathered offsets and carved files, so a volume full of matching sectors cannot grow
// these lists without bound.
constexpr size_t starts_max = 1000000;
constexpr size_t carved_max = 1000000;
constexpr int depth_max = 64;
constexpr size_t same_length_max = 64;
// Records carry their own number from NTFS 3.1 on; an older record's number
// is counted from a numbered record before it in the same stretch of MFT.
constexpr int64_t numbering_reach = 1 << 20;
// Marks a record whose number is neither in its header nor counted from a numbered neighbour; such
// records never serve as folders.
constexpr uint32_t no_number = UINT32_MAX;
// Cluster sizes NTFS allows.
constexpr int64_t cluster_min = 512;
// 2 MiB, the largest size tried in the vote and accepted from a boot sector.
constexpr int64_t cluster_max = int64_t{2} << 20;

// Whether every 512-byte stride of the record ends with the update
// sequence's check value, as a record written whole does.
bool fixups_hold(std::span<const uint8_t> record)
{
    const auto header = ntfs::record_header(record);
    if (!header)
        return false;
    const size_t usa = header->usa_offset.get();
    const size_t count = header->usa_count.get();
    // A record of 1024 bytes needs a count of 3: one check value plus one saved pair for each
    // 512-byte stride; the array must also lie inside the record.
    if (count != record.size() / 512 + 1 || usa < 0x28 || usa % 2 != 0 || usa + 2 * count > record.size())
        return false;
    for (size_t i = 1; i < count; ++i)
        if (std::memcmp(record.data() + 512 * i - 2, record.data() + usa, 2) != 0)
            return false;
    return true;
}

std::string usable(std::string name)
{
    // Gives an empty name when the name is invalid or is "." or "..", and callers skip records
    // with an empty name.
    if (!valid_name(name) || name == "." || name == "..")
        return {};
    return name;
}

} // namespace

void OldNtfsRecords::look_at(int64_t offset, std::span<const uint8_t> sector)
{
    if (sector.size() >= 4 && std::memcmp(sector.data(), "FILE", 4) == 0 && starts_.size() < starts_max)
        starts_.push_back(offset);
}

void OldNtfsRecords::carved(int64_t offset, uint64_t length)
{
    if (carved_.size() < carved_max && length > 0)
        carved_.emplace_back(offset, length);
}

std::vector<OldNtfsRecords::Record> OldNtfsRecords::read_records(VolumeReader& reader, int64_t volume_bytes) const
{
    std::vector<Record> out;
    std::vector<uint8_t> bytes(4096);
    for (const int64_t at : starts_) {
        if (!reader.read_direct(bytes.data(), 512, at))
            continue;
        const auto head = ntfs::record_header(std::span<const uint8_t>(bytes.data(), 512));
        const uint32_t size = head ? head->bytes_allocated.get() : 0;
        // Only the two record sizes 1024 and 4096 are read, and only when the whole record lies
        // before the volume's end; bytes holds 4096 for the larger one.
        if ((size != 1024 && size != 4096) || at > volume_bytes - static_cast<int64_t>(size) ||
            !reader.read_direct(bytes.data(), size, at))
            continue;
        const std::span<uint8_t> record(bytes.data(), size);
        if (!fixups_hold(record))
            continue;
        ntfs::apply_fixups(record);
        const ntfs::RecordHeader h = *ntfs::record_header(record);
        // Extension records hold no name of their own and are skipped; only base records are kept.
        if (h.base_record.get() != 0)
            continue;
        const ntfs::RecordSummary s = ntfs::summarize(record);
        Record r;
        r.offset = at;
        // A header whose update sequence starts at 0x30 or later has room for the record's own
        // number; an older header gives no_number.
        r.number = h.usa_offset.get() >= 0x30 ? h.record_number.get() : no_number;
        r.flags = h.flags.get();
        r.name = usable(s.name.name);
        r.parent = s.name.parent;
        r.has_parent = s.name.has_parent;
        r.created = s.times.created;
        r.modified = s.times.modified;
        r.size = 0;
        r.runs_whole = false;
        // Size and runs come only from non-resident data that starts at VCN 0 and is neither
        // compressed nor encrypted; any other record keeps size 0 and is later skipped as a file.
        if (s.data && s.data->non_resident() && s.data->first_vcn() == 0 &&
            (s.data->flags() & (ntfs::attr_compressed_mask | ntfs::attr_encrypted)) == 0) {
            if (const auto nr = s.data->non_resident_header()) {
                const ntfs::DecodedRuns runs = ntfs::decode_runs(*s.data);
                r.size = nr->data_size.get();
                r.runs_whole = !runs.damaged && !runs.runs.empty();
                for (const ntfs::Run& run : runs.runs)
                    r.runs.emplace_back(run.lcn, run.length);
            }
        }
        out.push_back(std::move(r));
    }
    // Numbers of records older than NTFS 3.1, from a numbered record before
    // them whose place they follow at whole records.
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.offset < b.offset; });
    const Record* known = nullptr;
    for (Record& r : out) {
        if (r.number != no_number) {
            known = &r;
            continue;
        }
        // Example: a record numbered 40 at byte X makes an unnumbered record at X+3072 number 43;
        // a gap over 1 MiB or not a multiple of 1024 leaves it unnumbered.
        const int64_t gap = known ? r.offset - known->offset : 0;
        if (known && gap > 0 && gap <= numbering_reach && gap % 1024 == 0)
            r.number = known->number + static_cast<uint32_t>(gap / 1024);
    }
    return out;
}

int64_t OldNtfsRecords::cluster_bytes(VolumeReader& reader, int64_t volume_bytes) const
{
    // The old boot sector's copy: NTFS keeps it in the volume's last sector,
    // where a new FAT or exFAT writes nothing.
    if (volume_bytes >= 1024) {
        ntfs::BootSector boot{};
        if (reader.read_direct(reinterpret_cast<uint8_t*>(&boot), 512, volume_bytes - 512) &&
            std::memcmp(boot.oem_id, "NTFS    ", 8) == 0 && boot.unused2[438] == 0x55 && boot.unused2[439] == 0xAA) {
            const auto geo = ntfs::make_ntfs_geometry(boot);
            // The geometry counts only with a cluster size from 512 bytes to 2 MiB and a sector
            // count that fits in the volume; otherwise the result is 0.
            if (geo && geo->cluster_bytes >= cluster_min && geo->cluster_bytes <= cluster_max &&
                geo->total_sectors > 0 && geo->total_sectors <= volume_bytes / geo->bytes_per_sector)
                return geo->cluster_bytes;
        }
    }
    return 0;
}

std::unordered_map<int64_t, OldFatEntry> OldNtfsRecords::files(VolumeReader& reader, int64_t volume_bytes) const
{
    std::unordered_map<int64_t, OldFatEntry> out;
    if (starts_.empty())
        return out;
    const std::vector<Record> records = read_records(reader, volume_bytes);
    // k stays 0 only until the vote below; a failed vote returns before k is used as a divisor.
    int64_t k = cluster_bytes(reader, volume_bytes);
    if (k == 0) {
        // By vote: a carved file as long as a record's data, at a byte that
        // is a whole number of some cluster size times the record's first
        // LCN, votes for that size.
        // A witness counts once however many records repeat it, and a
        // length many carved files share tells nothing.
        std::unordered_map<uint64_t, std::vector<int64_t>> carved_by_length;
        for (const auto& [at, length] : carved_)
            carved_by_length[length].push_back(at);
        std::set<std::pair<int64_t, uint64_t>> witnesses;
        for (const Record& r : records)
            if (r.size > 0 && !r.runs.empty() && r.runs[0].first > 0)
                witnesses.emplace(r.runs[0].first, r.size);
        std::map<int64_t, int> votes;
        for (const auto& [lcn, length] : witnesses) {
            auto same = carved_by_length.find(length);
            if (same == carved_by_length.end() || same->second.size() > same_length_max)
                continue;
            for (const int64_t at : same->second)
                for (int64_t size = cluster_min; size <= cluster_max; size *= 2)
                    if (at / size == lcn && at % size == 0)
                        ++votes[size];
        }
        int best = 0, second = 0;
        for (const auto& [size, n] : votes) {
            if (n > best) {
                second = best;
                best = n;
                k = size;
            } else if (n > second) {
                second = n;
            }
        }
        // The winner must have at least two votes and lead outright; on a tie second equals best,
        // so nothing is returned.
        if (best < 2 || best == second)
            return out;
    }

    // Folders by record number; one still in use is taken over a deleted
    // one that had its number before.
    std::unordered_map<uint32_t, const Record*> folders;
    for (const Record& r : records) {
        if (!(r.flags & ntfs::record_is_directory) || r.number == no_number || r.name.empty())
            continue;
        auto [it, added] = folders.emplace(r.number, &r);
        // When two folder records share a number, the first one stays unless it is deleted and the
        // later one is in use.
        if (!added && !(it->second->flags & ntfs::record_in_use) && (r.flags & ntfs::record_in_use))
            it->second = &r;
    }
    auto path_of = [&](const Record& r) {
        std::vector<std::string> path;
        std::unordered_set<uint32_t> seen;
        uint32_t parent = r.has_parent ? r.parent : ntfs::mft_record_root;
        // The walk ends at the root, after 64 steps, or at a parent already seen, so a loop among
        // stale records cannot run forever.
        for (int depth = 0; depth < depth_max && parent != ntfs::mft_record_root && seen.insert(parent).second;
             ++depth) {
            auto f = folders.find(parent);
            if (f == folders.end()) {
                // The missing folder ends the walk, so after the reverse it is the outermost entry
                // of the path.
                path.push_back("Deleted " + std::to_string(parent));
                break;
            }
            path.push_back(f->second->name);
            parent = f->second->has_parent ? f->second->parent : ntfs::mft_record_root;
        }
        std::reverse(path.begin(), path.end());
        return path;
    };

    const auto clusters_max = volume_bytes / k;
    // Records in use go first, so a deleted record whose first cluster repeats a living file's is
    // dropped by the count check.
    for (const bool in_use : {true, false})
        for (const Record& r : records) {
            if (((r.flags & ntfs::record_in_use) != 0) != in_use || (r.flags & ntfs::record_is_directory) ||
                r.name.empty() || r.size == 0 || r.runs.empty() ||
                (r.number != no_number && r.number < ntfs::mft_first_user_record))
                continue;
            const int64_t first = r.runs[0].first;
            if (first <= 0 || first >= clusters_max || out.count(first * k))
                continue;
            OldFatEntry e;
            e.name = r.name;
            e.size = r.size;
            e.created = r.created;
            e.modified = r.modified;
            e.folders = path_of(r);
            // The pieces the runs give, when they hold the whole size without
            // a sparse run and stay on the volume.
            if (r.runs_whole && r.runs.size() > 1) {
                uint64_t left = r.size;
                for (const auto& [lcn, length] : r.runs) {
                    if (left == 0)
                        break;
                    // A sparse run, or one reaching past the volume's clusters, drops all pieces;
                    // the bound also keeps length * k within volume_bytes.
                    if (lcn <= 0 || length <= 0 || lcn > clusters_max || length > clusters_max - lcn) {
                        e.pieces.clear();
                        break;
                    }
                    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, static_cast<uint64_t>(length * k)));
                    // Example: size 10000, k 4096, runs (100,2) then (102,1): one piece at 409600
                    // of 8192 bytes, then the next run adjoins it, so it grows to 10000.
                    if (!e.pieces.empty() && e.pieces.back().offset + e.pieces.back().length == lcn * k)
                        e.pieces.back().length += n;
                    else
                        e.pieces.push_back({lcn * k, n});
                    left -= static_cast<uint64_t>(n);
                }
                if (left != 0)
                    e.pieces.clear();
            }
            out.emplace(first * k, std::move(e));
        }
    return out;
}

} // namespace fw
