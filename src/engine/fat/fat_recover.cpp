// Recovery of one deleted file, the wipe of its directory entries, and the
// free space counted from the allocation table.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

#include "engine/checked_math.h"
#include "engine/fat/fat_layout.h"
#include "engine/fat/fat_engine.h"
#include "engine/fat/fat_volume.h"
#include "engine/data_sink.h"

namespace fw {

namespace {

std::string upper_letter(char letter)
{
    return std::string(1, static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter));
}

} // namespace

FileOutcome recover_fat_file(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target)
{
    return recover_into_path(run, host, file, target, recover_fat_file);
}

FileOutcome recover_fat_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out)
{
    const std::string& where = out.shown();
    DriveInfo* drive = drive_of(run.found, file);
    if (!drive) {
        host.report({Message::file_error, 0, where, std::string(volume_gone_text)});
        return FileOutcome::failed;
    }
    const std::string letter(1, drive->letter);
    // The small reader of the allocation table comes first and reads the
    // boot sector, so that the data reader's window can be sized to the file:
    // most deleted files are a cluster or two, and a full window loaded for
    // each of them would move many times the bytes the file has.
    auto alloc_opened = open_fat_reader(host, letter, drive->source, run.sizes.small_window_sectors);
    if (!alloc_opened)
        return FileOutcome::failed;
    VolumeReader& alloc_buffer = *alloc_opened;
    std::string why;
    auto geo = load_geometry(alloc_buffer, drive->fs_name, drive->total_bytes, &why);
    if (!geo) {
        host.report({Message::file_error, 0, where, "drive " + upper_letter(drive->letter) +
                ": is not a usable FAT volume: " + why});
        return FileOutcome::failed;
    }
    // A first cluster outside the data region would have the copy read the
    // boot sector, the tables or nothing at all as the file's data.
    if (!geo->valid_cluster(file.first_cluster) || file.size < 0) {
        host.report({Message::file_error, 0, where, "its first cluster " + std::to_string(file.first_cluster) +
                " lies outside the data region"});
        return FileOutcome::failed;
    }
    // The copy takes clusters from the first one onward and never goes back:
    // a size larger than the data region holds from there on is damage, and
    // copying it would write up to the whole rest of the volume.
    const int64_t available =
        (static_cast<int64_t>(geo->max_cluster) - file.first_cluster + 1) * static_cast<int64_t>(geo->cluster_bytes);
    if (file.size > available) {
        host.report({Message::file_error, 0, where, "its size of " + std::to_string(file.size) +
                " bytes is more than the " + std::to_string(available) +
                " bytes the volume holds from its first cluster " + std::to_string(file.first_cluster) +
                " on; nothing was written"});
        return FileOutcome::failed;
    }

    const int64_t file_sectors = file.size / 512 + 2;
    const auto window = static_cast<uint16_t>(
        std::clamp<int64_t>(file_sectors, 1, std::max<uint16_t>(run.sizes.window_sectors, 1)));
    auto main_opened = open_fat_reader(host, letter, drive->source, window);
    if (!main_opened)
        return FileOutcome::failed;
    VolumeReader& main_reader = *main_opened;

    FatTable alloc_reader(*geo, alloc_buffer, 1);
    const uint32_t limit = geo->cluster_limit();

    // The file is taken to be its first cluster and then the free clusters
    // that follow it on the volume: the chain of a deleted file was cleared
    // with it. When no free cluster follows, the physically next one is read.
    uint32_t c = file.first_cluster;
    int64_t written = 0;
    int32_t counter = 0;
    bool no_free_after = false;  // no free cluster lies after the one in hand
    bool ran_out = false;
    while (true) {
        host.process_events();
        const int64_t amount = std::min<int64_t>(geo->cluster_bytes, file.size - written);
        if (amount > 0) {
            uint8_t* dst = out.room(static_cast<size_t>(amount));
            if (!dst) {
                host.report({Message::file_error, 0, where, std::strerror(out.write_error())});
                out.finish();
                return FileOutcome::failed;
            }
            if (!main_reader.read_range(dst, amount, geo->cluster_pos(c))) {
                host.report({Message::file_error, 0, where, "cluster " + std::to_string(c) + " could not be read"});
                out.unfill(static_cast<size_t>(amount));
                out.finish();
                return FileOutcome::failed;
            }
            run.work_done = sat_add(run.work_done, amount);
            written += amount;
        }
        if (counter % 500 == 0 && run.work_total > 0)
            host.set_progress(percent_of(run.work_done, run.work_total));
        // A full sink has what was asked for: the copy ends there as a whole one.
        if (written >= file.size || run.stopped() || out.full())
            break;
        // Once a search has found nothing up to the end, none after a later
        // cluster can find anything either: the search is not repeated, so a
        // long file near a full volume's end costs no more than its length.
        uint32_t next = no_free_after ? 0 : next_free_cluster(alloc_reader, c, limit);
        if (next == 0)
            no_free_after = true;
        if (next < 2 && static_cast<uint64_t>(c) + 1 < limit)
            next = c + 1;
        ++counter;
        if (next < 2) {
            ran_out = true;
            break;
        }
        c = next;
    }
    return finish_copy(run, host, out, where, ran_out, written, file.size);
}

