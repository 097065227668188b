/*
 * Turns an exFAT boot sector into a checked geometry, opens one reader for data and one for the
 * allocation table, and loads the allocation bitmap that the root folder points to. open runs
 * these steps in order: make_exfat_geometry, then both readers, then load_tables. load_tables
 * needs geo_ and reader_ already set. cluster_free and free_in answer from the bitmap that
 * load_tables fills. fat_entry keeps one 4096-byte block of the active table between calls, so
 * following a chain in order rarely reads again. clusters_of follows a cluster run or a table
 * chain, and exfat_set_checksum and exfat_date_time decode fields of entry sets.
 */
#include "engine/exfat/exfat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "engine/checked_math.h"
#include "engine/datetime.h"
#include "engine/exfat/exfat_layout.h"
#include "engine/volume_open.h"

namespace fw {

// Checksums every byte of a set of `entries` entries.
uint16_t exfat_set_checksum(const uint8_t* set, size_t entries)
{
    uint16_t sum = 0;
    const size_t bytes = entries * exfat_entry_size;
    for (size_t i = 0; i < bytes; ++i) {
        // Bytes 2 and 3 of the first entry hold the stored checksum, so they stay out of the sum.
        // The index counts from the start of the set, so only the first entry's pair is skipped.
        if (i == 2 || i == 3)
            continue;
        // Rotates the sum right by one bit, then adds the byte. For example, a sum of 1 with byte
        // 0x10 gives 0x8000 + 0 + 0x10 = 0x8010.
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

// Returns nullopt on any failed check and, when error is given, writes the reason there.
std::optional<ExfatGeometry> make_exfat_geometry(std::span<const uint8_t> boot, int64_t volume_bytes,
                                                 std::string* error)
{
    auto fail = [error](std::string why) -> std::optional<ExfatGeometry> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    auto bs = load<ExfatBootSector>(boot, 0);
    // The size check is needed because the signature bytes at 510 and 511 are read next.
    if (!bs || boot.size() < 512)
        return fail("the boot sector could not be read");
    if (std::memcmp(bs->name, "EXFAT   ", 8) != 0)
        return fail("the boot sector does not name exFAT");
    if (boot[510] != 0x55 || boot[511] != 0xAA)
        return fail("the boot sector lacks its 55 AA signature");
    const unsigned bps_shift = bs->bytes_per_sector_shift;
    const unsigned spc_shift = bs->sectors_per_cluster_shift;
    // The sector reader and every writer work in 512-byte units: sectors of
    // 512 to 4096 bytes, clusters of at most 32 MiB.
    if (bps_shift < 9 || bps_shift > 12)
        return fail("bytes per sector is 2^" + std::to_string(bps_shift) + ", not 512 to 4096");
    // For example, 4096-byte sectors (shift 12) with a sector-per-cluster shift of 13 give 2^25
    // bytes, which is the largest allowed; one more fails.
    if (bps_shift + spc_shift > 25)
        return fail("clusters of 2^" + std::to_string(bps_shift + spc_shift) + " bytes are larger than 32 MiB");
    if (bs->fat_count != 1 && bs->fat_count != 2)
        return fail("the number of allocation tables is " + std::to_string(bs->fat_count) + ", not 1 or 2");

    ExfatGeometry g;
    g.bytes_per_sector = 1u << bps_shift;
    g.cluster_bytes = 1u << (bps_shift + spc_shift);
    g.fat_count = bs->fat_count;
    // With two tables, bit 0 of the flags picks the active one, and its bitmap is the one
    // load_tables matches.
    g.active_fat = g.fat_count == 2 ? (bs->flags.get() & 1u) : 0;
    g.cluster_count = bs->cluster_count.get();
    g.root_cluster = bs->root_cluster.get();

    const int64_t bps = g.bytes_per_sector;
    const uint64_t boot_sectors = bs->volume_length.get();
    const uint64_t fat_offset = bs->fat_offset.get();
    const uint64_t fat_length = bs->fat_length.get();
    const uint64_t heap_offset = bs->heap_offset.get();
    // The 2^50-byte cap keeps volume_length × bytes per sector well inside int64.
    if (boot_sectors == 0 || boot_sectors > (uint64_t{1} << 50) / static_cast<uint64_t>(bps))
        return fail("the volume length of " + std::to_string(boot_sectors) + " sectors is impossible");
    g.boot_bytes = static_cast<int64_t>(boot_sectors) * bps;
    // The first 24 sectors hold the main and backup boot regions, so the table cannot start
    // earlier.
    if (fat_offset < 24 || fat_length == 0)
        return fail("the allocation table starts at sector " + std::to_string(fat_offset) + " with " +
                    std::to_string(fat_length) + " sectors");
    const uint64_t tables_end = fat_offset + fat_length * g.fat_count;
    if (heap_offset < tables_end)
        return fail("the cluster heap at sector " + std::to_string(heap_offset) +
                    " begins before the allocation tables end at sector " + std::to_string(tables_end));
    if (g.cluster_count == 0 || g.cluster_count > 0xFFFFFFF5u)
        return fail("the cluster count is " + std::to_string(g.cluster_count));
    // Each table entry is 4 bytes, and entries 0 and 1 come before cluster 2. For example, 1000
    // clusters need 4008 bytes, which is 8 sectors of 512.
    if (fat_length * static_cast<uint64_t>(bps) < (static_cast<uint64_t>(g.cluster_count) + 2) * 4)
        return fail("the allocation table of " + std::to_string(fat_length) + " sectors is too short for " +
                    std::to_string(g.cluster_count) + " clusters");
    // This is in sectors: each cluster is 2^spc_shift sectors.
    const uint64_t heap_end = heap_offset + (static_cast<uint64_t>(g.cluster_count) << spc_shift);
    if (heap_end > boot_sectors)
        return fail("the cluster heap of " + std::to_string(g.cluster_count) + " clusters reaches past the volume's " +
                    std::to_string(boot_sectors) + " sectors");
    if (g.root_cluster < 2 || g.root_cluster > static_cast<uint64_t>(g.cluster_count) + 1)
        return fail("the root folder starts at cluster " + std::to_string(g.root_cluster) +
                    ", outside the cluster heap");

    // When the second table is active, it lies fat_length sectors after the first.
    g.fat_pos = static_cast<int64_t>(fat_offset + fat_length * g.active_fat) * bps;
    g.fat_bytes = static_cast<int64_t>(fat_length) * bps;
    g.heap_pos = static_cast<int64_t>(heap_offset) * bps;
    // Uses the smaller of the drive's size and the boot sector's length. A size of zero or less
    // trusts the boot sector.
    g.volume_bytes = volume_bytes > 0 ? std::min(volume_bytes, g.boot_bytes) : g.boot_bytes;
    if (g.fat_pos + g.fat_bytes > g.volume_bytes)
        return fail("the allocation table reaches past the end of the drive (" + std::to_string(g.volume_bytes) +
                    " bytes)");
    // boot_max_cluster is what the boot sector promises. max_cluster counts only clusters lying
    // wholly inside volume_bytes.
    g.boot_max_cluster = g.cluster_count + 1;
    const int64_t whole = g.volume_bytes > g.heap_pos ? (g.volume_bytes - g.heap_pos) / g.cluster_bytes : 0;
    // For example, with the heap at byte 1,048,576 and volume_bytes leaving 10.5 clusters after
    // it, whole is 10 and max_cluster is 11, even if the count is 100. The scan then reports the
    // volume as cut short.
    g.max_cluster = static_cast<uint32_t>(std::min<int64_t>(whole, g.cluster_count) + 1);
    if (!g.valid_cluster(g.root_cluster))
        return fail("the root folder's cluster " + std::to_string(g.root_cluster) + " lies past the end of the drive");
    return g;
}

std::unique_ptr<ExfatVolume> ExfatVolume::open(Host& host, const std::string& drive, const VolumeSource& source,
                                               int64_t total_bytes, uint16_t window_sectors, std::string& why)
{
    auto reader = open_reader(host, drive, source, window_sectors);
    if (!reader)
        return nullptr;
    uint8_t boot[512];
    std::memcpy(boot, reader->data(), sizeof boot);
    // A total_bytes of zero or less falls back to the reader's own size.
    const int64_t size = total_bytes > 0 ? total_bytes : reader->volume_bytes();
    auto geo = make_exfat_geometry(boot, size, &why);
    if (!geo)
        return nullptr;
    std::unique_ptr<ExfatVolume> v(new ExfatVolume);
    v->geo_ = *geo;
    // Reads are bounded by the volume's own length, in 512-byte units.
    reader->set_clusters(1, geo->volume_bytes / 512);
    v->reader_ = std::move(reader);
    // fat_entry reads through this second reader, so table lookups do not go through the data
    // reader.
    v->fat_reader_ = open_reader(host, drive, source, 8);
    if (!v->fat_reader_)
        return nullptr;
    v->fat_reader_->set_clusters(1, geo->volume_bytes / 512);
    // This comes last because it reads through reader_ and uses geo_.
    if (!v->load_tables(why))
        return nullptr;
    return v;
}

// Returns cluster c's 32-bit little-endian entry from the active table. Past the table's end, or
// when the block cannot be read, it returns all ones.
uint32_t ExfatVolume::fat_entry(uint32_t c)
{
    constexpr int64_t block = 4096;
    const int64_t pos = static_cast<int64_t>(c) * 4;
    if (pos + 4 > geo_.fat_bytes)
        return 0xFFFFFFFFu;
    // For example, c = 1500 gives pos 6000, block start 4096, and the entry at byte 1904 of the
    // block.
    const int64_t start = pos / block * block;
    if (start != fat_block_start_) {
        // The table's last block may be shorter than 4096 bytes.
        const int64_t len = std::min<int64_t>(block, geo_.fat_bytes - start);
        fat_block_.assign(static_cast<size_t>(len), 0);
        if (!fat_reader_->read_direct(fat_block_.data(), len, geo_.fat_pos + start)) {
            // Forgetting the block makes the next call read it again instead of using bytes that
            // failed to load.
            fat_block_start_ = -1;
            return 0xFFFFFFFFu;
        }
        fat_block_start_ = start;
    }
    const uint8_t* p = fat_block_.data() + (pos - start);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool ExfatVolume::cluster_free(uint32_t c) const
{
    // Clusters the bitmap does not cover count as in use.
    if (c < 2 || c - 2 >= bitmap_clusters_)
        return false;
    const uint32_t i = c - 2;
    return (bitmap_[i / 8] & (1u << (i % 8))) == 0;
}

int64_t ExfatVolume::free_in(uint32_t first, uint64_t count) const
{
    // Only the clusters the bitmap covers can be free; bit i is cluster i + 2.
    const uint64_t end = std::min<uint64_t>(first + std::min<uint64_t>(count, uint64_t{1} << 33),
                                            uint64_t{bitmap_clusters_} + 2);
    const uint64_t from = std::max<uint64_t>(first, 2);
    if (from >= end)
        return 0;
    int64_t used = 0;
    uint64_t i = from - 2;
    const uint64_t stop = end - 2;
    // Counts set bits singly up to a byte boundary, then whole bytes with popcount, then the tail
    // singly. For example, from 5 and stop 20: bits 3 to 7, then byte 1, then bits 16 to 19.
    for (; i < stop && i % 8 != 0; ++i)
        used += (bitmap_[i / 8] >> (i % 8)) & 1;
    for (; i + 8 <= stop; i += 8)
        used += std::popcount(static_cast<unsigned>(bitmap_[i / 8]));
    for (; i < stop; ++i)
        used += (bitmap_[i / 8] >> (i % 8)) & 1;
    return static_cast<int64_t>(end - from) - used;
}

std::vector<uint32_t> ExfatVolume::clusters_of(uint32_t first, bool contiguous, int64_t length, bool deleted,
                                               size_t max_clusters, std::string* broken)
{
    std::vector<uint32_t> out;
    size_t want = max_clusters;
    // A length of zero means the list may run up to max_clusters.
    if (length > 0)
        want = static_cast<size_t>(std::min<int64_t>(units_for(length, geo_.cluster_bytes),
                                                     static_cast<int64_t>(max_clusters)));
    if (!geo_.valid_cluster(first) || want == 0)
        return out;
    if (contiguous) {
        // A run stops at the first cluster valid_cluster rejects.
        for (uint64_t c = first; out.size() < want && geo_.valid_cluster(c); ++c)
            out.push_back(static_cast<uint32_t>(c));
        return out;
    }
    // seen stops a chain that loops back on itself.
    std::unordered_set<uint32_t> seen;
    uint32_t c = first;
    while (true) {
        out.push_back(c);
        seen.insert(c);
        // Checked before the table is read, so a want of 1 reads no table entry.
        if (out.size() >= want)
            break;
        const uint32_t next = fat_entry(c);
        if (deleted) {
            // Where the table was cleared the chain ends here; the caller
            // looks for where the item went on.
            if (geo_.valid_cluster(next) && cluster_free(next) && !seen.count(next)) {
                c = next;
                continue;
            }
            break;
        }
        // A live chain ends at the end-of-chain mark, or at any value above it.
        if (next >= exfat_end_of_chain)
            break;
        const char* why = nullptr;
        if (!geo_.valid_cluster(next))
            why = "leads outside the cluster heap";
        else if (seen.count(next))
            why = "loops";
        if (why) {
            // This gives, for example, "loops after cluster 57", which the scan puts into its
            // message.
            if (broken)
                *broken = std::string(why) + " after cluster " + std::to_string(c);
            break;
        }
        c = next;
    }
    return out;
}

bool ExfatVolume::load_tables(std::string& why)
{
    // The root folder names the bitmap and the up-case table; a folder holds
    // at most 256 MiB of entries.
    const size_t cap = static_cast<size_t>(std::max<int64_t>(1, (int64_t{256} << 20) / geo_.cluster_bytes));
    std::string broken;
    const auto root = clusters_of(geo_.root_cluster, false, 0, false, cap, &broken);
    std::vector<uint8_t> cluster(geo_.cluster_bytes);
    bool found_bitmap = false;
    uint64_t bitmap_length = 0;
    bool done = false;
    for (uint32_t c : root) {
        // Reads one cluster at a time and stops at the end mark or at a cluster that cannot be
        // read.
        if (done || !reader_->read_direct(cluster.data(), geo_.cluster_bytes, geo_.cluster_pos(c)))
            break;
        for (size_t off = 0; off + exfat_entry_size <= cluster.size(); off += exfat_entry_size) {
            const uint8_t type = cluster[off];
            if (type == exfat_type_end) {
                done = true;
                break;
            }
            const auto e = *load<ExfatTableEntry>(cluster, off);
            // With two tables there are two bitmap entries, and flags bit 0 picks the one for the
            // active table. The first match is kept.
            if (type == exfat_type_bitmap && !found_bitmap && (e.flags & 1u) == geo_.active_fat) {
                found_bitmap = true;
                bitmap_cluster_ = e.first_cluster.get();
                bitmap_length = e.data_length.get();
            } else if (type == exfat_type_upcase && upcase_cluster_ == 0) {
                upcase_cluster_ = e.first_cluster.get();
            }
        }
    }
    if (!found_bitmap) {
        why = "its root folder names no allocation bitmap";
        return false;
    }
    if (!geo_.valid_cluster(bitmap_cluster_)) {
        why = "its allocation bitmap starts at cluster " + std::to_string(bitmap_cluster_) +
              ", outside the cluster heap";
        return false;
    }
    if (upcase_cluster_ != 0 && !geo_.valid_cluster(upcase_cluster_)) {
        why = "its up-case table starts at cluster " + std::to_string(upcase_cluster_) + ", outside the cluster heap";
        return false;
    }
    // Only the bytes the heap needs are read; a bitmap shorter than the
    // cluster count leaves the clusters past it counted in use.
    const uint64_t need = (static_cast<uint64_t>(geo_.cluster_count) + 7) / 8;
    const uint64_t have = std::min<uint64_t>(bitmap_length, need);
    // Limits the read to the clusters from the bitmap's first cluster up to max_cluster, so it
    // stays inside the readable heap.
    const int64_t room = static_cast<int64_t>(geo_.max_cluster - bitmap_cluster_ + 1) * geo_.cluster_bytes;
    const uint64_t take = std::min<uint64_t>(have, static_cast<uint64_t>(room));
    bitmap_.assign(static_cast<size_t>(take), 0xFF);
    if (take > 0 && !reader_->read_direct(bitmap_.data(), static_cast<int64_t>(take), geo_.cluster_pos(bitmap_cluster_))) {
        why = "its allocation bitmap could not be read";
        return false;
    }
    // For example, 13 bytes cover 104 bits, capped to a count of 100 clusters.
    bitmap_clusters_ = static_cast<uint32_t>(std::min<uint64_t>(take * 8, geo_.cluster_count));
    return true;
}

// Decodes a packed date-time stamp. Returns 0 for a zero or out-of-range stamp, otherwise a value
// in days, as the added fractions show.
double exfat_date_time(uint32_t stamp, uint8_t hundredths, uint8_t utc_offset)
{
    const int year = static_cast<int>(stamp >> 25) + 1980;
    const int month = static_cast<int>((stamp >> 21) & 0x0F);
    const int day = static_cast<int>((stamp >> 16) & 0x1F);
    const int hours = static_cast<int>((stamp >> 11) & 0x1F);
    const int minutes = static_cast<int>((stamp >> 5) & 0x3F);
    // The stamp stores seconds in two-second steps.
    const int seconds = static_cast<int>(stamp & 0x1F) * 2;
    if (stamp == 0 || month == 0 || month > 12 || day == 0 || hours > 23 || minutes > 59 || seconds > 59)
        return 0;
    double out = 0;
    if (!encode_date_time(year, month, day, hours, minutes, seconds, out))
        return 0;
    // Values of 200 or more are ignored; below that, they add up to 1.99 s.
    if (hundredths < 200)
        out += hundredths / 100.0 / 86400.0;
    // Bit 7 marks the offset as valid. Without it, the time is left as stored.
    if (utc_offset & 0x80) {
        // Seven bits, signed, in quarter hours east of UTC.
        int quarters = utc_offset & 0x7F;
        // For example, 0xF8 gives 0x78, then -8 quarters (UTC−2 h), so two hours are added to
        // reach UTC.
        if (quarters & 0x40)
            quarters -= 0x80;
        out -= quarters * 15 / 1440.0;
    }
    return out;
}

} // namespace fw
