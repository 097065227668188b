#include "engine/carve/old_exfat_entries.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "engine/exfat/exfat_layout.h"
#include "engine/fat/fat_names.h"
#include "engine/names.h"
#include "volume/volume_reader.h"

namespace fw {

namespace {

// Sets kept at most, and sectors of root entries.
constexpr size_t sets_max = 200000;
constexpr size_t roots_max = 64;
constexpr size_t carved_max = 1000000;
// Pairs of a folder and a set that may open it, weighed at most: past this
// the folders' votes are left out and only the carved files vote.
constexpr size_t folder_pairs_max = 1000000;
constexpr size_t same_length_max = 64;
constexpr int depth_max = 64;
// Cluster sizes exFAT allows: 512 bytes to 32 MiB.
constexpr int64_t cluster_min = 512;
constexpr int64_t cluster_max = int64_t{32} << 20;
// A set has at most 256 entries.
constexpr size_t set_bytes_max = 256 * exfat_entry_size;

bool opens_set(const uint8_t* e) { return (e[0] & 0x7F) == (exfat_type_file & 0x7F) && e[1] >= 2; }

bool is_root_entry(uint8_t type)
{
    return type == exfat_type_bitmap || type == exfat_type_upcase || type == exfat_type_label;
}

std::string name_of(const ExfatSet& set)
{
    std::string name = wide_to_ansi(set.name);
    if (!valid_name(name) || name == "." || name == "..")
        return {};
    return name;
}

// Whether the entries of `bytes` from its first on (as many as it holds)
// may still be a set: a stream extension after the file entry, then as
// many name entries as the name's length needs, for as far as they go.
bool may_be_set(std::span<const uint8_t> bytes)
{
    const size_t have = bytes.size() / exfat_entry_size;
    const size_t entries = 1 + static_cast<size_t>(bytes[1]);
    if (have < 2)
        return true;
    const uint8_t* stream = bytes.data() + exfat_entry_size;
    if ((stream[0] & 0x7F) != (exfat_type_stream & 0x7F) || stream[3] == 0)
        return false;
    const size_t names = (static_cast<size_t>(stream[3]) + 14) / 15;
    if (2 + names > entries)
        return false;
    for (size_t k = 2; k < std::min(have, 2 + names); ++k)
        if ((bytes[k * exfat_entry_size] & 0x7F) != (exfat_type_name & 0x7F))
            return false;
    return true;
}

} // namespace

void OldExfatEntries::keep(int64_t at, std::span<const uint8_t> bytes)
{
    ExfatSet set;
    std::string why;
    if (sets_.size() < sets_max && parse_exfat_set(bytes, set, why) == SetCheck::ok)
        sets_.push_back({at, std::move(set)});
}

void OldExfatEntries::look_at(int64_t offset, std::span<const uint8_t> sector)
{
    // A set that ran past the sector before is read on into this one when
    // this one follows it; else it is read from the volume afterwards.
    if (!carry_.empty()) {
        if (carry_at_ + static_cast<int64_t>(carry_.size()) == offset) {
            const size_t need = (1 + static_cast<size_t>(carry_[1])) * exfat_entry_size;
            carry_.insert(carry_.end(), sector.begin(), sector.end());
            if (need <= carry_.size())
                keep(carry_at_, carry_);
            else if (may_be_set(carry_) && cut_.size() < sets_max)
                cut_.push_back(carry_at_);
        } else if (cut_.size() < sets_max) {
            cut_.push_back(carry_at_);
        }
        carry_.clear();
    }
    const size_t count = sector.size() / exfat_entry_size;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = sector.data() + i * exfat_entry_size;
        if (!opens_set(e)) {
            if (is_root_entry(e[0]) && roots_.size() < roots_max && (roots_.empty() || roots_.back() != offset))
                roots_.push_back(offset);
            continue;
        }
        const std::span<const uint8_t> from_here = sector.subspan(i * exfat_entry_size);
        if (!may_be_set(from_here))
            continue;
        const size_t entries = 1 + static_cast<size_t>(e[1]);
        const int64_t at = offset + static_cast<int64_t>(i * exfat_entry_size);
        if (i + entries > count) {
            if (carry_.empty()) {
                carry_.assign(from_here.begin(), from_here.end());
                carry_at_ = at;
            } else if (cut_.size() < sets_max) {
                cut_.push_back(at);
            }
            continue;
        }
        const size_t before = sets_.size();
        keep(at, from_here.first(entries * exfat_entry_size));
        if (sets_.size() > before)
            i += entries - 1;
    }
}

