// The deleted-entry scan of an exFAT volume: walks the folder tree from the
// root down through live and deleted folders, and lists every deleted entry
// set that passes its checks and every file inside a deleted folder.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/checked_math.h"
#include "engine/exfat/exfat_engine.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/exfat/exfat_layout.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/names.h"

namespace fw {

int32_t exfat_grade(const ExfatVolume& vol, uint32_t first_cluster, int64_t size, bool contiguous)
{
    const ExfatGeometry& geo = vol.geometry();
    const int64_t cluster_bytes = geo.cluster_bytes;
    const bool cut_short = geo.boot_max_cluster > geo.max_cluster;
    if (size < 0 || cluster_bytes <= 0)
        return 0;
    if (!geo.valid_cluster(first_cluster))
        return cut_short && first_cluster > geo.max_cluster && first_cluster <= geo.boot_max_cluster ? grade_error : 0;
    if (cut_short && static_cast<int64_t>(first_cluster) + units_for(size, cluster_bytes) - 1 > geo.max_cluster)
        return grade_error;
    int64_t n = size / cluster_bytes + 1;
    int64_t k = 0;
    if (contiguous) {
        n = std::max<int64_t>(1, units_for(size, cluster_bytes));
        k = vol.free_in(first_cluster, static_cast<uint64_t>(n));
    } else {
        for (uint64_t c = first_cluster; k < n && c <= geo.max_cluster; ++c, ++k)
            if (!vol.cluster_free(static_cast<uint32_t>(c)))
                break;
    }
    // k × 100 / n to the nearest whole number, halves to even.
    int64_t q = k * 100 / n;
    const int64_t r = k * 100 % n;
    if (2 * r > n || (2 * r == n && (q & 1)))
        ++q;
    return static_cast<int32_t>(q);
}

namespace {

// A folder met in the tree, waiting for its walk.
struct PendingFolder {
    int32_t key = 0;
    uint32_t first = 0;
    bool contiguous = false;
    int64_t length = 0;   // 0: up to the end of its chain (the root)
    bool deleted = false;
};

class ExfatScan {
public:
    ExfatScan(EngineRun& run, Host& host, DriveInfo& drive, ExfatVolume& vol)
        : run_(run), host_(host), drive_(drive), vol_(vol), geo_(vol.geometry())
    {
        used_bytes_ = drive.total_bytes - drive.free_bytes;
        cap_ = static_cast<size_t>(std::max<int64_t>(1, (int64_t{256} << 20) / geo_.cluster_bytes));
    }

    void run()
    {
        std::string root_name = drive_root_text(drive_.letter);
        root_name.pop_back();   // "C:": paths add the backslash
        add_folder_entry(geo_.root_cluster, root_name, false, 4, false, 0);
        while (!pending_.empty() && !run_.stopped()) {
            PendingFolder f = pending_.back();
            pending_.pop_back();
            walk(f);
        }
    }

private:
    // Notes a folder for its walk unless one with the same first cluster was
    // noted already in this scan, which also breaks cycles.
    void add_folder_entry(uint32_t first, const std::string& name, bool deleted, int32_t parent, bool contiguous,
                          int64_t length)
    {
        if (!geo_.valid_cluster(first)) {
            if (!deleted)
                host_.report({Message::error, 0, {}, "folder " + display_path(parent) + name + " starts at cluster " +
                                                         std::to_string(first) + ", outside the cluster heap; it is skipped"});
            return;
        }
        // A deleted folder whose first cluster is in use again holds another
        // item's data now.
        if (deleted && !vol_.cluster_free(first))
            return;
        if (!walked_.insert(first).second)
            return;
        FolderEntry e;
        e.key = static_cast<int32_t>(dir_list_.size()) + root_folder_key;
        e.first_cluster = static_cast<int32_t>(first);
        e.parent_key = parent;
        e.name = name;
        e.deleted = deleted;
        dir_list_.push_back(std::move(e));
        pending_.push_back({dir_list_.back().key, first, contiguous, length, deleted});
    }

