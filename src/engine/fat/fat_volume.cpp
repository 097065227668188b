#include "engine/fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/datetime.h"
#include "engine/fat/fat_layout.h"
#include "engine/volume_open.h"

namespace fw {

int fat_width(std::string_view fs_name, int64_t volume_clusters, int64_t data_clusters)
{
    if (fs_name == "FAT32")
        return 32;
    // The drive's size in clusters counts the reserved sectors, the tables and
    // the root region as well, so near the limit it calls a FAT12 volume
    // FAT16 (an 8 MiB volume from mkfs.fat has 4081 data clusters but 4096 by
    // the estimate). The count of data clusters is what every formatter uses.
    if (data_clusters >= 0)
        return data_clusters < 4085 ? 12 : 16;
    return volume_clusters < 4087 ? 12 : 16;
}

std::optional<FatGeometry> make_geometry(std::span<const uint8_t> boot, std::string_view fs_name,
                                         int64_t volume_bytes, std::string* error)
{
    auto fail = [error](std::string why) -> std::optional<FatGeometry> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    auto bs = load<FatBootSector>(boot, 0);
    if (!bs)
        return fail("the boot sector could not be read");
    FatGeometry g;
    g.fat32 = fs_name == "FAT32";
    g.bytes_per_sector = bs->bytes_per_sector.get();
    g.sectors_per_cluster = bs->sectors_per_cluster;
    g.reserved_sectors = bs->reserved_sectors.get();
    g.fat_count = bs->fat_count;
    g.root_entry_count = g.fat32 ? 0 : bs->root_entry_count.get();
    g.fat_sectors = g.fat32 ? bs->fat_size_32.get() : bs->fat_size_16.get();
    g.root_cluster = g.fat32 ? bs->root_cluster.get() : 0;

    // Every position is a sector number times this; the sector reader and
    // every writer work in 512-byte units, so only the sizes a FAT volume can
    // have are taken (a 0 here would divide by zero below).
    const uint32_t bps = g.bytes_per_sector;
    if (bps < 512 || bps > 4096 || !std::has_single_bit(bps))
        return fail("bytes per sector is " + std::to_string(bps) + ", not 512, 1024, 2048 or 4096");
    if (g.sectors_per_cluster == 0)
        return fail("sectors per cluster is 0");
    if (g.fat_sectors == 0)
        return fail("the allocation table has a size of 0 sectors");

    g.cluster_bytes = g.sectors_per_cluster * bps;
    g.volume_bytes = volume_bytes > 0 ? volume_bytes : 0;
    g.volume_clusters = g.volume_bytes / g.sectors_per_cluster / bps;
    g.fat_start = static_cast<int64_t>(g.reserved_sectors) * bps;
    g.fat_bytes = static_cast<int64_t>(g.fat_sectors) * bps;
    const int64_t tables_end = g.reserved_sectors + static_cast<int64_t>(g.fat_count) * g.fat_sectors;
    if (g.fat32) {
        g.data_sector = tables_end;
    } else {
        g.root_sector = tables_end;
        g.root_bytes = static_cast<int64_t>(g.root_entry_count) * 32;
        g.data_sector = tables_end + g.root_bytes / bps;
    }

    // The volume's size in sectors: the boot sector's own count when it has
    // one, never more than the drive holds. A drive of unknown size takes the
    // boot sector's word; one shorter than a sector holds no cluster.
    int64_t boot_total = bs->total_sectors_16.get() != 0 ? bs->total_sectors_16.get() : bs->total_sectors_32.get();
    int64_t sectors = g.volume_bytes / bps;
    if (boot_total > 0) {
        if (boot_total > g.data_sector)
            g.data_clusters = (boot_total - g.data_sector) / g.sectors_per_cluster;
        if (g.volume_bytes == 0 || boot_total < sectors)
            sectors = boot_total;
    }
    g.width = fat_width(fs_name, g.volume_clusters, g.data_clusters);

    const int64_t table_entries = g.fat_bytes * 8 / g.width;
    // Values from 0x..FF7 up are the bad-cluster mark and the end marks.
    const int64_t top = g.width == 12 ? 0xFF6 : g.width == 16 ? 0xFFF6 : 0x0FFFFFF6;
    auto last_cluster = [&](int64_t volume_sectors) {
        int64_t last = 1;
        if (volume_sectors > g.data_sector)
            last = (volume_sectors - g.data_sector) / g.sectors_per_cluster + 1;
        last = std::min<int64_t>({last, table_entries - 1, top});
        return static_cast<uint32_t>(std::max<int64_t>(last, 1));
    };
    g.max_cluster = last_cluster(sectors);
    g.boot_max_cluster = boot_total > 0 ? std::max(last_cluster(boot_total), g.max_cluster) : g.max_cluster;
    return g;
}

std::unique_ptr<VolumeReader> open_fat_reader(Host& host, std::string drive, const VolumeSource& source,
                                              uint16_t capacity_sectors)
{
    auto reader = open_reader(host, std::move(drive), source, capacity_sectors);
    if (!reader)
        return nullptr;
    // Sector 0 is in the reader's buffer: open read it.
    const auto bs = *load<FatBootSector>(std::span<const uint8_t>(reader->data(), sizeof(FatBootSector)), 0);
    if (bs.sectors_per_cluster == 0) {
        report_zero_cluster(host);
        return nullptr;
    }
    const int64_t boot_total = bs.total_sectors_16.get() != 0 ? bs.total_sectors_16.get() : bs.total_sectors_32.get();
    reader->set_clusters(bs.sectors_per_cluster, boot_total * bs.bytes_per_sector.get() / 512);
    return reader;
}

std::optional<FatGeometry> load_geometry(VolumeReader& reader, std::string_view fs_name, int64_t total_bytes,
                                         std::string* error)
{
    // One sector straight into the reader's buffer: the boot sector does not
    // need a whole window loaded behind it. The window is then marked empty,
    // since its buffer no longer holds what the window fields describe.
    uint8_t boot[512];
    const bool got = reader.read_sectors(1, 0) >= static_cast<int64_t>(sizeof boot);
    if (got)
        std::memcpy(boot, reader.data(), sizeof boot);
    reader.forget_window();
    if (!got) {
        if (error)
            *error = "the boot sector could not be read";
        return std::nullopt;
    }
    return make_geometry(boot, fs_name, total_bytes > 0 ? total_bytes : reader.volume_bytes(), error);
}

FatTable::FatTable(const FatGeometry& geometry, VolumeReader& reader, size_t slots, uint32_t copy)
    : geo_(geometry), reader_(reader), start_(geometry.fat_start + static_cast<int64_t>(copy) * geometry.fat_bytes),
      block_bytes_(std::max<int64_t>(reader.capacity_bytes(), 512)),
      slots_(std::max<size_t>(slots, 1))
{
}

const FatTable::Slot& FatTable::block(int64_t start)
{
    ++clock_;
    Slot* victim = &slots_[0];
    for (auto& s : slots_) {
        if (s.start == start) {
            s.last_use = clock_;
            return s;
        }
        if (s.last_use < victim->last_use)
            victim = &s;
    }
    victim->start = start;
    victim->last_use = clock_;
    victim->bytes.resize(static_cast<size_t>(block_bytes_));
    victim->readable = reader_.read_bytes(static_cast<uint32_t>(block_bytes_), victim->bytes.data(), start) != 0;
    return *victim;
}

bool FatTable::read_le(int64_t pos, int count, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < count;) {
        int64_t p = pos + i;
        int64_t start = p - p % block_bytes_;
        const Slot& s = block(start);
        if (!s.readable)
            return false;
        // Take as many bytes as this block holds in one go.
        for (; i < count && p < start + block_bytes_; ++i, ++p)
            value |= static_cast<uint32_t>(s.bytes[static_cast<size_t>(p - start)]) << (8 * i);
    }
    return true;
}

