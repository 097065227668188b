// The deleted-entry scan: walks the directory tree of a FAT volume from the
// root down through live and deleted folders, and lists every deleted file it
// can name and every file inside a deleted folder.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/names.h"
#include "engine/checked_math.h"
#include "engine/fat/fat_entry_block.h"
#include "engine/fat/fat_layout.h"
#include "engine/fat/fat_names.h"
#include "engine/fat/fat_scan.h"
#include "engine/fat/fat_engine.h"

namespace fw {

int32_t fat_grade(Host& host, const FatGeometry& geo, FatTable& alloc_reader, uint32_t first_cluster,
                             int64_t size)
{
    if (geo.bytes_per_sector == 0) {
        host.report_diagnostic("Division by Zero - CheckRecoveryQuality - 1");
        return grade_error;
    }
    const int64_t cluster_bytes = static_cast<int64_t>(geo.sectors_per_cluster) * geo.bytes_per_sector;
    if (cluster_bytes <= 0) {
        host.report_diagnostic("Division by Zero - CheckRecoveryQuality - 2");
        return grade_error;
    }
    // On a drive shorter than its boot sector says, a file whose clusters
    // reach past the drive's end cannot be read.
    const bool cut_short = geo.boot_max_cluster > geo.max_cluster;
    if (size < 0)
        return 0;
    if (!geo.valid_cluster(first_cluster))
        return cut_short && first_cluster > geo.max_cluster && first_cluster <= geo.boot_max_cluster ? grade_error : 0;
    if (cut_short && static_cast<int64_t>(first_cluster) + units_for(size, cluster_bytes) - 1 > geo.max_cluster)
        return grade_error;
    // One more than the whole clusters, so a file of exactly one cluster
    // counts two and its neighbour weighs in.
    const int64_t n = size / cluster_bytes + 1;
    int64_t k = 0;
    for (uint64_t c = first_cluster; k < n && c <= geo.max_cluster; ++c, ++k)
        if (alloc_reader.entry(static_cast<uint32_t>(c)) != 0)
            break;
    // k × 100 / n rounded to the nearest whole number, halves to even, in
    // whole numbers so that no binary fraction tips a half either way.
    int64_t q = k * 100 / n;
    int64_t r = k * 100 % n;
    if (2 * r > n || (2 * r == n && (q & 1)))
        ++q;
    return static_cast<int32_t>(q);
}

namespace {

// The clusters low + k * 65,536 inside the data region that an entry whose
// high word was cleared may have meant, nearest folder_cluster first (the
// lower of two at the same distance).
std::vector<uint32_t> high_word_candidates(const FatGeometry& geo, uint16_t low, uint32_t folder_cluster)
{
    std::vector<uint32_t> candidates;
    for (uint64_t c = low; c <= geo.max_cluster; c += 0x10000)
        if (geo.valid_cluster(c))
            candidates.push_back(static_cast<uint32_t>(c));
    auto distance = [folder_cluster](uint32_t c) {
        return c > folder_cluster ? c - folder_cluster : folder_cluster - c;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](uint32_t a, uint32_t b) { return distance(a) < distance(b); });
    return candidates;
}

} // namespace

uint32_t fat_deleted_first_cluster(const FatGeometry& geo, FatTable& alloc_reader, const FatDirEntry& e,
                                   uint32_t folder_cluster)
{
    const int64_t size = e.size.get();
    // Cluster numbers up to max_cluster: more than the low word reaches.
    if (!geo.fat32 || e.first_cluster_high.get() != 0 || geo.max_cluster < 0x10000 || geo.cluster_bytes == 0 ||
        size <= 0)
        return e.first_cluster();
    // Nearest the folder first: the first one that fits is the choice.
    const std::vector<uint32_t> candidates = high_word_candidates(geo, e.first_cluster_low.get(), folder_cluster);
    if (candidates.size() < 2)
        return e.first_cluster();

    const int64_t need = units_for(size, geo.cluster_bytes);
    // A walk that found too few free clusters counted every free one from
    // its start to the end of the volume: no candidate at or above that start
    // fits, and a walk from below it stops there and adds the count.
    uint32_t counted_from = geo.cluster_limit();
    int64_t counted_free = 0;
    for (uint32_t first : candidates) {
        if (first >= counted_from || alloc_reader.entry(first) != 0)
            continue;
        // The clusters recovery would read: this one and the free ones after it.
        int64_t found = 1;
        uint32_t at = first;
        while (found < need) {
            at = next_free_cluster(alloc_reader, at, counted_from);
            if (at == 0) {
                found += counted_free;
                break;
            }
            ++found;
        }
        if (found >= need)
            return first;
        counted_from = first;
        counted_free = found;
    }
    return e.first_cluster();
}

