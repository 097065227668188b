// The MFT-record wipe of one deleted NTFS file, and the free space counted
// from the volume bitmap.
#include <algorithm>
#include <bit>

#include "engine/ntfs/ntfs_engine.h"
#include "engine/ntfs/ntfs_volume.h"
#include "volume/mounts.h"

namespace fw {

using namespace ntfs;

FileOutcome wipe_ntfs_file(EngineRun& run, Host& host, const FoundFile& file)
{
    auto found = open_found_record(run, host, file, file.name);
    if (!found)
        return FileOutcome::failed;
    MountState mount = mount_state(found->vol->drive.source);
    if (mount.mounted && mount.read_write) {
        host.report({Message::volume_mounted_rw, 0, mount.mount_point});
        return FileOutcome::failed;
    }
    NtfsVolume& vol = *found->vol;
    std::vector<uint8_t>& rec = found->record;
    const RecordPlace& place = found->place;

    // Write only where the scan found the record, and only while that place
    // still holds the same deleted file: the MFT must still put the record
    // there, and the record must be free, a file, and carry the same name.
    auto refused = [&](const char* why) { host.report({Message::wipe_refused, 0, file.name, why}); };
    if (file.entry_cluster <= 0 || !place.ok || place.lcn != file.entry_cluster ||
        place.offset != static_cast<int32_t>(file.entry_offset)) {
        refused("it is no longer where the scan found it");
        return FileOutcome::failed;
    }
    auto h = *record_header(rec);
    if (h.flags.get() & record_in_use) {
        refused("a new file has taken it since the scan");
        return FileOutcome::failed;
    }
    if ((h.flags.get() & record_is_directory) || h.base_record.get() != 0 ||
        cut_chars(vol.name_of(rec, file.record_no).name, 255) != file.name) {
        refused("it now holds another entry");
        return FileOutcome::failed;
    }

    // Extension records hold the rest of a large file's names and runs: they
    // go too, each only while it is free and still names this base record.
    std::vector<RecordPlace> places{place};
    BaseRecord base(vol, rec, file.record_no);
    std::vector<uint8_t> ext(static_cast<size_t>(vol.record_size));
    for (uint32_t n : base.extension_records()) {
        RecordPlace p = vol.read_file_record(n, ext);
        if (p.ok && !(record_header(ext)->flags.get() & record_in_use))
            places.push_back(p);
    }
    std::vector<uint8_t> zeros(static_cast<size_t>(vol.record_size), 0);
    const auto sectors = static_cast<uint16_t>(vol.record_size / 512);
    for (const RecordPlace& p : places) {
        // The reader writes in 512-byte sectors whatever the volume's own size.
        int64_t pos = p.lcn * vol.cluster_size() + p.offset;
        if (pos % 512 != 0 || vol.ntfs_reader->write_sectors(sectors, zeros.data(), pos / 512) != vol.record_size) {
            refused("the volume could not be written");
            return FileOutcome::failed;
        }
    }
    if (run.stopped()) {
        host.report({Message::file_stopped, 0, file.name});
        return FileOutcome::interrupted;
    }
    host.report({Message::file_wiped, 0, file.name, " ."});
    return FileOutcome::ok;
}

bool ntfs_free_space(Host& host, const DriveInfo& drive, FreeSpace& out)
{
    NtfsVolume vol(host, drive);
    if (!vol.open() || !vol.load_mft())
        return false;
    std::vector<uint8_t> rec(static_cast<size_t>(vol.record_size));
    if (!vol.read_file_record(mft_record_bitmap, rec).ok)
        return false;
    DataStream bitmap = vol.stream_of(rec, mft_record_bitmap, at_data);
    const int64_t clusters = vol.total_clusters();
    std::vector<uint8_t> bits;
    if (!bitmap.present || !vol.read_stream(bitmap, bits, (clusters + 7) / 8) ||
        static_cast<int64_t>(bits.size()) * 8 < clusters)
        return false;
    out = FreeSpace{};
    out.unit_bytes = vol.cluster_size();
    out.first_unit = 0;
    out.first_unit_offset = 0;
    for (int64_t c = 0; c < clusters; ++c) {
        // Whole bytes of used clusters are passed over at once.
        if (c % 8 == 0 && c + 8 <= clusters && bits[static_cast<size_t>(c / 8)] == 0xFF) {
            c += 7;
            continue;
        }
        if (!bit_is_set(bits, static_cast<uint64_t>(c)))
            out.add_unit(c * vol.cluster_size());
    }
    return true;
}

int64_t ntfs_free_bytes(Host& host, const DriveInfo& drive)
{
    FreeSpace space;
    return ntfs_free_space(host, drive, space) ? space.total_bytes() : -1;
}

} // namespace fw