uint32_t FatTable::entry(uint32_t c)
{
    const uint64_t bit = static_cast<uint64_t>(c) * static_cast<uint64_t>(geo_.width);
    const int bytes = geo_.width == 32 ? 4 : 2;
    if (static_cast<int64_t>(bit / 8) + bytes > geo_.fat_bytes)
        return geo_.end_mark();
    uint32_t v = 0;
    if (!read_le(start_ + static_cast<int64_t>(bit / 8), bytes, v))
        return geo_.end_mark();
    if (geo_.width == 12) {
        if (bit % 8 != 0)
            v >>= 4;
        return v & 0xFFF;
    }
    if (geo_.width == 16)
        return v & 0xFFFF;
    // The top four bits of a 32-bit entry are reserved and carry no part of
    // the cluster number.
    return v & 0x0FFFFFFF;
}

SecondFatTable::SecondFatTable(const FatGeometry& geometry, Opener open) : geo_(geometry), open_(std::move(open)) {}

FatTable* SecondFatTable::table()
{
    if (!opened_) {
        opened_ = true;
        if (present() && open_)
            reader_ = open_();
        if (reader_)
            table_ = std::make_unique<FatTable>(geo_, *reader_, 2, 1);
    }
    return table_.get();
}

int64_t SecondFatTable::whole_chain_clusters(uint32_t first)
{
    FatTable* t = table();
    if (!t || !geo_.valid_cluster(first))
        return 0;
    // Brent's search for a loop: a marker waits at one cluster while the walk
    // goes on for a stretch twice as long as the one before, and then moves
    // up to where the walk stands. A walk inside a loop comes back to the
    // marker once a stretch is as long as the loop, so a loop is found within
    // a few times the length of the chain, with no set of clusters kept.
    uint32_t marker = first;
    uint32_t at = first;
    int64_t count = 1;
    int64_t stretch = 0;
    int64_t stretch_limit = 1;
    while (true) {
        const uint32_t next = t->entry(at);
        if (geo_.is_end_of_chain(next))
            return count;
        if (!geo_.valid_cluster(next))
            return 0;
        at = next;
        ++count;
        if (at == marker)
            return 0;
        if (++stretch == stretch_limit) {
            marker = at;
            stretch = 0;
            stretch_limit *= 2;
        }
    }
}

