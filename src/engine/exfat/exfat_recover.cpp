// Recovery of one deleted file, the wipe of its entry set, and the free
// space counted from the allocation bitmap.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "engine/checked_math.h"
#include "engine/data_sink.h"
#include "engine/exfat/exfat_engine.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/exfat/exfat_layout.h"
#include "engine/exfat/exfat_volume.h"

namespace fw {

namespace {

std::string upper_letter(char letter)
{
    return std::string(1, static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter));
}

// The first cluster after c that the bitmap shows free, or 0.
uint32_t next_free(const ExfatVolume& vol, uint32_t c)
{
    for (uint64_t n = static_cast<uint64_t>(c) + 1; n <= vol.geometry().max_cluster; ++n)
        if (vol.cluster_free(static_cast<uint32_t>(n)))
            return static_cast<uint32_t>(n);
    return 0;
}

} // namespace

FileOutcome recover_exfat_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out)
{
    const std::string& where = out.shown();
    DriveInfo* drive = drive_of(run.found, file);
    if (!drive) {
        host.report({Message::file_error, 0, where, std::string(volume_gone_text)});
        return FileOutcome::failed;
    }
    std::string why;
    // A recovery run keeps the volume, with its bitmap, by the drive's place
    // in today's list.
    const auto place = static_cast<int32_t>(drive - run.found.drives.data());
    std::unique_ptr<KeptVolume>* slot = run.cache ? &run.cache->volumes[place] : nullptr;
    ExfatVolume* vol = nullptr;
    std::unique_ptr<ExfatVolume> owned;
    if (slot)
        if (auto* kept = dynamic_cast<ExfatVolume*>(slot->get()); kept && kept->owner == drive)
            vol = kept;
    if (!vol) {
        owned = ExfatVolume::open(host, std::string(1, drive->letter), drive->source, drive->total_bytes,
                                  run.sizes.window_sectors, why);
        if (!owned) {
            if (!why.empty())
                host.report({Message::file_error, 0, where,
                             "drive " + upper_letter(drive->letter) + ": is not a usable exFAT volume: " + why});
            return FileOutcome::failed;
        }
        owned->owner = drive;
        vol = owned.get();
        if (slot)
            *slot = std::move(owned);
    }
    const ExfatGeometry& geo = vol->geometry();
    if (!geo.valid_cluster(file.first_cluster) || file.size < 0) {
        host.report({Message::file_error, 0, where,
                     "its first cluster " + std::to_string(file.first_cluster) + " lies outside the cluster heap"});
        return FileOutcome::failed;
    }
    const int64_t available =
        (static_cast<int64_t>(geo.max_cluster) - file.first_cluster + 1) * static_cast<int64_t>(geo.cluster_bytes);
    if (file.size > available) {
        host.report({Message::file_error, 0, where, "its size of " + std::to_string(file.size) +
                " bytes is more than the " + std::to_string(available) +
                " bytes the volume holds from its first cluster " + std::to_string(file.first_cluster) +
                " on; nothing was written"});
        return FileOutcome::failed;
    }
    // The set tells whether the file is one run and how much of it holds
    // data; it must still be the set the file was found in.
    ExfatSet set;
    std::vector<int64_t> positions;
    std::vector<uint8_t> bytes;
    if (file.entry_cluster < 0 || file.entry_cluster > 0xFFFFFFFF)
        why = "its entry set lies outside the volume's folders";
    else if (reread_exfat_set(*vol, static_cast<uint32_t>(file.entry_cluster), file.entry_offset, set, positions,
                              bytes, why) &&
             (set.first_cluster != file.first_cluster || set.data_length != static_cast<uint64_t>(file.size)))
        why = "its entry set no longer holds this file";
    if (!why.empty()) {
        host.report({Message::file_error, 0, where, why + "; nothing was written"});
        return FileOutcome::failed;
    }
    const int64_t valid = static_cast<int64_t>(std::min<uint64_t>(set.valid_length, static_cast<uint64_t>(file.size)));

    // A run of clusters is read as it lies. Otherwise the chain was freed
    // with the file: it is taken to be its first cluster and the free
    // clusters after it, and the next one on the volume when none is free.
    uint32_t c = file.first_cluster;
    int64_t written = 0;
    int32_t counter = 0;
    bool no_free_after = false;
    bool ran_out = false;
    while (true) {
        host.process_events();
        const int64_t amount = std::min<int64_t>(geo.cluster_bytes, file.size - written);
        if (amount > 0) {
            uint8_t* dst = out.room(static_cast<size_t>(amount));
            if (!dst) {
                host.report({Message::file_error, 0, where, std::strerror(out.write_error())});
                out.finish();
                return FileOutcome::failed;
            }
            const int64_t data = std::clamp<int64_t>(valid - written, 0, amount);
            if (data > 0 && !vol->reader().read_direct(dst, data, geo.cluster_pos(c))) {
                host.report({Message::file_error, 0, where, "cluster " + std::to_string(c) + " could not be read"});
                out.unfill(static_cast<size_t>(amount));
                out.finish();
                return FileOutcome::failed;
            }
            // Past the valid data length the file holds zeros.
            if (data < amount)
                std::memset(dst + data, 0, static_cast<size_t>(amount - data));
            run.work_done = sat_add(run.work_done, amount);
            written += amount;
        }
        if (counter % 500 == 0 && run.work_total > 0)
            host.set_progress(percent_of(run.work_done, run.work_total));
        if (written >= file.size || run.stopped() || out.full())
            break;
        uint32_t next = 0;
        if (set.no_fat_chain) {
            next = c + 1;
        } else {
            next = no_free_after ? 0 : next_free(*vol, c);
            if (next == 0) {
                no_free_after = true;
                next = c + 1;
            }
        }
        ++counter;
        if (!geo.valid_cluster(next)) {
            ran_out = true;
            break;
        }
        c = next;
    }
    return finish_copy(run, host, out, where, ran_out, written, file.size);
}