namespace {

// The clusters one directory's chain has passed, to end a chain that loops.
// Nearly every directory has a cluster or two, so a short list comes first.
class ChainGuard {
public:
    bool insert(uint32_t c)
    {
        if (big_.empty()) {
            for (uint32_t x : small_)
                if (x == c)
                    return false;
            small_.push_back(c);
            if (small_.size() > 32) {
                big_.insert(small_.begin(), small_.end());
                small_.clear();
            }
            return true;
        }
        return big_.insert(c).second;
    }

private:
    std::vector<uint32_t> small_;
    std::unordered_set<uint32_t> big_;
};

// One directory being walked, and where its walk stands.
struct DirWalk {
    int32_t dir_id = 0;
    bool deleted = false;
    bool fixed_root = false;   // the fixed root region of FAT12/16
    uint32_t s = 0;            // current cluster
    int64_t pos = 0;           // position inside the cluster or the root region
    int64_t bytes_read = 0;
    bool at_end = false;       // the chain or the root region is exhausted
    bool finished = false;     // nothing more to read here
    bool mid_folder = false;   // begins at a later cluster of its folder, without "."
    std::u16string carried;    // mid_folder: the end of a long name cut at the cluster before
    SharedText path;           // folder path of the files listed here, once known
    ChainGuard chain;
    bool second_table = false; // the chain goes on in the second allocation table
};

class FatScan {
public:
    FatScan(EngineRun& run, Host& host, DriveInfo& drive, VolumeReader& main_reader, const FatGeometry& geo,
            FatTable& chain_reader, FatTable& alloc_reader, SecondFatTable& second_table)
        : run_(run), host_(host), drive_(drive), main_reader_(main_reader), geo_(geo), chain_reader_(chain_reader),
          alloc_reader_(alloc_reader), second_table_(second_table)
    {
        used_bytes_ = drive.total_bytes - drive.free_bytes;
        read_.assign(static_cast<size_t>(geo_.max_cluster) + 1, false);
    }

    void run()
    {
        std::string root_name = drive_root_text(drive_.letter);
        root_name.pop_back();   // "C:": the walk adds the backslash
        walk_directory(geo_.fat32 ? geo_.root_cluster : 0, root_name, false, 4);
        walk_stack();
        if (run_.deep_search && !run_.stopped())
            deep_search();
    }

private:
    void walk_stack()
    {
        while (!stack_.empty()) {
            DirWalk& w = stack_.back();
            if (w.finished || run_.stopped()) {
                stack_.pop_back();
                continue;
            }
            // A subdirectory found here is walked to its end before this
            // directory goes on; it comes back as the new top of the stack.
            step(w);
        }
    }

    // Starts the walk of a directory unless it was walked already in this
    // scan (same first cluster), which also breaks cycles.
    void walk_directory(uint32_t a, const std::string& name, bool deleted, int32_t parent, bool mid_folder = false)
    {
        const bool fixed_root = !geo_.fat32 && a == 0;
        if (!fixed_root && !geo_.valid_cluster(a)) {
            // A deleted folder's first cluster may be anything by now; a live
            // one pointing outside the data region is damage worth a line.
            if (!deleted)
                host_.report({Message::error, 0, {}, "folder " + display_path(parent) + name + " starts at cluster " +
                                        std::to_string(a) + ", outside the data region; it is skipped"});
            return;
        }
        if (!walked_.insert(a).second)
            return;
        if (dir_list_.size() % 1000 == 0)
            dir_list_.reserve(dir_list_.size() + 1000);
        FolderEntry e;
        e.key = static_cast<int32_t>(dir_list_.size()) + root_folder_key;
        e.first_cluster = static_cast<int32_t>(a);
        e.parent_key = parent;
        e.name = name;
        e.deleted = deleted;
        dir_list_.push_back(std::move(e));

        DirWalk w;
        w.dir_id = dir_list_.back().key;
        w.deleted = deleted;
        w.fixed_root = fixed_root;
        w.mid_folder = mid_folder;
        w.s = a;
        if (!fixed_root) {
            w.chain.insert(a);
            read_[a] = true;
        }
        // A fixed root region without a single slot has nothing to read.
        if (fixed_root && geo_.root_bytes < static_cast<int64_t>(fat_entry_size))
            w.finished = true;
        stack_.push_back(std::move(w));
    }