uint32_t SecondFatTable::next_taken(uint32_t c, const std::function<bool(uint32_t)>& take)
{
    FatTable* t = table();
    if (!t)
        return geo_.end_mark();
    uint32_t v = t->entry(c);
    for (uint32_t looked = 1; geo_.valid_cluster(v) && looked <= geo_.max_cluster; ++looked) {
        if (take(v))
            return v;
        v = t->entry(v);
    }
    return geo_.end_mark();
}

uint32_t next_cluster(FatTable& table, uint32_t c, bool deleted_mode)
{
    uint32_t v = table.entry(c);
    if (deleted_mode && v == 0)
        return table.geometry().fat32 ? 0x0FFFFFF8u : 0xFFF8u;
    return v;
}

uint32_t next_free_cluster(FatTable& table, uint32_t c, uint32_t limit)
{
    // Clusters past the data region have no data, whatever their entries say.
    limit = std::min(limit, table.geometry().cluster_limit());
    for (uint64_t n = static_cast<uint64_t>(c) + 1; n < limit; ++n)
        if (table.entry(static_cast<uint32_t>(n)) == 0)
            return static_cast<uint32_t>(n);
    return 0;
}

double fat_date_time(uint16_t date, uint16_t time)
{
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = (date >> 9) + 1980;
    if (date == 0 || day == 0 || month == 0 || month > 12 || year > 2050)
        return 0;
    const int seconds = (time & 0x1F) * 2;
    const int minutes = (time >> 5) & 0x3F;
    const int hours = time >> 11;
    double out = 0;
    if (seconds > 59 || minutes > 59 || hours > 23) {
        if (!encode_date_time(year, month, day, 0, 0, 0, out))
            return 0;
        return out;
    }
    if (!encode_date_time(year, month, day, hours, minutes, seconds, out))
        return 0;
    return out;
}

void mark_entry_wiped(uint8_t* entry)
{
    entry[0] = fat_entry_deleted;
    std::fill(entry + 1, entry + 11, static_cast<uint8_t>(0x5A));
    std::fill(entry + 20, entry + 22, static_cast<uint8_t>(0));
    std::fill(entry + 26, entry + 32, static_cast<uint8_t>(0));
}

} // namespace fw