    void walk(const PendingFolder& f)
    {
        host_.process_events();
        std::string broken;
        std::vector<uint32_t> clusters = vol_.clusters_of(f.first, f.contiguous, f.length, f.deleted, cap_, &broken);
        if (!broken.empty())
            host_.report({Message::error, 0, {}, "the chain of folder " + display_path(f.key) + " " + broken +
                                                     "; the rest of the folder is skipped"});
        // The whole folder in one buffer, so that sets crossing from one
        // cluster into the next read as one.
        std::vector<uint8_t> bytes(clusters.size() * static_cast<size_t>(geo_.cluster_bytes));
        size_t got = 0;
        for (uint32_t c : clusters) {
            if (!vol_.reader().read_direct(bytes.data() + got, geo_.cluster_bytes, geo_.cluster_pos(c)))
                break;
            got += geo_.cluster_bytes;
            read_.insert(c);
        }
        bytes.resize(got);
        clusters.resize(got / geo_.cluster_bytes);
        // Not the folder's length: a folder emptied before it was deleted
        // was shrunk, and its later clusters were freed with what they held.
        const size_t most = cap_;
        SharedText path;
        size_t i = 0;
        while (!run_.stopped()) {
            if (i >= bytes.size() / exfat_entry_size) {
                // No end mark yet: the folder may go on in a free cluster.
                if (clusters.empty() || clusters.size() >= most || !go_on(clusters, bytes, i, false, f.deleted))
                    break;
                continue;
            }
            const uint8_t type = bytes[i * exfat_entry_size];
            if (type == exfat_type_end)
                break;
            if ((type & 0x7F) != (exfat_type_file & 0x7F)) {
                ++i;
                continue;
            }
            if (i % 64 == 0)
                host_.process_events();
            // A set cut by the end of what was read: its last entries may lie
            // in a free cluster, where a shrunk or deleted folder left them.
            const size_t entries = 1 + static_cast<size_t>(bytes[i * exfat_entry_size + 1]);
            if (i + entries > bytes.size() / exfat_entry_size && clusters.size() < most &&
                go_on(clusters, bytes, i, true, f.deleted))
                continue;
            ExfatSet set;
            std::string why;
            std::span<const uint8_t> rest(bytes.data() + i * exfat_entry_size, bytes.size() - i * exfat_entry_size);
            const SetCheck check = parse_exfat_set(rest, set, why);
            const size_t cluster_index = i * exfat_entry_size / geo_.cluster_bytes;
            const uint32_t offset = static_cast<uint32_t>(i * exfat_entry_size % geo_.cluster_bytes);
            const int64_t pos = geo_.cluster_pos(clusters[cluster_index]) + offset;
            const bool deleted_set = (type & exfat_in_use) == 0;
            if (check != SetCheck::ok) {
                // A live set that fails is damage of the live tree, which is
                // no concern of an undelete; a deleted one is worth a line.
                if (deleted_set || f.deleted)
                    host_.report({Message::error, 0, {}, "the entry set at byte " + std::to_string(pos) +
                                                             " of folder " + display_path(f.key) + " " + why +
                                                             "; it is skipped"});
                ++i;
                continue;
            }
            i += set.entries;
            handle(f, set, clusters[cluster_index], offset, pos, path);
        }
    }