    bool read_entry(const DirWalk& w, uint8_t (&e)[fat_entry_size])
    {
        int64_t pos = w.fixed_root ? geo_.root_pos() + w.pos : geo_.cluster_pos(w.s) + w.pos;
        last_entry_pos_ = pos;
        return main_reader_.read_bytes(fat_entry_size, e, pos) == static_cast<int64_t>(fat_entry_size);
    }

    // Moves past the entry just read, onto the next cluster of the chain when
    // this one is done. A chain that meets a free entry, a cluster outside
    // the data region or one it passed already ends there.
    void advance(DirWalk& w)
    {
        w.pos += fat_entry_size;
        w.bytes_read += fat_entry_size;
        if (w.fixed_root) {
            if (w.pos >= geo_.root_bytes)
                w.at_end = true;
            return;
        }
        if (w.pos < geo_.cluster_bytes)
            return;
        w.pos = 0;
        if (w.deleted && chain_reader_.entry(w.s) == 0) {
            // The folder's chain was freed with it. Its entries may go on in
            // the free clusters that follow, where the folder was written
            // after its first one, for as long as they still read as entries.
            const uint32_t next = next_entry_block(w.s);
            if (next == 0 || !w.chain.insert(next)) {
                // No end mark yet: a deep search may find where it goes on.
                if (run_.deep_search)
                    open_ends_[w.s] = OpenEnd{w.dir_id, {}};
                w.at_end = true;
                return;
            }
            read_[next] = true;
            w.s = next;
            return;
        }
        // Once the second table has taken over, it passes over the clusters
        // read already under the first.
        auto unread = [&w](uint32_t c) { return w.chain.insert(c); };
        uint32_t next = w.second_table ? second_table_.next_taken(w.s, unread)
                                       : next_cluster(chain_reader_, w.s, w.deleted);
        if (geo_.is_end_of_chain(next)) {
            w.at_end = true;
            return;
        }
        const char* why = nullptr;
        if (!geo_.valid_cluster(next))
            why = next == 0 ? "meets a free cluster" : "leads outside the data region";
        else if (!w.second_table && !w.chain.insert(next))
            why = "loops";
        if (why) {
            w.at_end = true;
            if (w.deleted)
                return;
            const std::string broken =
                "the chain of folder " + display_path(w.dir_id) + " " + why + " after cluster " + std::to_string(w.s);
            // A live folder's chain is taken whole from the second table
            // when the first one breaks it there.
            const uint32_t first = folder_cluster(w);
            const int64_t whole = w.second_table ? 0 : second_table_.whole_chain_clusters(first);
            if (whole > 0) {
                host_.report({Message::error, 0, {},
                              broken + " in the first allocation table; the second one gives a whole chain of " +
                                  std::to_string(whole) + (whole == 1 ? " cluster" : " clusters") +
                                  ", which is followed instead"});
                w.second_table = true;
                next = second_table_.next_taken(first, unread);
                if (geo_.is_end_of_chain(next))
                    return;
                w.at_end = false;
                w.s = next;
                if (geo_.valid_cluster(next))
                    read_[next] = true;
                return;
            }
            const char* second = second_table_.present()
                                     ? ", and the second allocation table gives no whole chain of it either"
                                     : "";
            host_.report({Message::error, 0, {}, broken + second + "; the rest of the folder is skipped"});
            return;
        }
        w.s = next;
        read_[next] = true;
    }

