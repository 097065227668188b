/*
 * Checks and reads index blocks held in memory, with no I/O. fix_index_block has to run first on a
 * raw block: it checks the update-sequence array against every 512-byte stride and restores the
 * bytes the strides' ends stood in for. indexed_folders then scans the fixed block at every 8-byte
 * step and appends each entry that holds up as a folder's $FILE_NAME key.
 */
#include "engine/ntfs/ntfs_index.h"

#include <cstring>

#include "engine/names.h"

namespace fw::ntfs {

namespace {

// The block's size must be a multiple of this, and the last two bytes of each stride carry the
// check value.
constexpr size_t stride = 512;

// FILETIMEs of 1970-01-01 and 2200-01-01.
constexpr int64_t earliest_time = 116444736000000000;
constexpr int64_t latest_time = 189026784000000000;

uint16_t get16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The upper bound is exclusive, so a time of exactly 2200-01-01 is rejected.
bool plausible_time(uint64_t t) { return t >= static_cast<uint64_t>(earliest_time) && t < static_cast<uint64_t>(latest_time); }

// A user file's record, inside the MFT.
bool user_record(uint64_t record, int64_t record_count)
{
    // Rejects both the volume's own files below mft_first_user_record and numbers at or past the
    // MFT's record count.
    return record >= mft_first_user_record && record < static_cast<uint64_t>(record_count);
}

// Characters no name of the Win32 or DOS namespace holds.
bool win32_forbidden(char16_t c)
{
    // indexed_folders applies this only to names outside the POSIX namespace (0).
    return c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
           c == u'\\' || c == u'|';
}

} // namespace

bool fix_index_block(std::span<uint8_t> block)
{
    const size_t size = block.size();
    auto h = load<IndexBlockHeader>(block, 0);
    if (!h || size % stride != 0 || std::memcmp(h->signature, "INDX", 4) != 0)
        return false;
    const size_t usa = h->usa_offset.get();
    const size_t count = h->usa_count.get();
    // Header offsets count from byte 24. The array holds the check value plus one entry per
    // stride: a 4096-byte block has 8 strides, so usa_count must be 9, and its 18 bytes must end
    // inside the first stride and before the entries.
    const size_t entries = size_t{24} + h->entries_offset.get();
    if (count != size / stride + 1 || usa % 2 != 0 || usa < sizeof(IndexBlockHeader) ||
        usa + 2 * count > stride || usa + 2 * count > entries)
        return false;
    const uint16_t check = get16(block, usa);
    // Every stride is compared before any byte is written, so a mismatch returns false with the
    // block unchanged.
    for (size_t i = 1; i < count; ++i)
        if (get16(block, stride * i - 2) != check)
            return false;
    for (size_t i = 1; i < count; ++i)
        std::memcpy(block.data() + stride * i - 2, block.data() + usa + 2 * i, 2);
    return true;
}

void indexed_folders(std::span<const uint8_t> block, int64_t record_count, int64_t owner,
                     std::vector<IndexedFolder>& out)
{
    auto h = load<IndexBlockHeader>(block, 0);
    if (!h)
        return;
    const uint64_t first = uint64_t{24} + h->entries_offset.get();
    // The header must describe this very block: its entries begin after the
    // header and end inside it.
    if (uint64_t{24} + h->allocated_size.get() != block.size() || first % 8 != 0 ||
        first < sizeof(IndexBlockHeader) || h->index_length.get() < h->entries_offset.get() ||
        h->index_length.get() > h->allocated_size.get())
        return;
    constexpr size_t key_at = sizeof(IndexEntryHeader);
    // 16-byte entry header, 66-byte $FILE_NAME and one UTF-16 unit make 84 bytes, the least a
    // keyed entry can hold.
    constexpr size_t least = key_at + sizeof(FileNameValue) + 2;
    // Testing p <= size first keeps the subtraction from wrapping. The 8-byte step matches entry
    // alignment, so entries left in the slack are found too.
    for (size_t p = first; p <= block.size() && block.size() - p >= least; p += 8) {
        auto e = *load<IndexEntryHeader>(block, p);
        const uint16_t flags = e.flags.get();
        // Only the two known flags may be set, and the closing entry is skipped because it carries
        // no key.
        if ((flags & ~(index_entry_has_node | index_entry_last)) != 0 || (flags & index_entry_last) ||
            e.unused.get() != 0)
            continue;
        auto fn = *load<FileNameValue>(block, p + key_at);
        const size_t units = fn.name_length;
        const size_t key_length = sizeof(FileNameValue) + 2 * units;
        // A 5-unit name gives a key of 66 + 10 = 76 bytes; 16 + 76 = 92 rounds up to 96, plus 8
        // for a sub-node VCN makes 104.
        const size_t length = ((key_at + key_length + 7) & ~size_t{7}) + ((flags & index_entry_has_node) ? 8 : 0);
        if (units == 0 || e.key_length.get() != key_length || e.length.get() != length ||
            length > block.size() - p || fn.name_space > 3)
            continue;
        const uint64_t file = e.file.get();
        const uint64_t parent = fn.parent.get();
        // The low 48 bits are the record number and the high 16 the sequence, which must not be
        // zero.
        const uint64_t record = file & 0xFFFFFFFFFFFFull;
        const uint64_t parent_record = parent & 0xFFFFFFFFFFFFull;
        // The parent must be the root or a user record, must not be the entry itself, and must
        // equal owner when owner is known.
        if (!user_record(record, record_count) || (file >> 48) == 0 || (parent >> 48) == 0 ||
            !(parent_record == mft_record_root || user_record(parent_record, record_count)) ||
            parent_record == record || (owner >= 0 && parent_record != static_cast<uint64_t>(owner)))
            continue;
        // Only directories whose four times all fall in range are kept.
        if (!(fn.file_flags.get() & file_name_is_directory) || !plausible_time(fn.created.get()) ||
            !plausible_time(fn.modified.get()) || !plausible_time(fn.mft_changed.get()) ||
            !plausible_time(fn.accessed.get()))
            continue;
        std::u16string name(units, u'\0');
        bool usable = true;
        // The loop stops at the first bad unit. NUL and '/' are refused in every namespace.
        for (size_t i = 0; i < units && usable; ++i) {
            name[i] = static_cast<char16_t>(get16(block, p + key_at + sizeof(FileNameValue) + 2 * i));
            usable = name[i] != 0 && name[i] != u'/' && (fn.name_space == 0 || !win32_forbidden(name[i]));
        }
        if (!usable || name == u"." || name == u"..")
            continue;
        IndexedFolder f;
        // The narrowing keeps the value because user_record bounded it by record_count.
        f.record = static_cast<uint32_t>(record);
        f.seq = static_cast<uint16_t>(file >> 48);
        f.parent = static_cast<uint32_t>(parent_record);
        f.parent_seq = static_cast<uint16_t>(parent >> 48);
        f.name = wide_to_ansi(name);
        f.name_space = fn.name_space;
        f.changed = static_cast<int64_t>(fn.mft_changed.get());
        out.push_back(std::move(f));
    }
}

} // namespace fw::ntfs