    // Looks among the free clusters after the folder's last one, which no
    // walk has read, for where it goes on: with `cut`, the cluster that
    // completes the set at entry i so that it passes its checks (as far as
    // exfat_cut_set_reach goes: the checksum over the whole set keeps a
    // far cluster from being taken by chance); without, one of the next 64
    // that begins with a deleted set passing them (or, in a deleted folder,
    // with any set). The cluster found is added to the folder.
    bool go_on(std::vector<uint32_t>& clusters, std::vector<uint8_t>& bytes, size_t i, bool cut, bool deleted_folder)
    {
        const size_t cb = geo_.cluster_bytes;
        std::vector<uint8_t> next(cb);
        uint32_t c = clusters.back();
        const size_t reach = cut ? exfat_cut_set_reach(geo_.cluster_bytes) : 64;
        // A cut set is tried first with only the bytes it lacks, as most
        // clusters looked at are not the one.
        std::vector<uint8_t> trial;
        size_t lacking = 0;
        if (cut) {
            trial.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i * exfat_entry_size), bytes.end());
            const size_t whole = (1 + static_cast<size_t>(bytes[i * exfat_entry_size + 1])) * exfat_entry_size;
            lacking = std::min(whole > trial.size() ? whole - trial.size() : 0, cb);
        }
        const size_t kept = trial.size();
        for (size_t looked = 0; looked < reach; ++looked) {
            c = next_free_unread(c);
            if (c == 0)
                return false;
            if (cut) {
                // The entry the set goes on with: its stream extension or a
                // name entry. Searches for several folders pass the same
                // clusters, so what each free cluster begins with is kept.
                const uint8_t goes_on = kept == exfat_entry_size ? exfat_type_stream : exfat_type_name;
                auto known = first_byte_.find(c);
                if (known == first_byte_.end()) {
                    uint8_t b = 0;
                    if (!vol_.reader().read_direct(&b, 1, geo_.cluster_pos(c)))
                        return false;
                    known = first_byte_.emplace(c, b).first;
                }
                if ((known->second & 0x7F) != (goes_on & 0x7F))
                    continue;
                trial.resize(kept + lacking);
                if (!vol_.reader().read_direct(trial.data() + kept, static_cast<int64_t>(lacking), geo_.cluster_pos(c)))
                    return false;
                ExfatSet set;
                std::string why;
                if (parse_exfat_set(trial, set, why) != SetCheck::ok)
                    continue;
            }
            if (!vol_.reader().read_direct(next.data(), static_cast<int64_t>(cb), geo_.cluster_pos(c)))
                return false;
            if (!cut) {
                if (next[0] != (exfat_type_file & 0x7F) && !(deleted_folder && next[0] == exfat_type_file))
                    continue;
                ExfatSet set;
                std::string why;
                if (parse_exfat_set(next, set, why) != SetCheck::ok)
                    continue;
            }
            clusters.push_back(c);
            bytes.insert(bytes.end(), next.begin(), next.end());
            read_.insert(c);
            return true;
        }
        return false;
    }

    // The first free cluster after c that no walk has read, or 0.
    uint32_t next_free_unread(uint32_t c) const
    {
        for (uint64_t n = static_cast<uint64_t>(c) + 1; n <= geo_.max_cluster; ++n)
            if (vol_.cluster_free(static_cast<uint32_t>(n)) && !read_.count(static_cast<uint32_t>(n)))
                return static_cast<uint32_t>(n);
        return 0;
    }

    void handle(const PendingFolder& f, const ExfatSet& set, uint32_t cluster, uint32_t offset, int64_t pos,
                SharedText& path)
    {
        const bool gone = set.deleted || f.deleted;
        const std::string name = wide_to_ansi(set.name);
        if (set.directory) {
            if (!name.empty())
                add_folder_entry(set.first_cluster, name, gone, f.key, set.no_fat_chain,
                                 static_cast<int64_t>(std::min<uint64_t>(set.data_length, INT64_MAX)));
            return;
        }
        if (!gone) {
            live_bytes_ = sat_add(live_bytes_, static_cast<int64_t>(std::min<uint64_t>(set.data_length, INT64_MAX)));
            if (++live_count_ % 100 == 0 && used_bytes_ > 0)
                host_.set_progress(percent_of(live_bytes_, used_bytes_));
            return;
        }
        if (set.data_length == 0 || set.data_length > static_cast<uint64_t>(INT64_MAX) || name.empty())
            return;
        if (path.empty())
            path = folder_path(f.key);
        FoundFile r;
        r.drive_index = run_.current_drive;
        r.fs_name = drive_.fs_name;
        r.drive_letter = drive_.letter;
        // The file entry's place on the volume names the file from scan to scan.
        r.record_no = static_cast<uint64_t>(pos) / exfat_entry_size;
        r.first_cluster = set.first_cluster;
        r.size = static_cast<int64_t>(set.data_length);
        r.grade = static_cast<int8_t>(exfat_grade(vol_, r.first_cluster, r.size, set.no_fat_chain));
        r.created = set.created;
        r.modified = set.modified;
        r.name = name;
        r.path = path;
        r.parent_key = static_cast<uint32_t>(f.key);
        r.entry_cluster = cluster;
        r.entry_offset = offset;
        append_found_file(run_.found, std::move(r));
        host_.set_found_count(run_.found.found_count);
    }