    // Reads one entry set (long-name entries and the 8.3 entry they belong
    // to) and handles it.
    void step(DirWalk& w)
    {
        host_.process_events();
        uint8_t raw[fat_entry_size];
        const int64_t set_cluster = w.fixed_root ? 0 : w.s;
        const uint32_t set_offset = static_cast<uint32_t>(w.pos);
        if (!read_entry(w, raw)) {
            w.finished = true;
            return;
        }
        advance(w);
        FatDirEntry e = *load<FatDirEntry>(raw, 0);

        // A deleted folder is read only while its first entry is still ".":
        // otherwise its clusters hold something else by now.
        if (w.deleted && !w.mid_folder && w.bytes_read == static_cast<int64_t>(fat_entry_size) &&
            raw_base_name(e) != ".") {
            w.finished = true;
            return;
        }

        std::string name;
        if (e.attributes == fat_attr_long_name) {
            // A walk that begins at a later cluster of its folder may begin
            // inside a long name whose first pieces stood in the cluster
            // before: a piece not marked as the name's last (or, once
            // deleted, one that the name's end does not fill) says so.
            const bool block_start = w.mid_folder && w.bytes_read == static_cast<int64_t>(fat_entry_size);
            const bool cut = block_start && (raw[0] == fat_entry_deleted ? !long_name_piece_ends(raw) : !(raw[0] & 0x40));
            // The pieces of a long name stand last piece first, so each one
            // read goes in front.
            const bool completed = cut && !w.carried.empty();
            std::u16string wide;
            long_name_piece(*load<FatLongNameEntry>(raw, 0), wide);
            if (completed) {
                wide += w.carried;
                w.carried.clear();
            }
            while (!w.at_end) {
                if (!read_entry(w, raw)) {
                    w.finished = true;
                    break;
                }
                advance(w);
                e = *load<FatDirEntry>(raw, 0);
                if (e.attributes != fat_attr_long_name)
                    break;
                std::u16string piece;
                long_name_piece(*load<FatLongNameEntry>(raw, 0), piece);
                // No real name has more than 255 characters; a damaged run
                // does not get to build an unbounded one.
                if (wide.size() < 1024)
                    wide.insert(0, piece);
            }
            if (e.attributes == fat_attr_long_name && w.at_end) {
                // The name goes on in a later cluster a deep search may find.
                if (auto open = open_ends_.find(w.s); open != open_ends_.end())
                {
                    open->second.carried = std::move(wide);
                    open->second.carried_sum = raw[13];
                }
                w.finished = true;
                return;
            }
            // A name cut at the start of the block with nothing carried to
            // complete it: the 8.3 name is whole.
            name = cut && !completed ? short_name(e) : wide_to_ansi(wide);
        } else if (w.mid_folder && w.bytes_read == static_cast<int64_t>(fat_entry_size) && !w.carried.empty()) {
            // The cluster before ended with this entry's whole long name.
            name = wide_to_ansi(w.carried);
            w.carried.clear();
        } else {
            name = short_name(e);
        }
        while (!name.empty() && name.back() == '?')
            name.pop_back();

        if (e.name[0] == fat_entry_end) {
            // The end-of-directory mark: nothing follows in this directory.
            w.finished = true;
            return;
        }
        // Decided before the entry is handled: handling a subdirectory pushes
        // its walk, which may move this one.
        if (w.at_end)
            w.finished = true;
        if (valid_name(name) && valid_attributes(e.attributes))
            handle(w, e, name, set_cluster, set_offset);
    }

    void handle(DirWalk& w, const FatDirEntry& e, const std::string& name, int64_t set_cluster,
                uint32_t set_offset)
    {
        const uint8_t b0 = e.name[0];
        const uint8_t a = e.attributes;
        const uint32_t size = e.size.get();
        const bool deleted_mark = b0 == fat_entry_deleted;

        if ((a & fat_attr_directory) && !(a & fat_attr_volume_label) && b0 != fat_entry_dot) {
            // Note that w may move when the new walk is pushed; nothing of it
            // is used after this call.
            const int32_t parent = w.dir_id;
            const bool child_deleted = deleted_mark || w.deleted;
            const uint32_t first = deleted_mark ? deleted_folder_first_cluster(e, folder_cluster(w)) : e.first_cluster();
            walk_directory(first, name, child_deleted, parent);
            return;
        }

        if (a != fat_attr_long_name && !deleted_mark && !w.deleted) {
            live_bytes_ = sat_add(live_bytes_, size);
            ++live_count_;
            if (live_count_ % 100 == 0 && live_bytes_ > 0) {
                int64_t p = 0;
                if (used_bytes_ > 0)
                    p = percent_of(live_bytes_, used_bytes_);
                host_.set_progress(p);
            }
        }

        if ((a & (fat_attr_directory | fat_attr_volume_label)) || size == 0 || !(deleted_mark || w.deleted))
            return;
        if (w.path.empty())
            w.path = folder_path(w.dir_id);
        FoundFile f;
        f.drive_index = run_.current_drive;
        f.fs_name = drive_.fs_name;
        f.drive_letter = drive_.letter;
        // The 8.3 entry, read last of its set, names the file wherever and
        // whenever the volume is scanned: its place on the volume is its id.
        f.record_no = static_cast<uint64_t>(last_entry_pos_) / fat_entry_size;
        // An entry marked deleted may have lost the high word of its first
        // cluster; a file inside a deleted folder kept its entry whole.
        f.first_cluster = deleted_mark ? fat_deleted_first_cluster(geo_, alloc_reader_, e, folder_cluster(w))
                                       : e.first_cluster();
        f.size = size;
        f.grade = static_cast<int8_t>(fat_grade(host_, geo_, alloc_reader_, f.first_cluster, f.size));
        f.created = fat_date_time(e.create_date.get(), e.create_time.get());
        f.modified = fat_date_time(e.write_date.get(), e.write_time.get());
        f.name = name;
        f.path = w.path;
        f.parent_key = static_cast<uint32_t>(w.dir_id);
        f.entry_cluster = set_cluster;
        f.entry_offset = set_offset;
        append_found_file(run_.found, std::move(f));
        host_.set_found_count(run_.found.found_count);
    }

