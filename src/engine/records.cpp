/*
 * Holds the record helpers every engine shares: cutting UTF-8 names and record paths to a
 * character limit, adding and removing found files, each drive's folder cache with its key index,
 * and finding the drive a record belongs to. append_found_file stamps and trims every file as it
 * joins the found set. drive_of trusts a record's drive index and letter until keep_record_volumes
 * has saved volume identities, and from then on matches by identity.
 */
#include "engine/records.h"

#include <algorithm>

namespace fw {

std::string drive_root_text(char letter)
{
    // Only ASCII lowercase letters are raised; any other byte is kept as given.
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    return {upper, ':', '\\'};
}

FileSystemKind file_system_kind(std::string_view fs_name)
{
    if (fs_name == "FAT" || fs_name == "FAT12" || fs_name == "FAT16" || fs_name == "FAT32")
        return FileSystemKind::fat;
    if (fs_name == "NTFS")
        return FileSystemKind::ntfs;
    if (fs_name == "exFAT")
        return FileSystemKind::exfat;
    return FileSystemKind::unknown;
}

std::string cut_chars(std::string_view text, size_t max_chars)
{
    size_t chars = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (chars == max_chars)
            return std::string(text.substr(0, i));
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
        // continuation or invalid byte counts as one character by itself.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    // A sequence cut short at the end can push i past the text's size, so the end is clamped.
    return std::string(text.substr(0, std::min(i, text.size())));
}

namespace {

size_t utf8_chars(std::string_view text)
{
    // Counts every byte that is not a continuation byte (10xxxxxx), so each ASCII or lead byte is
    // one character.
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

std::string record_path(std::string_view root, const std::vector<std::string>& inner_first, bool outer_missing,
                        size_t max_chars)
{
    const size_t root_chars = utf8_chars(root);
    size_t whole = root_chars;
    for (const std::string& n : inner_first)
        whole += utf8_chars(n) + 1;
    std::string out(root);
    if (!outer_missing && whole <= max_chars) {
        for (auto it = inner_first.rbegin(); it != inner_first.rend(); ++it) {
            out += *it;
            out += '\\';
        }
        return out;
    }
    // Room left after the root, the mark and its backslash.
    const size_t mark_chars = utf8_chars(path_cut_mark) + 1;
    // When not even the root and the mark fit, only the root is returned, cut to size, with no
    // mark.
    if (root_chars + mark_chars >= max_chars)
        return cut_chars(root, max_chars);
    const size_t room = max_chars - root_chars - mark_chars;
    size_t used = 0;
    size_t kept = 0;
    // Names are taken innermost first. Example: root "C:\" (3), max 10, mark 2, gives room 5. With
    // names {"abc","defgh"}, "abc\" (4) fits and "defgh\" (6) does not, so the result is
    // "C:\…\abc\", 9 characters.
    while (kept < inner_first.size()) {
        const size_t c = utf8_chars(inner_first[kept]) + 1;
        if (used + c > room)
            break;
        used += c;
        ++kept;
    }
    out += path_cut_mark;
    out += '\\';
    // A lone innermost name too long for the room keeps room-1 characters, which leaves space for
    // its backslash.
    if (kept == 0 && !inner_first.empty() && room > 1) {
        out += cut_chars(inner_first.front(), room - 1);
        out += '\\';
        return out;
    }
    // Walks back from the last kept name, so the names come out outermost first.
    for (size_t i = kept; i-- > 0;) {
        out += inner_first[i];
        out += '\\';
    }
    return out;
}

std::string cut_record_path(std::string_view path, size_t max_chars)
{
    if (utf8_chars(path) <= max_chars)
        return std::string(path);
    // A text without an "X:\" prefix has no root to keep.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\')
        return cut_chars(path, max_chars);
    std::vector<std::string> inner_first;
    std::string_view rest = path.substr(3);
    bool outer_missing = false;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view name = rest.substr(start, end - start);
        // A mark already in the path means its outer folders are gone.
        if (start == 0 && name == path_cut_mark)
            outer_missing = true;
        else if (!name.empty())
            inner_first.emplace_back(name);
        start = end + 1;
    }
    // Splitting yields names outermost first, while record_path wants them innermost first.
    std::reverse(inner_first.begin(), inner_first.end());
    return record_path(path.substr(0, 3), inner_first, outer_missing, max_chars);
}

const std::string& SharedText::empty_text()
{
    // Gives str() an empty string to return by reference when no text is held.
    static const std::string empty;
    return empty;
}

FoundFile& append_found_file(FoundSet& found, FoundFile file)
{
    // At each multiple of 5000 the list grows by one block of FoundFileList.
    if (found.found_count % 5000 == 0)
        found.files.reserve(static_cast<size_t>(found.found_count) + 5000);
    file.checked = 0;
    // scan_order takes the count before the increment, so the first file gets 0.
    file.scan_order = found.found_count;
    // At most 255 bytes are at most 255 characters: only longer texts are cut.
    if (file.name.size() > 255)
        file.name = cut_chars(file.name, 255);
    // The size is in bytes, and cut_record_path returns the path unchanged when its characters
    // already fit.
    if (file.path.size() > record_path_max)
        file.path = cut_record_path(file.path.str());
    found.files.push_back(std::move(file));
    ++found.found_count;
    return found.files.back();
}

void clear_folder_cache(DriveInfo& drive)
{
    drive.folder_count = 0;
    drive.folders.clear();
    drive.folders.shrink_to_fit();
    drive.folder_index.clear();
    drive.carved_pieces.clear();
}

void clear_found_files(FoundSet& found)
{
    found.found_count = 0;
    found.removed_count = 0;
    found.files.clear();
    found.files.shrink_to_fit();
    // The next records are found on the list as it is now.
    found.record_volumes.clear();
    for (auto& d : found.drives)
        clear_folder_cache(d);
}

void remove_found_file(FoundSet& found, FoundFile& file)
{
    // The record keeps its slot, so the indexes of the other records stay valid, and the empty
    // name marks it as removed.
    file.checked = 0;
    file.name.clear();
    ++found.removed_count;
}

void add_folder(DriveInfo& d, int32_t key, std::string_view name, int32_t parent_key, bool deleted)
{
    if (d.folder_count % 1000 == 0)
        d.folders.reserve(static_cast<size_t>(d.folder_count) + 1000);
    FolderEntry e;
    e.key = key;
    e.fs_name = d.fs_name;
    e.drive_letter = d.letter;
    e.name = cut_chars(name, 255);
    e.parent_key = parent_key;
    e.deleted = deleted;
    d.folders.push_back(std::move(e));
    // emplace never overwrites, so for duplicate keys the index keeps the first entry.
    d.folder_index.emplace(key, d.folder_count);
    ++d.folder_count;
}

FolderLookup find_folder(const DriveInfo& d, int32_t key)
{
    // When the key is unknown, the result has found false, an empty name and parent key 0.
    FolderLookup r;
    auto it = d.folder_index.find(key);
    if (it == d.folder_index.end())
        return r;
    const FolderEntry& e = d.folders[it->second];
    r.found = true;
    r.name = e.name;
    r.parent_key = e.parent_key;
    return r;
}

void reindex_folder_cache(DriveInfo& drive)
{
    drive.folder_index.clear();
    // Rebuilt in order, so the first entry with each key wins, as in add_folder.
    for (int32_t i = 0; i < drive.folder_count; ++i)
        drive.folder_index.emplace(drive.folders[i].key, i);
}

DriveInfo* drive_of(FoundSet& found, const FoundFile& file)
{
    return const_cast<DriveInfo*>(drive_of(static_cast<const FoundSet&>(found), file));
}

VolumeIdentity volume_identity(const DriveInfo& drive)
{
    return {drive.source.path, drive.source.offset, drive.source.length, drive.source_device, drive.source_inode};
}

void keep_record_volumes(FoundSet& found)
{
    // Once kept, the identities stand until the records are cleared: a
    // second replacement must not take the interim list for the original.
    if (found.files.empty() || !found.record_volumes.empty())
        return;
    for (const DriveInfo& d : found.drives)
        found.record_volumes.push_back(volume_identity(d));
}

const DriveInfo* drive_of(const FoundSet& found, const FoundFile& file)
{
    if (found.record_volumes.empty()) {
        if (file.drive_index < 0 || file.drive_index >= static_cast<int32_t>(found.drives.size()))
            return nullptr;
        const DriveInfo& d = found.drives[file.drive_index];
        // A drive at that index with a different letter is not the record's drive.
        return d.letter == file.drive_letter ? &d : nullptr;
    }
    if (file.drive_index < 0 || file.drive_index >= static_cast<int32_t>(found.record_volumes.size()))
        return nullptr;
    const VolumeIdentity& wanted = found.record_volumes[file.drive_index];
    // Most often the volume kept its place.
    if (file.drive_index < static_cast<int32_t>(found.drives.size()) &&
        volume_identity(found.drives[file.drive_index]) == wanted)
        return &found.drives[file.drive_index];
    // The volume moved to another place in the list, so every drive is searched.
    for (const DriveInfo& d : found.drives)
        if (volume_identity(d) == wanted)
            return &d;
    return nullptr;
}

} // namespace fw
