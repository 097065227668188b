#include "engine/carve/old_fat_folders.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "engine/byte_fields.h"
#include "engine/fat/fat_entry_block.h"
#include "engine/fat/fat_layout.h"
#include "engine/fat/fat_names.h"
#include "engine/fat/fat_volume.h"
#include "engine/names.h"
#include "volume/volume_reader.h"

namespace fw {

namespace {

constexpr uint8_t dot_name[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr uint8_t dot_dot_name[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Clusters of one folder read at most, and folders followed at most.
constexpr int folder_clusters_max = 256;
constexpr size_t folders_max = 100000;
constexpr int depth_max = 64;

uint32_t cluster_of(const uint8_t* e)
{
    return (static_cast<uint32_t>(e[20] | (e[21] << 8)) << 16) | static_cast<uint32_t>(e[26] | (e[27] << 8));
}

// A FAT geometry standing for the old layout, enough for the recognition of
// entry blocks: clusters from 2 at `cluster2_offset`, up to the volume's end.
FatGeometry old_geometry(const OldFatFolders::Layout& l, int64_t volume_bytes)
{
    FatGeometry g;
    g.fat32 = true;
    g.width = 32;
    g.bytes_per_sector = 512;
    g.sectors_per_cluster = static_cast<uint32_t>(l.cluster_bytes / 512);
    g.cluster_bytes = static_cast<uint32_t>(l.cluster_bytes);
    g.data_sector = l.cluster2_offset / 512;
    g.volume_bytes = volume_bytes;
    g.volume_clusters = volume_bytes / l.cluster_bytes;
    const int64_t clusters = (volume_bytes - l.cluster2_offset) / l.cluster_bytes;
    g.max_cluster = static_cast<uint32_t>(std::clamp<int64_t>(clusters + 1, 0, 0x0FFFFFF5));
    g.boot_max_cluster = g.max_cluster;
    g.data_clusters = clusters;
    g.root_cluster = 2;
    return g;
}

// The old allocation table, when one of its copies is still there: the
// copy nearest before the data region, found by the marks its first two
// entries hold (the media byte and end-of-chain values).
struct OldTable {
    int width = 0;                 // 32 or 16; 0 when no copy was found
    std::vector<uint8_t> bytes;

    uint32_t next(uint32_t c) const
    {
        const size_t at = static_cast<size_t>(c) * (width / 8);
        if (width == 0 || at + width / 8 > bytes.size())
            return 0;
        if (width == 16) {
            const uint32_t v = bytes[at] | (bytes[at + 1] << 8);
            return v >= 0xFFF8 ? 0x0FFFFFFF : v;
        }
        return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24)) &
               0x0FFFFFFF;
    }
};

constexpr int64_t table_search_bytes = 64 << 20;

OldTable find_old_table(VolumeReader& reader, int64_t cluster2_offset)
{
    OldTable t;
    const int64_t from = std::max<int64_t>(0, cluster2_offset - table_search_bytes);
    const int64_t len = cluster2_offset - from;
    if (len < 512)
        return t;
    std::vector<uint8_t> region(static_cast<size_t>(len));
    if (!reader.read_direct(region.data(), len, from))
        return t;
    for (int64_t at = len - 512; at >= 0; at -= 512) {
        const uint8_t* b = region.data() + at;
        const bool fat32 = b[0] >= 0xF0 && b[1] == 0xFF && b[2] == 0xFF && (b[3] & 0x0F) == 0x0F && b[4] == 0xFF &&
                           b[5] == 0xFF && b[6] == 0xFF && (b[7] & 0x0F) == 0x0F;
        const bool fat16 = !fat32 && b[0] >= 0xF0 && b[1] == 0xFF && b[2] == 0xFF && (b[3] & 0x3F) == 0x3F;
        if (!fat32 && !fat16)
            continue;
        t.width = fat32 ? 32 : 16;
        t.bytes.assign(region.begin() + at, region.end());
        return t;
    }
    return t;
}

// A folder as the entries of its parent name it.
struct NamedFolder {
    std::string name;
    uint32_t parent = 0;   // first cluster of the folder that names it, 0 for the root
};

struct Folder {
    std::string name;      // as its parent names it; empty until known
    uint32_t parent = 0;   // first cluster of the parent, 0 for the root
    std::vector<std::pair<uint32_t, OldFatEntry>> files;   // first cluster, file
};

// The entries of one folder's blocks: files (with long names where their
// pieces are whole and carry the checksum) and subfolders' names.
void read_entries(std::span<const uint8_t> block, uint32_t folder_cluster, Folder& folder,
                  std::map<uint32_t, NamedFolder>& subfolders)
{
    std::u16string long_name;
    int expected = 0;
    uint8_t checksum = 0;
    // The pieces of a deleted long name, in the order they stand (the last
    // piece first): their numbers are gone, their checksum is not.
    std::vector<const uint8_t*> deleted_pieces;
    for (size_t at = 0; at + fat_entry_size <= block.size(); at += fat_entry_size) {
        const uint8_t* e = block.data() + at;
        if (e[0] == 0)
            break;
        if (e[11] == fat_attr_long_name) {
            const auto* piece = reinterpret_cast<const FatLongNameEntry*>(e);
            const int seq = e[0] & 0x1F;
            if (e[0] == 0xE5) {
                if (!deleted_pieces.empty() && deleted_pieces.back()[13] != e[13])
                    deleted_pieces.clear();
                deleted_pieces.push_back(e);
                long_name.clear();
                expected = 0;
                continue;
            }
            deleted_pieces.clear();
            if (e[0] & 0x40) {
                long_name.clear();
                expected = seq;
                checksum = e[13];
            } else if (seq != expected || e[13] != checksum) {
                long_name.clear();
                expected = 0;
                continue;
            }
            std::u16string part;
            long_name_piece(*piece, part);
            long_name = part + long_name;
            --expected;
            continue;
        }
        FatDirEntry d;
        std::memcpy(&d, e, sizeof d);
        const bool whole_long = expected == 0 && !long_name.empty() && short_name_checksum(e) == checksum;
        std::string name = whole_long ? wide_to_ansi(long_name) : short_name(d);
        if (!whole_long && (e[12] & 0x18)) {
            // The lower-case flags of a short name that needed no long one:
            // the name as it was written ("photo.jpg", not "PHOTO.JPG").
            const size_t dot = name.find('.');
            for (size_t i = 0; i < name.size(); ++i)
                if (name[i] >= 'A' && name[i] <= 'Z' && (e[12] & (i < dot ? 0x08 : 0x10)))
                    name[i] = static_cast<char>(name[i] - 'A' + 'a');
        }
        if (e[0] == 0xE5 && !deleted_pieces.empty()) {
            // A deleted file's long name: its first piece holds the name's
            // end, and the 8.3 name, its first letter taken from the long
            // name's, gives the checksum the pieces carry.
            std::u16string whole;
            for (auto it = deleted_pieces.rbegin(); it != deleted_pieces.rend(); ++it)
                long_name_piece(*reinterpret_cast<const FatLongNameEntry*>(*it), whole);
            uint8_t name11[11];
            std::memcpy(name11, e, 11);
            bool sums = false;
            if (!whole.empty() && whole[0] < 0x80) {
                const auto first = static_cast<uint8_t>(whole[0]);
                name11[0] = static_cast<uint8_t>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
                sums = short_name_checksum(name11) == deleted_pieces.front()[13];
            }
            if (sums && long_name_piece_ends(deleted_pieces.front()) && !whole.empty())
                name = wide_to_ansi(whole);
        }
        deleted_pieces.clear();
        long_name.clear();
        expected = 0;
        if ((d.attributes & 0x08) || std::memcmp(e, dot_name, 11) == 0 || std::memcmp(e, dot_dot_name, 11) == 0 ||
            !valid_name(name))
            continue;
        if (d.attributes & 0x10) {
            subfolders.emplace(d.first_cluster(), NamedFolder{name, folder_cluster});
            continue;
        }
        if (d.first_cluster() < 2 || d.size.get() == 0)
            continue;
        OldFatEntry f;
        f.name = name;
        f.size = d.size.get();
        f.created = fat_date_time(d.create_date.get(), d.create_time.get());
        f.modified = fat_date_time(d.write_date.get(), d.write_time.get());
        folder.files.emplace_back(d.first_cluster(), std::move(f));
    }
}

} // namespace

void OldFatFolders::look_at(int64_t offset, std::span<const uint8_t> sector)
{
    if (sector.size() < 2 * fat_entry_size || starts_.size() >= folders_max)
        return;
    const uint8_t* e = sector.data();
    if (std::memcmp(e, dot_name, 11) != 0 || std::memcmp(e + 32, dot_dot_name, 11) != 0 || !(e[11] & 0x10) ||
        !(e[32 + 11] & 0x10))
        return;
    const uint32_t self = cluster_of(e);
    if (self < 2)
        return;
    starts_.push_back({offset, self, cluster_of(e + 32)});
}

OldFatFolders::Layout OldFatFolders::layout() const
{
    // Each folder start votes, for every cluster size, for the data region
    // its place and its "." give; the layout with most votes wins.
    std::map<std::pair<int64_t, int64_t>, int> votes;
    for (const FolderStart& s : starts_)
        for (int64_t cluster = 512; cluster <= (64 << 10); cluster *= 2) {
            const int64_t start = s.offset - (static_cast<int64_t>(s.cluster) - 2) * cluster;
            if (start >= 0)
                ++votes[{cluster, start}];
        }
    Layout best;
    for (const auto& [key, n] : votes)
        if (n > best.votes)
            best = {key.first, key.second, n};
    if (best.votes < 2)
        return {};
    return best;
}

std::unordered_map<int64_t, OldFatEntry> OldFatFolders::files(VolumeReader& reader, int64_t volume_bytes) const
{
    std::unordered_map<int64_t, OldFatEntry> out;
    const Layout l = layout();
    if (l.votes == 0)
        return out;
    const FatGeometry geo = old_geometry(l, volume_bytes);
    auto pos_of = [&](uint32_t cluster) {
        return l.cluster2_offset + (static_cast<int64_t>(cluster) - 2) * l.cluster_bytes;
    };

    // Each folder that opens where the layout puts its cluster is read, on
    // into its later clusters: by its chain in the old table where the table
    // still holds one, else the clusters after it while they read as its
    // later blocks. Folders that other folders name, or whose first block
    // is gone, are read the same way from their chains.
    std::map<uint32_t, Folder> folders;
    std::map<uint32_t, NamedFolder> names;   // folder cluster -> its name and the folder naming it
    std::vector<uint8_t> block(static_cast<size_t>(l.cluster_bytes));
    const OldTable table = find_old_table(reader, l.cluster2_offset);
    auto read_folder = [&](uint32_t first, uint32_t parent, bool opened) {
        Folder& folder = folders[first];
        folder.parent = parent;
        const bool chained = table.next(first) >= 2;
        if (!opened && !chained)
            return;
        std::unordered_set<uint32_t> visited{first};
        uint32_t c = first;
        for (int k = 0; k < folder_clusters_max; ++k) {
            if (k > 0) {
                c = chained ? table.next(c) : c + 1;
                if (!visited.insert(c).second)
                    break;
            }
            if (!geo.valid_cluster(c) || !reader.read_direct(block.data(), l.cluster_bytes, pos_of(c)))
                break;
            const EntryBlock b = classify_entry_block(block, c, geo);
            // Without its opening block, the folder's first cluster may hold
            // anything now; its chain goes on regardless.
            if (b.kind == EntryBlock::Kind::none && k == 0 && !opened)
                continue;
            if (b.kind == EntryBlock::Kind::none || (k > 0 && b.kind != EntryBlock::Kind::continuation))
                break;
            read_entries(block, first, folder, names);
            if (b.ends)
                break;
        }
    };
    for (const FolderStart& s : starts_)
        if (pos_of(s.cluster) == s.offset && !folders.count(s.cluster))
            read_folder(s.cluster, s.parent, true);

    // A file's bytes by its chain: runs of the volume for `size` bytes, when
    // the chain holds that many valid clusters without a loop and ends there.
    auto chain_pieces = [&](uint32_t first, uint64_t size) {
        std::vector<ByteRun> runs;
        if (table.width == 0 || size == 0)
            return runs;
        const uint64_t count = (size + static_cast<uint64_t>(l.cluster_bytes) - 1) / static_cast<uint64_t>(l.cluster_bytes);
        if (count > geo.max_cluster)
            return runs;
        std::unordered_set<uint32_t> seen;
        uint32_t c = first;
        uint64_t left = size;
        for (uint64_t k = 0; k < count; ++k) {
            if (!geo.valid_cluster(c) || !seen.insert(c).second)
                return std::vector<ByteRun>{};
            const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, static_cast<uint64_t>(l.cluster_bytes)));
            if (!runs.empty() && runs.back().offset + runs.back().length == pos_of(c))
                runs.back().length += n;
            else
                runs.push_back({pos_of(c), n});
            left -= static_cast<uint64_t>(n);
            const uint32_t next = table.next(c);
            if (k + 1 == count) {
                if (next < 0x0FFFFFF8)
                    return std::vector<ByteRun>{};
            } else {
                c = next;
            }
        }
        return runs;
    };

    // The old root, where folders hang whose ".." names it: on FAT32 usually
    // cluster 2, on FAT12/16 the fixed region before the data (512 entries,
    // as formatting programs make it).
    if (std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.second.parent == 0; })) {
        Folder& root = folders[0];
        // (A root that begins with the volume's label is taken as it is:
        // the recognition of entry blocks refuses labels.)
        if (reader.read_direct(block.data(), l.cluster_bytes, pos_of(2)) &&
            (classify_entry_block(block, 2, geo).kind == EntryBlock::Kind::continuation || block[11] == 0x08)) {
            read_entries(block, 0, root, names);
        } else if (l.cluster2_offset >= 16384) {
            std::vector<uint8_t> fixed(16384);
            if (reader.read_direct(fixed.data(), 16384, l.cluster2_offset - 16384))
                read_entries(fixed, 0, root, names);
        }
    }
    // Folders known only by name or by a "..": read from their chains, as
    // long as new ones turn up.
    for (size_t round = 0; round < 8 && folders.size() < folders_max; ++round) {
        std::vector<std::pair<uint32_t, uint32_t>> unread;
        for (const auto& [cluster, named] : names)
            if (!folders.count(cluster) && geo.valid_cluster(cluster))
                unread.emplace_back(cluster, named.parent);
        for (const auto& [cluster, folder] : folders)
            if (folder.parent >= 2 && !folders.count(folder.parent) && geo.valid_cluster(folder.parent))
                unread.emplace_back(folder.parent, 0);
        if (unread.empty())
            break;
        for (const auto& [cluster, parent] : unread)
            if (!folders.count(cluster)) {
                auto named = names.find(cluster);
                read_folder(cluster, named != names.end() ? named->second.parent : parent, false);
            }
    }

    for (const auto& [cluster, folder] : folders) {
        // The path from the old root, as far as the folders are known.
        std::vector<std::string> path;
        std::unordered_set<uint32_t> seen{cluster};
        uint32_t at = cluster;
        for (int depth = 0; depth < depth_max && cluster != 0; ++depth) {
            auto name = names.find(at);
            path.push_back(name != names.end() ? name->second.name : "Deleted " + std::to_string(at));
            // The parent its ".." gives, else the folder that names it.
            auto f = folders.find(at);
            uint32_t parent = f != folders.end() ? f->second.parent : 0;
            if (parent < 2 && name != names.end())
                parent = name->second.parent;
            if (parent < 2 || !seen.insert(parent).second)
                break;
            at = parent;
        }
        std::reverse(path.begin(), path.end());
        for (const auto& [first, file] : folder.files) {
            if (!geo.valid_cluster(first))
                continue;
            OldFatEntry e = file;
            e.folders = path;
            e.pieces = chain_pieces(first, e.size);
            out.emplace(pos_of(first), std::move(e));
        }
    }
    return out;
}

} // namespace fw