    // Reads cluster c whole into block_; false when it cannot be read.
    bool read_cluster(uint32_t c)
    {
        block_.resize(geo_.cluster_bytes);
        return main_reader_.read_direct(block_.data(), geo_.cluster_bytes, geo_.cluster_pos(c));
    }

    // The first free cluster after c, when no walk has read it yet and it
    // holds a later block of some folder's entries (no "." in front); else 0.
    uint32_t next_entry_block(uint32_t c)
    {
        const uint32_t next = next_free_cluster(alloc_reader_, c, geo_.cluster_limit());
        if (next == 0 || read_[next] || !read_cluster(next))
            return 0;
        return classify_entry_block(block_, next, geo_).kind == EntryBlock::Kind::continuation ? next : 0;
    }

    // The first cluster of a folder whose entry is marked deleted. On FAT32
    // the high word of that entry may have been cleared like a file's: when
    // it reads 0 on a volume with clusters past 65,535, the free candidate
    // low + k * 65,536 whose cluster begins with a "." entry naming it is
    // the folder's, the one nearest folder_cluster when several do.
    uint32_t deleted_folder_first_cluster(const FatDirEntry& e, uint32_t folder_cluster)
    {
        if (!geo_.fat32 || e.first_cluster_high.get() != 0 || geo_.max_cluster < 0x10000)
            return e.first_cluster();
        for (uint32_t c : high_word_candidates(geo_, e.first_cluster_low.get(), folder_cluster)) {
            // A folder in use there now is some other folder.
            if (alloc_reader_.entry(c) != 0)
                continue;
            uint8_t raw[fat_entry_size];
            if (main_reader_.read_bytes(fat_entry_size, raw, geo_.cluster_pos(c)) !=
                static_cast<int64_t>(fat_entry_size))
                continue;
            const FatDirEntry dot = *load<FatDirEntry>(raw, 0);
            if (raw_base_name(dot) == "." && (dot.attributes & fat_attr_directory) && dot.first_cluster() == c)
                return c;
        }
        return e.first_cluster();
    }

    // A deleted folder whose last cluster read ended without the end mark.
    struct OpenEnd {
        int32_t dir_id = 0;
        std::u16string carried;   // the end of a long name the cluster cut
        uint8_t carried_sum = 0;  // the checksum its pieces carry
    };

    // One block of directory entries found in a free cluster.
    struct LostBlock {
        uint32_t cluster = 0;
        EntryBlock entry;
        std::array<uint8_t, fat_entry_size> head{};   // its first entry
    };

