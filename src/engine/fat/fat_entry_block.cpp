#include "engine/fat/fat_entry_block.h"

#include <algorithm>

#include "engine/fat/fat_layout.h"

namespace fw {

uint8_t short_name_checksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

namespace {

// Byte offsets of the 13 UTF-16 characters of a long-name entry.
constexpr int long_name_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

uint16_t u16_at(const uint8_t* e, int off) { return static_cast<uint16_t>(e[off] | (e[off + 1] << 8)); }

// A byte an 8.3 name may hold as it is stored: upper case, since lower case
// is kept in the case flags, and none of the characters names may not hold.
bool short_name_byte(uint8_t b)
{
    if (b < 0x20 || (b >= 'a' && b <= 'z') || b == 0x7F)
        return false;
    switch (b) {
    case '"': case '*': case '+': case ',': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
        return false;
    default:
        return true;
    }
}

bool valid_date(uint16_t d)
{
    const int day = d & 0x1F;
    const int month = (d >> 5) & 0x0F;
    return day >= 1 && month >= 1 && month <= 12;
}

bool valid_time(uint16_t t)
{
    return (t & 0x1F) <= 29 && ((t >> 5) & 0x3F) <= 59 && (t >> 11) <= 23;
}

bool is_dot_name(const uint8_t* name, int dots)
{
    for (int i = 0; i < 11; ++i)
        if (name[i] != (i < dots ? '.' : ' '))
            return false;
    return true;
}

// The characters of a long-name entry: none below 0x20 before the name's
// end (0x0000), and only 0xFFFF after it.
bool long_name_chars(const uint8_t* e)
{
    bool ended = false;
    for (int off : long_name_offsets) {
        const uint16_t c = u16_at(e, off);
        if (ended) {
            if (c != 0xFFFF)
                return false;
        } else if (c == 0) {
            ended = true;
        } else if (c < 0x20 || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

bool long_name_piece_ends(const uint8_t* entry)
{
    for (int off : long_name_offsets) {
        const uint16_t c = u16_at(entry, off);
        if (c == 0 || c == 0xFFFF)
            return true;
    }
    return false;
}

EntryBlock classify_entry_block(std::span<const uint8_t> bytes, uint32_t cluster, const FatGeometry& geo)
{
    const EntryBlock none;
    const size_t count = bytes.size() / fat_entry_size;
    if (count == 0 || bytes[0] == fat_entry_end)
        return none;
    EntryBlock out;
    out.kind = EntryBlock::Kind::continuation;

    // The live long-name run being read: the piece number expected next and
    // the checksum its pieces carry; 0 when none is open.
    int run_next = 0;
    uint8_t run_sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + i * fat_entry_size;
        if (e[0] == fat_entry_end) {
            if (!std::all_of(e, bytes.data() + bytes.size(), [](uint8_t b) { return b == 0; }))
                return none;
            out.ends = true;
            break;
        }
        const uint8_t attr = e[11];
        const bool deleted = e[0] == fat_entry_deleted;
        if ((attr & fat_attr_long_name) == fat_attr_long_name) {
            if (attr != fat_attr_long_name || e[12] != 0 || e[26] != 0 || e[27] != 0 || !long_name_chars(e))
                return none;
            if (deleted) {
                // A deleted piece keeps no number; it says nothing about the
                // run around it.
                run_next = 0;
                continue;
            }
            const int seq = e[0] & 0x1F;
            if ((e[0] & ~0x5F) != 0 || seq == 0 || seq > 20)
                return none;
            if (e[0] & 0x40) {
                run_next = seq;
                run_sum = e[13];
            } else if (run_next != 0) {
                // Inside a run: the pieces count down by one, same checksum.
                if (seq != run_next || e[13] != run_sum)
                    return none;
            } else if (i != 0) {
                // A run begun without its last piece: only the start of a
                // block may continue a run from the cluster before.
                return none;
            } else {
                run_next = seq;
                run_sum = e[13];
            }
            --run_next;
            if (run_next == 0)
                run_next = -1;   // complete: the 8.3 entry comes next
            continue;
        }

        // An 8.3 entry.
        if (attr & fat_attr_reserved)
            return none;
        if ((e[12] & ~0x18) != 0 || e[13] > 199)
            return none;
        const bool dot = is_dot_name(e, 1);
        const bool dotdot = is_dot_name(e, 2);
        if (!dot && !dotdot) {
            if (!deleted && (e[0] == ' ' || (e[0] != fat_entry_kanji_e5 && !short_name_byte(e[0]))))
                return none;
            for (int k = 1; k < 11; ++k)
                if (!short_name_byte(e[k]))
                    return none;
        }
        const FatDirEntry d = *load<FatDirEntry>(bytes, i * fat_entry_size);
        if (!valid_time(d.create_time.get()) || !valid_time(d.write_time.get()))
            return none;
        const bool dates_optional = dot || dotdot;
        if (!valid_date(d.write_date.get()) && !(dates_optional && d.write_date.get() == 0))
            return none;
        for (uint16_t date : {d.create_date.get(), d.access_date.get()})
            if (date != 0 && !valid_date(date))
                return none;
        const uint32_t first = d.first_cluster();
        const bool folder = attr & fat_attr_directory;
        if (attr & fat_attr_volume_label) {
            if (folder || first != 0 || d.size.get() != 0)
                return none;
        } else if (folder) {
            if (d.size.get() != 0 || !(geo.valid_cluster(first) || (dotdot && first == 0)))
                return none;
        } else {
            if (first != 0 && !geo.valid_cluster(first))
                return none;
            if (static_cast<int64_t>(d.size.get()) > geo.volume_bytes || (d.size.get() != 0 && first == 0))
                return none;
        }
        if (dot || dotdot) {
            // "." leads the first cluster of a folder and names it; ".."
            // follows it and names the parent.
            if (!folder || (dot && (i != 0 || first != cluster)) || (dotdot && i != 1) ||
                (dotdot && out.kind != EntryBlock::Kind::folder_start))
                return none;
            if (dot)
                out.kind = EntryBlock::Kind::folder_start;
            else
                out.parent_cluster = first;
        } else if (i == 1 && out.kind == EntryBlock::Kind::folder_start) {
            return none;   // "." without ".."
        }
        // A live long name must belong to this entry.
        if (run_next > 0)
            return none;
        if (run_next == -1 && !deleted && short_name_checksum(e) != run_sum)
            return none;
        run_next = 0;
    }
    // "." alone in a block of one entry cannot be told from chance.
    if (out.kind == EntryBlock::Kind::folder_start && count < 2)
        return none;
    return out;
}

} // namespace fw