FileOutcome wipe_exfat_file(EngineRun& run, Host& host, const FoundFile& file)
{
    DriveInfo* drive = drive_to_wipe(run, host, file);
    if (!drive)
        return FileOutcome::failed;
    std::string why;
    auto vol = ExfatVolume::open(host, std::string(1, drive->letter), drive->source, drive->total_bytes,
                                 run.sizes.window_sectors, why);
    if (!vol) {
        if (!why.empty())
            host.report({Message::file_error, 0, file.name,
                         "drive " + upper_letter(drive->letter) + ": is not a usable exFAT volume: " + why});
        return FileOutcome::failed;
    }
    auto refuse = [&](const std::string& reason) {
        host.report({Message::file_error, 0, file.name, reason + "; nothing was written"});
        return FileOutcome::failed;
    };
    if (file.entry_cluster < 0 || file.entry_cluster > 0xFFFFFFFF)
        return refuse("its entry set lies outside the volume's folders");
    const uint32_t cluster = static_cast<uint32_t>(file.entry_cluster);
    ExfatSet set;
    std::vector<int64_t> positions;
    std::vector<uint8_t> bytes;
    if (!reread_exfat_set(*vol, cluster, file.entry_offset, set, positions, bytes, why))
        return refuse(why);
    // A file inside a deleted folder keeps a live set; what marks it deleted
    // then is that the folder's cluster is free.
    const bool deleted = set.deleted || vol->cluster_free(cluster);
    if (!deleted || set.directory || set.first_cluster != file.first_cluster ||
        set.data_length != static_cast<uint64_t>(file.size))
        return refuse("its entry set no longer holds this deleted file");

    // The name becomes Zs and the stream names no clusters and no length;
    // the checksum is written again for the set as it now reads.
    auto* stream = bytes.data() + exfat_entry_size;
    std::memset(stream + 8, 0, 8);    // valid data length
    std::memset(stream + 20, 0, 12);  // first cluster and data length
    for (size_t i = 2; i < set.entries; ++i) {
        uint8_t* e = bytes.data() + i * exfat_entry_size;
        if ((e[0] & 0x7F) != (exfat_type_name & 0x7F))
            continue;
        for (size_t k = 2; k < exfat_entry_size; k += 2) {
            if (e[k] == 0 && e[k + 1] == 0)
                continue;
            e[k] = 'Z';
            e[k + 1] = 0;
        }
    }
    std::vector<uint8_t> summed(bytes);
    if (set.deleted)
        for (size_t i = 0; i < set.entries; ++i)
            summed[i * exfat_entry_size] |= exfat_in_use;
    const uint16_t sum = exfat_set_checksum(summed.data(), set.entries);
    bytes[2] = static_cast<uint8_t>(sum & 0xFF);
    bytes[3] = static_cast<uint8_t>(sum >> 8);

    // Several entries may share a 512-byte sector: each is changed in one
    // image and written once.
    std::map<int64_t, std::array<uint8_t, 512>> sectors;
    for (size_t i = 0; i < positions.size(); ++i) {
        const int64_t sector = positions[i] / 512;
        auto [it, fresh] = sectors.try_emplace(sector);
        if (fresh && vol->reader().read_bytes(512, it->second.data(), sector * 512) != 512)
            return refuse("sector " + std::to_string(sector) + " could not be read");
        std::memcpy(it->second.data() + positions[i] % 512, bytes.data() + i * exfat_entry_size, exfat_entry_size);
    }
    for (const auto& [sector, image] : sectors) {
        if (vol->reader().write_sectors(1, image.data(), sector) != 512) {
            host.report({Message::file_error, 0, file.name,
                         "writing sector " + std::to_string(sector) + " failed: " + std::strerror(errno)});
            return FileOutcome::failed;
        }
    }
    host.report({Message::file_wiped, 0, file.name});
    return FileOutcome::ok;
}

bool exfat_free_space(Host& host, const DriveInfo& drive, FreeSpace& out)
{
    std::string why;
    auto vol = ExfatVolume::open(host, std::string(1, drive.letter), drive.source, drive.total_bytes, 64, why);
    if (!vol)
        return false;
    const ExfatGeometry& geo = vol->geometry();
    out = FreeSpace{};
    out.unit_bytes = geo.cluster_bytes;
    out.first_unit = 2;
    out.first_unit_offset = geo.cluster_pos(2);
    for (uint64_t c = 2; c <= geo.max_cluster; ++c)
        if (vol->cluster_free(static_cast<uint32_t>(c)))
            out.add_unit(geo.cluster_pos(static_cast<uint32_t>(c)));
    return true;
}

int64_t exfat_free_bytes(Host& host, const DriveInfo& drive)
{
    FreeSpace space;
    return exfat_free_space(host, drive, space) ? space.total_bytes() : -1;
}

} // namespace fw