    // Deep search: reads every free cluster no walk has read and takes the
    // blocks of directory entries among them. Whatever folder such a block
    // belonged to is gone from the tree (deleted, or lost when the volume
    // was formatted again), so every file in it is listed, marked deleted
    // or not. Each block that begins a folder is walked as a folder, on into
    // the free clusters after it; its subfolders are walked from its
    // entries, and named by them. A folder whose name no entry gives is
    // called "Deleted " and its first cluster; it is placed in the folder its
    // ".." names when that one is known, else at the root.
    void deep_search()
    {
        const int32_t found_before = run_.found.found_count;
        std::vector<LostBlock> blocks;
        int64_t free_read = 0;
        const uint32_t limit = geo_.cluster_limit();
        const uint32_t chunk_clusters = std::max<uint32_t>(1, (1u << 20) / geo_.cluster_bytes);
        std::vector<uint8_t> chunk;
        host_.set_progress(0);
        for (uint32_t c = 2; c < limit && !run_.stopped();) {
            if (alloc_reader_.entry(c) != 0 || read_[c]) {
                ++c;
                continue;
            }
            // A run of free clusters no walk has read, read in large pieces.
            uint32_t end = c + 1;
            while (end < limit && end - c < chunk_clusters && alloc_reader_.entry(end) == 0 && !read_[end])
                ++end;
            const int64_t bytes = static_cast<int64_t>(end - c) * geo_.cluster_bytes;
            chunk.resize(static_cast<size_t>(bytes));
            if (main_reader_.read_direct(chunk.data(), bytes, geo_.cluster_pos(c))) {
                for (uint32_t k = c; k < end; ++k) {
                    std::span<const uint8_t> one(chunk.data() + static_cast<size_t>(k - c) * geo_.cluster_bytes,
                                                 geo_.cluster_bytes);
                    EntryBlock b = classify_entry_block(one, k, geo_);
                    if (b.kind != EntryBlock::Kind::none) {
                        blocks.push_back({k, b, {}});
                        std::copy_n(one.begin(), fat_entry_size, blocks.back().head.begin());
                    }
                }
                free_read += end - c;
            }
            c = end;
            host_.process_events();
            host_.set_progress(percent_of(c, limit));
        }

        // First clusters of the folders known by now, walked or named.
        std::unordered_map<uint32_t, int32_t> folder_at;
        for (const FolderEntry& d : dir_list_)
            folder_at.emplace(static_cast<uint32_t>(d.first_cluster), d.key);
        size_t indexed = dir_list_.size();   // dir_list_ entries in folder_at
        std::unordered_set<uint32_t> starts;
        for (const LostBlock& b : blocks)
            if (b.entry.kind == EntryBlock::Kind::folder_start)
                starts.insert(b.cluster);

        // Where a lost folder goes: the folder its ".." names when known
        // (the root, a folder of the tree, or one walked already), else a
        // folder "Deleted <cluster>" at the root that stands for the parent.
        auto parent_of = [&](uint32_t parent_cluster) -> int32_t {
            if (parent_cluster == 0 || (geo_.fat32 && parent_cluster == geo_.root_cluster))
                return root_folder_key;
            if (auto it = folder_at.find(parent_cluster); it != folder_at.end())
                return it->second;
            const int32_t key = add_placeholder(parent_cluster);
            folder_at.emplace(parent_cluster, key);
            return key;
        };
        auto walk_lost = [&](const LostBlock& b) {
            if (run_.stopped() || read_[b.cluster])
                return;
            const bool start = b.entry.kind == EntryBlock::Kind::folder_start;
            const int32_t parent = start ? parent_of(b.entry.parent_cluster) : root_folder_key;
            walk_directory(b.cluster, "Deleted " + std::to_string(b.cluster), true, parent, !start);
            walk_stack();
            for (size_t i = indexed; i < dir_list_.size(); ++i)
                folder_at.emplace(static_cast<uint32_t>(dir_list_[i].first_cluster), dir_list_[i].key);
            indexed = dir_list_.size();
        };
        // Folders whose parent is no lost folder first: walking them names
        // their subfolders. Then lost folders no entry reached, then blocks
        // of folders whose first cluster is gone.
        for (const LostBlock& b : blocks)
            if (b.entry.kind == EntryBlock::Kind::folder_start &&
                (b.entry.parent_cluster == b.cluster || !starts.count(b.entry.parent_cluster)))
                walk_lost(b);
        for (const LostBlock& b : blocks)
            if (b.entry.kind == EntryBlock::Kind::folder_start)
                walk_lost(b);
        // A later block of a folder goes on from a deleted folder before it
        // that ended without its end mark: a folder grows into the next free
        // cluster, after whatever file data was written since.
        for (const LostBlock& b : blocks) {
            if (b.entry.kind != EntryBlock::Kind::continuation || read_[b.cluster] || run_.stopped())
                continue;
            auto open = folder_going_on_at(b);
            if (open == open_ends_.end()) {
                walk_lost(b);
                continue;
            }
            DirWalk w;
            w.dir_id = open->second.dir_id;
            w.carried = std::move(open->second.carried);
            open_ends_.erase(open);
            w.deleted = true;
            w.mid_folder = true;
            w.s = b.cluster;
            w.chain.insert(b.cluster);
            read_[b.cluster] = true;
            stack_.push_back(std::move(w));
            walk_stack();
        }

        host_.report({Message::drive_note, drive_.letter, {},
                      "deep search read " + std::to_string(free_read) + " free clusters and found " +
                          std::to_string(blocks.size()) + " blocks of folder entries in them, with " +
                          std::to_string(run_.found.found_count - found_before) + " more files" +
                          (run_.stopped() ? " before it was stopped" : "")});
    }