void OldExfatEntries::carved(int64_t offset, uint64_t length)
{
    if (carved_.size() < carved_max && length > 0)
        carved_.emplace_back(offset, length);
}

void OldExfatEntries::complete(VolumeReader& reader)
{
    if (!carry_.empty() && cut_.size() < sets_max)
        cut_.push_back(carry_at_);
    carry_.clear();
    std::vector<uint8_t> bytes(set_bytes_max);
    for (const int64_t at : cut_) {
        if (sets_.size() >= sets_max)
            break;
        if (!reader.read_direct(bytes.data(), 2 * 512, at - at % 512))
            continue;
        // The set's entries from its first on: those of its sector and the
        // next, enough for any set with a name of up to 255 characters.
        const size_t into = static_cast<size_t>(at % 512);
        const size_t entries = 1 + static_cast<size_t>(bytes[into + 1]);
        const size_t need = entries * exfat_entry_size;
        std::span<const uint8_t> set_bytes(bytes.data() + into, 2 * 512 - into);
        if (need > set_bytes.size()) {
            if (!reader.read_direct(bytes.data(), static_cast<int64_t>(need), at))
                continue;
            set_bytes = std::span<const uint8_t>(bytes.data(), need);
        }
        ExfatSet set;
        std::string why;
        if (parse_exfat_set(set_bytes, set, why) == SetCheck::ok)
            sets_.push_back({at, std::move(set)});
    }
    cut_.clear();
    // A set seen twice (read again from the volume) counts once.
    std::stable_sort(sets_.begin(), sets_.end(), [](const Found& a, const Found& b) { return a.offset < b.offset; });
    sets_.erase(std::unique(sets_.begin(), sets_.end(),
                            [](const Found& a, const Found& b) { return a.offset == b.offset; }),
                sets_.end());
}

OldExfatEntries::Layout OldExfatEntries::layout(int64_t volume_bytes) const
{
    // Each witness votes, for every cluster size, for the byte of cluster 2
    // it gives with it. Votes are gathered one cluster size at a time.
    // A witness counts once however many sets repeat it (a file moved to
    // another folder leaves its deleted set behind with the same cluster).
    std::set<uint32_t> folders;
    std::vector<int64_t> openers;
    std::set<std::pair<uint32_t, uint64_t>> files;
    for (const Found& f : sets_) {
        if (f.set.directory && f.set.first_cluster >= 2)
            folders.insert(f.set.first_cluster);
        if (!f.set.directory && f.set.first_cluster >= 2 && f.set.data_length > 0)
            files.emplace(f.set.first_cluster, f.set.data_length);
        // A folder's first set opens a cluster, which opens a sector.
        if (f.offset % 512 == 0)
            openers.push_back(f.offset);
    }
    const bool folders_vote = folders.size() * openers.size() <= folder_pairs_max;
    // Carved files by their length; a length many files share tells nothing.
    std::unordered_map<uint64_t, std::vector<int64_t>> carved_by_length;
    for (const auto& [at, length] : carved_)
        carved_by_length[length].push_back(at);

    Layout best, second;
    std::vector<int64_t> heaps;
    for (int64_t k = cluster_min; k <= cluster_max; k *= 2) {
        heaps.clear();
        auto vote = [&](int64_t at, uint32_t cluster) {
            const int64_t into = (static_cast<int64_t>(cluster) - 2) * k;   // < 2^32 * 2^25
            const int64_t heap = at - into;
            if (heap >= 0 && heap % 512 == 0 && heap < volume_bytes)
                heaps.push_back(heap);
        };
        if (folders_vote)
            for (const uint32_t d : folders)
                for (const int64_t at : openers)
                    vote(at, d);
        for (const auto& [cluster, length] : files) {
            auto same = carved_by_length.find(length);
            if (same != carved_by_length.end() && same->second.size() <= same_length_max)
                for (const int64_t at : same->second)
                    vote(at, cluster);
        }
        std::sort(heaps.begin(), heaps.end());
        for (size_t i = 0; i < heaps.size();) {
            size_t j = i;
            while (j < heaps.size() && heaps[j] == heaps[i])
                ++j;
            const int n = static_cast<int>(j - i);
            if (n > best.votes) {
                second = best;
                best = {k, heaps[i], n};
            } else if (n > second.votes) {
                second = {k, heaps[i], n};
            }
            i = j;
        }
    }
    if (best.votes < 2 || best.votes == second.votes)
        return {};
    return best;
}