    // The folder path of a folder: drive root, then the names from the root
    // down, each followed by "\"; at most the 20 innermost names and 255
    // characters. Every folder it passes goes into the drive's folder cache.
    std::string folder_path(int32_t key)
    {
        std::vector<std::string> names;   // innermost first
        int32_t id = key;
        for (int i = 0; i < 20 && id != root_folder_key; ++i) {
            FolderLookup found = find_folder(drive_, id);
            if (found.found) {
                names.push_back(std::move(found.name));
                id = found.parent_key;
                continue;
            }
            const int64_t idx = static_cast<int64_t>(id) - root_folder_key;
            if (idx < 0 || idx >= static_cast<int64_t>(dir_list_.size()))
                break;
            const FolderEntry& d = dir_list_[static_cast<size_t>(idx)];
            add_folder(drive_, d.key, d.name, d.parent_key, d.deleted);
            names.push_back(d.name);
            id = d.parent_key;
        }
        return record_path(drive_root_text(drive_.letter), names, id != root_folder_key);
    }

    // The same path for log lines, leaving the folder cache alone.
    std::string display_path(int32_t key) const
    {
        std::vector<std::string> names;
        int32_t id = key;
        for (int i = 0; i < 20 && id != root_folder_key; ++i) {
            const int64_t idx = static_cast<int64_t>(id) - root_folder_key;
            if (idx < 0 || idx >= static_cast<int64_t>(dir_list_.size()))
                break;
            names.push_back(dir_list_[static_cast<size_t>(idx)].name);
            id = dir_list_[static_cast<size_t>(idx)].parent_key;
        }
        return record_path(drive_root_text(drive_.letter), names, id != root_folder_key);
    }

    EngineRun& run_;
    Host& host_;
    DriveInfo& drive_;
    ExfatVolume& vol_;
    const ExfatGeometry& geo_;
    size_t cap_ = 1;   // clusters of the largest folder exFAT allows
    std::vector<FolderEntry> dir_list_;
    std::vector<PendingFolder> pending_;
    std::unordered_set<uint32_t> walked_;
    std::unordered_set<uint32_t> read_;   // clusters some folder's walk has read
    std::unordered_map<uint32_t, uint8_t> first_byte_;   // of free clusters a cut set's search looked at
    int64_t live_bytes_ = 0;
    int64_t live_count_ = 0;
    int64_t used_bytes_ = 0;
};

} // namespace

int32_t scan_exfat(EngineRun& run, Host& host)
{
    if (run.current_drive < 0 || run.current_drive >= static_cast<int32_t>(run.found.drives.size()))
        return 0;
    DriveInfo& drive = run.found.drives[run.current_drive];
    std::string why;
    auto vol = ExfatVolume::open(host, std::string(1, drive.letter), drive.source, drive.total_bytes,
                                 run.sizes.window_sectors, why);
    if (!vol) {
        if (!why.empty())
            host.report({Message::drive_error, drive.letter, {}, "is not a usable exFAT volume: " + why});
        return 0;
    }
    const ExfatGeometry& geo = vol->geometry();
    if (geo.boot_max_cluster > geo.max_cluster)
        host.report({Message::drive_error, drive.letter, {},
                     "is shorter than its boot sector says (" + std::to_string(geo.volume_bytes) +
                         " bytes, clusters up to " + std::to_string(geo.boot_max_cluster) +
                         "); files past its end cannot be read"});
    if (vol->bitmap_clusters() < geo.cluster_count)
        host.report({Message::drive_error, drive.letter, {},
                     "has an allocation bitmap for " + std::to_string(vol->bitmap_clusters()) + " of its " +
                         std::to_string(geo.cluster_count) + " clusters; the clusters past it count as in use"});
    host.set_progress_max(100);
    host.set_progress(0);
    ExfatScan scan(run, host, drive, *vol);
    scan.run();
    host.set_progress(100);
    return 1;
}

} // namespace fw