    // The deleted folder that a later block of entries continues, or
    // open_ends_.end() when none can be told. Of the folders left open below
    // the block, one whose last cluster cut an entry set that the block's
    // first entry completes (the same checksum) is taken; failing that, the
    // one folder that ended between two entry sets when the block begins a
    // set. Where several fit alike, the block is left to a folder of its own.
    std::map<uint32_t, OpenEnd>::iterator folder_going_on_at(const LostBlock& b)
    {
        const uint8_t* first = b.head.data();
        const bool long_piece = first[11] == fat_attr_long_name;
        const bool deleted = first[0] == fat_entry_deleted;
        auto strong = open_ends_.end();
        auto weak = open_ends_.end();
        int strong_count = 0;
        int weak_count = 0;
        auto it = open_ends_.lower_bound(b.cluster);
        // The nearest few below the block: folders that ended far below it
        // were left long before it was written.
        for (int looked = 0; it != open_ends_.begin() && looked < 64; ++looked) {
            --it;
            const OpenEnd& o = it->second;
            if (!o.carried.empty()) {
                const bool fits = long_piece ? first[13] == o.carried_sum
                                             : deleted || short_name_checksum(first) == o.carried_sum;
                if (fits && strong_count++ == 0)
                    strong = it;
            } else {
                // The block begins a set: an 8.3 entry, or a long name's
                // last piece, which stands first.
                const bool fits = !long_piece || (deleted ? long_name_piece_ends(first) : (first[0] & 0x40) != 0);
                if (fits && weak_count++ == 0)
                    weak = it;
            }
        }
        if (strong_count == 1)
            return strong;
        if (strong_count == 0 && weak_count == 1)
            return weak;
        return open_ends_.end();
    }

    // A folder that stands for one whose first cluster a lost folder's ".."
    // names but that nothing else is known of.
    int32_t add_placeholder(uint32_t first_cluster)
    {
        FolderEntry e;
        e.key = static_cast<int32_t>(dir_list_.size()) + root_folder_key;
        e.first_cluster = static_cast<int32_t>(first_cluster);
        e.parent_key = root_folder_key;
        e.name = "Deleted " + std::to_string(first_cluster);
        e.deleted = true;
        dir_list_.push_back(std::move(e));
        return dir_list_.back().key;
    }

    // The first cluster of the directory being walked.
    uint32_t folder_cluster(const DirWalk& w) const
    {
        const int64_t idx = static_cast<int64_t>(w.dir_id) - root_folder_key;
        if (idx < 0 || idx >= static_cast<int64_t>(dir_list_.size()))
            return geo_.root_cluster;
        return static_cast<uint32_t>(dir_list_[static_cast<size_t>(idx)].first_cluster);
    }

    // The folder path of a directory: drive letter, ":\", then the names from
    // the root down, each followed by "\"; at most the 20 innermost names and
    // 255 characters, a path cut short marked as record_path marks it.
    // Every folder it passes goes into the drive's folder cache.
    std::string folder_path(int32_t dir_id)
    {
        std::vector<std::string> names;   // innermost first
        int32_t id = dir_id;
        for (int i = 0; i < 20 && id != root_folder_key; ++i) {
            FolderLookup f = find_folder(drive_, id);
            if (f.found) {
                names.push_back(std::move(f.name));
                id = f.parent_key;
                continue;
            }
            // Keys are positions in dir_list plus 5, given in the order the
            // folders were met, so a parent always stands before its children.
            int64_t idx = static_cast<int64_t>(id) - root_folder_key;
            if (idx < 0 || idx >= static_cast<int64_t>(dir_list_.size()))
                break;
            const FolderEntry& d = dir_list_[static_cast<size_t>(idx)];
            add_folder(drive_, d.key, d.name, d.parent_key, d.deleted);
            names.push_back(d.name);
            id = d.parent_key;
        }
        return record_path(drive_root(), names, id != root_folder_key);
    }