FileOutcome wipe_fat_file(EngineRun& run, Host& host, const FoundFile& file)
{
    DriveInfo* drive = drive_to_wipe(run, host, file);
    if (!drive)
        return FileOutcome::failed;
    const std::string letter(1, drive->letter);
    auto main_opened = open_fat_reader(host, letter, drive->source, run.sizes.window_sectors);
    if (!main_opened)
        return FileOutcome::failed;
    VolumeReader& main_reader = *main_opened;
    std::string why;
    auto geo = load_geometry(main_reader, drive->fs_name, drive->total_bytes, &why);
    if (!geo) {
        host.report({Message::file_error, 0, file.name, "drive " + upper_letter(drive->letter) +
                ": is not a usable FAT volume: " + why});
        return FileOutcome::failed;
    }
    auto alloc_buffer = open_fat_reader(host, letter, drive->source, run.sizes.small_window_sectors);
    if (!alloc_buffer)
        return FileOutcome::failed;
    FatTable alloc_reader(*geo, *alloc_buffer, 1);
    auto refuse = [&](const std::string& reason) {
        host.report({Message::file_error, 0, file.name, reason + "; nothing was written"});
        return FileOutcome::failed;
    };

    // Where the entry set starts: a cluster of a directory's chain, or on
    // FAT12/16 with cluster 0 the fixed root region.
    const bool fixed_root = !geo->fat32 && file.entry_cluster == 0;
    const int64_t region = fixed_root ? geo->root_bytes : geo->cluster_bytes;
    if (file.entry_cluster < 0 || file.entry_cluster > 0xFFFFFFFF ||
        (!fixed_root && !geo->valid_cluster(static_cast<uint32_t>(file.entry_cluster))) ||
        file.entry_offset % fat_entry_size != 0 || static_cast<int64_t>(file.entry_offset) + 32 > region)
        return refuse("its directory entry lies outside the volume's folders");

    // Re-read the set: the long-name entries up to the 8.3 entry that ends it.
    struct Slot {
        int64_t pos;
        uint8_t bytes[fat_entry_size];
    };
    std::vector<Slot> set;
    uint32_t s = static_cast<uint32_t>(file.entry_cluster);
    int64_t p = file.entry_offset;
    while (true) {
        Slot slot{};
        slot.pos = fixed_root ? geo->root_pos() + p : geo->cluster_pos(s) + p;
        if (main_reader.read_bytes(fat_entry_size, slot.bytes, slot.pos) != static_cast<int64_t>(fat_entry_size))
            return refuse("its directory entry could not be read");
        set.push_back(slot);
        if (slot.bytes[11] != fat_attr_long_name)
            break;
        // A name has at most 20 long-name entries; a longer run is damage.
        if (set.size() > 64)
            return refuse("its long-name run does not end");
        p += fat_entry_size;
        if (p + static_cast<int64_t>(fat_entry_size) > region) {
            if (fixed_root)
                return refuse("its long-name run reaches the end of the folder");
            uint32_t next = next_cluster(alloc_reader, s, false);
            if (geo->is_end_of_chain(next) || !geo->valid_cluster(next))
                return refuse("its long-name run reaches the end of the folder");
            s = next;
            p = 0;
        }
    }
    const FatDirEntry e = *load<FatDirEntry>(set.back().bytes, 0);
    // A file inside a deleted folder keeps a live-looking entry; what marks it
    // deleted then is that the folder's cluster is free.
    const bool deleted = e.name[0] == fat_entry_deleted || (!fixed_root && alloc_reader.entry(s) == 0);
    // A FAT32 entry whose high word was cleared names its file by the low
    // word alone; the scan then chose the high word.
    const bool same_start = e.first_cluster() == file.first_cluster ||
        (geo->fat32 && e.name[0] == fat_entry_deleted && e.first_cluster_high.get() == 0 &&
         e.first_cluster_low.get() == (file.first_cluster & 0xFFFF));
    if ((e.attributes & (fat_attr_directory | fat_attr_volume_label)) || !deleted || !same_start ||
        static_cast<int64_t>(e.size.get()) != file.size)
        return refuse("its directory entry no longer holds this deleted file");

    // Several entries may share a 512-byte sector: each sector is changed in
    // one image and written once.
    std::map<int64_t, std::array<uint8_t, 512>> sectors;
    for (const Slot& slot : set) {
        const int64_t sector = slot.pos / 512;
        auto [it, fresh] = sectors.try_emplace(sector);
        if (fresh && main_reader.read_bytes(512, it->second.data(), sector * 512) != 512)
            return refuse("sector " + std::to_string(sector) + " could not be read");
        mark_entry_wiped(it->second.data() + slot.pos % 512);
    }
    for (const auto& [sector, image] : sectors) {
        if (main_reader.write_sectors(1, image.data(), sector) != 512) {
            host.report({Message::file_error, 0, file.name, "writing sector " + std::to_string(sector) + " failed: " +
                    std::strerror(errno)});
            return FileOutcome::failed;
        }
    }
    host.report({Message::file_wiped, 0, file.name});
    return FileOutcome::ok;
}

bool fat_free_space(Host& host, const DriveInfo& drive, FreeSpace& out)
{
    auto opened = open_fat_reader(host, std::string(1, drive.letter), drive.source, 64);
    if (!opened)
        return false;
    VolumeReader& reader = *opened;
    auto geo = load_geometry(reader, drive.fs_name, drive.total_bytes, nullptr);
    if (!geo || geo->max_cluster < 2)
        return false;
    FatTable table(*geo, reader, 1);
    out = FreeSpace{};
    out.unit_bytes = geo->cluster_bytes;
    out.first_unit = 2;
    out.first_unit_offset = geo->cluster_pos(2);
    for (uint64_t c = 2; c <= geo->max_cluster; ++c)
        if (table.entry(static_cast<uint32_t>(c)) == 0)
            out.add_unit(geo->cluster_pos(static_cast<uint32_t>(c)));
    return true;
}

int64_t fat_free_bytes(Host& host, const DriveInfo& drive)
{
    FreeSpace space;
    return fat_free_space(host, drive, space) ? space.total_bytes() : -1;
}

} // namespace fw
