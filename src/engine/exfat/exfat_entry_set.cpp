#include "engine/exfat/exfat_entry_set.h"

#include <algorithm>

#include "engine/exfat/exfat_layout.h"

namespace fw {

SetCheck parse_exfat_set(std::span<const uint8_t> bytes, ExfatSet& out, std::string& why)
{
    const size_t available = bytes.size() / exfat_entry_size;
    if (available == 0 || (bytes[0] & 0x7F) != (exfat_type_file & 0x7F))
        return SetCheck::not_a_set;
    const auto file = *load<ExfatFileEntry>(bytes, 0);
    const size_t count = 1 + static_cast<size_t>(file.secondary_count);
    if (file.secondary_count < 2) {
        why = "holds " + std::to_string(file.secondary_count) + " secondary entries, fewer than a stream and a name";
        return SetCheck::damaged;
    }
    if (count > available) {
        why = "has " + std::to_string(count) + " entries and runs past the end of its folder";
        return SetCheck::damaged;
    }
    if ((bytes[exfat_entry_size] & 0x7F) != (exfat_type_stream & 0x7F)) {
        why = "has no stream extension after its file entry";
        return SetCheck::damaged;
    }
    const bool deleted = (bytes[0] & exfat_in_use) == 0;
    std::vector<uint8_t> set(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count * exfat_entry_size));
    const uint16_t stored = file.set_checksum.get();
    bool sum_ok = exfat_set_checksum(set.data(), count) == stored;
    if (!sum_ok && deleted) {
        for (size_t i = 0; i < count; ++i)
            set[i * exfat_entry_size] |= exfat_in_use;
        sum_ok = exfat_set_checksum(set.data(), count) == stored;
    }
    if (!sum_ok) {
        why = "fails its checksum";
        return SetCheck::damaged;
    }
    const auto stream = *load<ExfatStreamEntry>(bytes, exfat_entry_size);
    const size_t length = stream.name_length;
    if (length == 0) {
        why = "gives a name of 0 characters";
        return SetCheck::damaged;
    }
    size_t names = 0;
    while (2 + names < count && (bytes[(2 + names) * exfat_entry_size] & 0x7F) == (exfat_type_name & 0x7F))
        ++names;
    const size_t need = (length + 14) / 15;
    if (need > names) {
        why = "gives a name of " + std::to_string(length) + " characters, which needs " + std::to_string(need) +
              " name entries; the set holds " + std::to_string(names);
        return SetCheck::damaged;
    }
    out = ExfatSet{};
    out.deleted = deleted;
    out.entries = count;
    out.directory = (file.attributes.get() & exfat_attr_directory) != 0;
    out.no_fat_chain = (stream.flags & exfat_flag_no_fat_chain) != 0;
    out.first_cluster = stream.first_cluster.get();
    out.valid_length = stream.valid_data_length.get();
    out.data_length = stream.data_length.get();
    out.name.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const size_t at = (2 + i / 15) * exfat_entry_size + 2 + (i % 15) * 2;
        out.name.push_back(static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
    out.created = exfat_date_time(file.create_time.get(), file.create_10ms, file.create_utc_offset);
    out.modified = exfat_date_time(file.modify_time.get(), file.modify_10ms, file.modify_utc_offset);
    return SetCheck::ok;
}

std::vector<int64_t> exfat_set_positions(const ExfatGeometry& geo, uint32_t cluster, uint32_t offset, size_t count,
                                         uint32_t next)
{
    std::vector<int64_t> out;
    uint32_t c = cluster;
    int64_t off = offset;
    for (size_t i = 0; i < count; ++i) {
        if (off + static_cast<int64_t>(exfat_entry_size) > geo.cluster_bytes) {
            if (c != cluster || !geo.valid_cluster(next))
                return {};
            c = next;
            off = 0;
        }
        out.push_back(geo.cluster_pos(c) + off);
        off += exfat_entry_size;
    }
    return out;
}

size_t exfat_cut_set_reach(int64_t cluster_bytes)
{
    // 64 MiB of free clusters, and 64 clusters at least.
    return static_cast<size_t>(std::max<int64_t>(64, (int64_t{64} << 20) / std::max<int64_t>(1, cluster_bytes)));
}

bool reread_exfat_set(ExfatVolume& vol, uint32_t cluster, uint32_t offset, ExfatSet& set,
                      std::vector<int64_t>& positions, std::vector<uint8_t>& bytes, std::string& why)
{
    const ExfatGeometry& geo = vol.geometry();
    if (!geo.valid_cluster(cluster) || offset % exfat_entry_size != 0 ||
        static_cast<int64_t>(offset) + static_cast<int64_t>(exfat_entry_size) > geo.cluster_bytes) {
        why = "its entry set lies outside the volume's folders";
        return false;
    }
    // A set has at most 256 entries; a cluster holds at least 16, so a set
    // crosses into one more cluster at most: the one the table names, the
    // next on the volume, or one of the free clusters after it, where a
    // shrunk or deleted folder went on.
    const size_t here = static_cast<size_t>((geo.cluster_bytes - offset) / exfat_entry_size);
    // The entries from the set's start to the end of the cluster after.
    const size_t span = static_cast<size_t>((geo.cluster_bytes - offset + geo.cluster_bytes) / exfat_entry_size);
    auto read_with = [&](uint32_t next) {
        positions = exfat_set_positions(geo, cluster, offset, std::min<size_t>(span, 256), next);
        if (positions.empty()) {
            // The set may still end inside its first cluster.
            positions = exfat_set_positions(geo, cluster, offset, here, 0);
        }
        bytes.assign(positions.size() * exfat_entry_size, 0);
        bool read = !positions.empty();
        for (size_t i = 0; read && i < positions.size(); ++i)
            read = vol.reader().read_bytes(exfat_entry_size, bytes.data() + i * exfat_entry_size, positions[i]) ==
                   static_cast<int64_t>(exfat_entry_size);
        if (!read)
            return false;
        std::string damage;
        const SetCheck check = parse_exfat_set(bytes, set, damage);
        if (check == SetCheck::ok) {
            why.clear();
            positions.resize(set.entries);
            bytes.resize(set.entries * exfat_entry_size);
            return true;
        }
        why = check == SetCheck::not_a_set ? "its entry set no longer begins with a file entry"
                                           : "its entry set " + damage;
        return false;
    };
    why = "its entry set could not be read";
    if (read_with(vol.fat_entry(cluster)) || read_with(cluster + 1))
        return true;
    // A set that ends in its own cluster has been read as it is.
    uint8_t head[exfat_entry_size];
    if (vol.reader().read_bytes(exfat_entry_size, head, geo.cluster_pos(cluster) + offset) !=
            static_cast<int64_t>(exfat_entry_size) ||
        (head[0] & 0x7F) != (exfat_type_file & 0x7F) || 1 + static_cast<size_t>(head[1]) <= here)
        return false;
    // Further free clusters are read whole only when they begin with the
    // entry the set goes on with: its stream extension or a name entry.
    const uint8_t goes_on = here == 1 ? exfat_type_stream & 0x7F : exfat_type_name & 0x7F;
    const size_t reach = exfat_cut_set_reach(geo.cluster_bytes);
    size_t looked = 0;
    for (uint64_t c = static_cast<uint64_t>(cluster) + 2; c <= geo.max_cluster && looked < reach; ++c) {
        if (!vol.cluster_free(static_cast<uint32_t>(c)))
            continue;
        ++looked;
        uint8_t type = 0;
        if (vol.reader().read_direct(&type, 1, geo.cluster_pos(static_cast<uint32_t>(c))) &&
            (type & 0x7F) == goes_on && read_with(static_cast<uint32_t>(c)))
            return true;
    }
    return false;
}

} // namespace fw