    // The same path for log lines, without touching the folder cache.
    std::string display_path(int32_t dir_id) const
    {
        std::vector<std::string> names;   // innermost first
        int32_t id = dir_id;
        for (int i = 0; i < 20 && id != root_folder_key; ++i) {
            int64_t idx = static_cast<int64_t>(id) - root_folder_key;
            if (idx < 0 || idx >= static_cast<int64_t>(dir_list_.size()))
                break;
            names.push_back(dir_list_[static_cast<size_t>(idx)].name);
            id = dir_list_[static_cast<size_t>(idx)].parent_key;
        }
        return record_path(drive_root(), names, id != root_folder_key);
    }

    std::string drive_root() const
    {
        return drive_root_text(drive_.letter);
    }

    EngineRun& run_;
    Host& host_;
    DriveInfo& drive_;
    VolumeReader& main_reader_;
    const FatGeometry& geo_;
    FatTable& chain_reader_;
    FatTable& alloc_reader_;
    SecondFatTable& second_table_;

    std::vector<FolderEntry> dir_list_;
    std::unordered_set<uint32_t> walked_;   // first clusters in dir_list_
    std::vector<DirWalk> stack_;
    int64_t last_entry_pos_ = 0;   // volume offset of the entry read last
    std::vector<bool> read_;       // clusters some walk has read
    std::vector<uint8_t> block_;   // one cluster, read whole
    // Deleted folders whose last cluster read (the key) ended without the
    // end mark and with no later block found after it: folder keys.
    std::map<uint32_t, OpenEnd> open_ends_;

    int64_t live_bytes_ = 0;
    int64_t live_count_ = 0;
    int64_t used_bytes_ = 0;
};

} // namespace

int32_t scan_fat(EngineRun& run, Host& host)
{
    if (run.current_drive < 0 || run.current_drive >= static_cast<int32_t>(run.found.drives.size()))
        return 0;
    DriveInfo& drive = run.found.drives[run.current_drive];
    const std::string letter(1, drive.letter);
    auto main_opened = open_fat_reader(host, letter, drive.source, run.sizes.window_sectors);
    if (!main_opened)
        return 0;
    VolumeReader& main_reader = *main_opened;
    std::string why;
    auto geo = load_geometry(main_reader, drive.fs_name, drive.total_bytes, &why);
    if (!geo) {
        host.report({Message::drive_error, drive.letter, {}, "is not a usable FAT volume: " + why});
        return 0;
    }
    if (geo->fat32 && !geo->valid_cluster(geo->root_cluster)) {
        host.report({Message::drive_error, drive.letter, {},
                     "names cluster " + std::to_string(geo->root_cluster) +
                         " as its root folder, outside the data region"});
        return 0;
    }
    if (geo->boot_max_cluster > geo->max_cluster)
        host.report({Message::drive_error, drive.letter, {},
                     "is shorter than its boot sector says (" + std::to_string(geo->volume_bytes) +
                         " bytes, clusters up to " + std::to_string(geo->boot_max_cluster) +
                         "); files past its end cannot be read"});
    auto chain_buffer = open_fat_reader(host, letter, drive.source, run.sizes.window_sectors);
    auto alloc_buffer = open_fat_reader(host, letter, drive.source, run.sizes.window_sectors);
    if (!chain_buffer || !alloc_buffer)
        return 0;
    FatTable chain_reader(*geo, *chain_buffer, 4);
    FatTable alloc_reader(*geo, *alloc_buffer, 8);
    SecondFatTable second_table(
        *geo, [&] { return open_fat_reader(host, letter, drive.source, run.sizes.window_sectors); });

    host.set_progress_max(100);
    host.set_progress(0);
    FatScan scan(run, host, drive, main_reader, *geo, chain_reader, alloc_reader, second_table);
    scan.run();
    host.set_progress(100);
    return 1;
}

} // namespace fw