std::unordered_map<int64_t, OldFatEntry> OldExfatEntries::files(VolumeReader& reader, int64_t volume_bytes)
{
    std::unordered_map<int64_t, OldFatEntry> out;
    complete(reader);
    const Layout l = layout(volume_bytes);
    if (l.votes == 0)
        return out;
    const int64_t clusters = (volume_bytes - l.heap_offset) / l.cluster_bytes;
    auto valid = [&](uint64_t c) { return c >= 2 && static_cast<int64_t>(c - 2) < clusters; };
    auto pos_of = [&](uint32_t c) { return l.heap_offset + (static_cast<int64_t>(c) - 2) * l.cluster_bytes; };
    auto cluster_at = [&](int64_t at) -> uint32_t {
        if (at < l.heap_offset)
            return 0;
        const int64_t c = (at - l.heap_offset) / l.cluster_bytes + 2;
        return valid(static_cast<uint64_t>(c)) ? static_cast<uint32_t>(c) : 0;
    };

    // Folders by their first cluster: a folder still in use is taken over a
    // deleted one that had the same cluster before it. The clusters after
    // the first, as many as its length, are its own too unless another
    // folder begins there.
    std::map<uint32_t, const Found*> folder_at;
    for (const Found& f : sets_) {
        if (!f.set.directory || !valid(f.set.first_cluster) || name_of(f.set).empty())
            continue;
        auto [it, added] = folder_at.emplace(f.set.first_cluster, &f);
        if (!added && it->second->set.deleted && !f.set.deleted)
            it->second = &f;
    }
    std::map<uint32_t, const Found*> folder_of = folder_at;
    for (const auto& [first, f] : folder_at) {
        const uint64_t length = std::max<uint64_t>(f->set.data_length, 1);
        const uint64_t count = std::min<uint64_t>((length - 1) / static_cast<uint64_t>(l.cluster_bytes) + 1, 4096);
        for (uint64_t k = 1; k < count && valid(first + k); ++k)
            folder_of.emplace(static_cast<uint32_t>(first + k), f);
    }
    std::unordered_set<uint32_t> root_clusters;
    for (const int64_t at : roots_)
        if (const uint32_t c = cluster_at(at))
            root_clusters.insert(c);

    // The path of the folder whose cluster holds a set at `at`: outermost
    // first; a cluster that is no known folder and not the root is called
    // "Deleted" and its number.
    auto path_of = [&](int64_t at) {
        std::vector<std::string> path;
        std::unordered_set<uint32_t> seen;
        for (int depth = 0; depth < depth_max; ++depth) {
            const uint32_t c = cluster_at(at);
            if (c == 0 || root_clusters.count(c) || !seen.insert(c).second)
                break;
            auto f = folder_of.find(c);
            if (f == folder_of.end()) {
                path.push_back("Deleted " + std::to_string(c));
                break;
            }
            path.push_back(name_of(f->second->set));
            at = f->second->offset;
        }
        std::reverse(path.begin(), path.end());
        return path;
    };

    // Sets still in use first: a deleted set whose first cluster a later
    // file took names what lay there before.
    for (const bool deleted : {false, true})
        for (const Found& f : sets_) {
            const ExfatSet& s = f.set;
            if (s.deleted != deleted || s.directory || s.data_length == 0 || !valid(s.first_cluster) ||
                f.offset < l.heap_offset)
                continue;
            OldFatEntry e;
            e.name = name_of(s);
            if (e.name.empty())
                continue;
            e.size = s.data_length;
            e.created = s.created;
            e.modified = s.modified;
            // (The old allocation table lay where the new file system keeps
            // its own: a chained file's later clusters are not known, and a
            // contiguous file's one run tells nothing the carving does not.)
            if (!out.count(pos_of(s.first_cluster))) {
                e.folders = path_of(f.offset);
                out.emplace(pos_of(s.first_cluster), std::move(e));
            }
        }
    return out;
}

} // namespace fw
