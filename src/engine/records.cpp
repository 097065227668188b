#include "engine/records.h"

#include <algorithm>

namespace fw {

std::string cut_chars(std::string_view text, size_t max_chars)
{
    size_t chars = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (chars == max_chars)
            return std::string(text.substr(0, i));
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

const std::string& SharedText::empty_text()
{
    static const std::string empty;
    return empty;
}

TFoundFile& append_found_file(AppState& app, TFoundFile file)
{
    if (app.found_count % 5000 == 0)
        app.FoundFiles.reserve(static_cast<size_t>(app.found_count) + 5000);
    file.checked = 0;
    // At most 255 bytes are at most 255 characters: only longer texts are cut.
    if (file.name.size() > 255)
        file.name = cut_chars(file.name, 255);
    if (file.path.size() > 255)
        file.path = cut_chars(file.path.str(), 255);
    app.FoundFiles.push_back(std::move(file));
    ++app.found_count;
    return app.FoundFiles.back();
}

void clear_folder_cache(DriveInfo& drive)
{
    drive.folder_count = 0;
    drive.folders.clear();
    drive.folders.shrink_to_fit();
    drive.folder_index.clear();
}

void clear_found_files(AppState& app)
{
    app.found_count = 0;
    app.removed_count = 0;
    app.visible_rows.clear();
    app.FoundFiles.clear();
    app.FoundFiles.shrink_to_fit();
    app.checked_total = 0;
    app.shift_anchor = -1;
    for (auto& d : app.Drives)
        clear_folder_cache(d);
}

void remove_from_view(AppState& app, TFoundFile& file)
{
    file.checked = 0;
    file.name.clear();
    ++app.removed_count;
}

void add_folder(AppState& app, int32_t key, std::string_view name, int32_t parent_key, bool deleted)
{
    if (app.current_drive < 0 || app.current_drive >= static_cast<int32_t>(app.Drives.size()))
        return;
    DriveInfo& d = app.Drives[app.current_drive];
    if (d.folder_count % 1000 == 0)
        d.folders.reserve(static_cast<size_t>(d.folder_count) + 1000);
    TFolderEntry e;
    e.key = key;
    e.fs_name = d.fs_name;
    e.drive_letter = d.letter;
    e.name = cut_chars(name, 255);
    e.parent_key = parent_key;
    e.deleted = deleted;
    d.folders.push_back(std::move(e));
    d.folder_index.emplace(key, d.folder_count);
    ++d.folder_count;
}

FolderLookup find_folder(const AppState& app, int32_t key)
{
    FolderLookup r;
    if (app.current_drive < 0 || app.current_drive >= static_cast<int32_t>(app.Drives.size()))
        return r;
    const DriveInfo& d = app.Drives[app.current_drive];
    auto it = d.folder_index.find(key);
    if (it == d.folder_index.end())
        return r;
    const TFolderEntry& e = d.folders[it->second];
    r.found = true;
    r.name = e.name;
    r.parent_key = e.parent_key;
    return r;
}

void reindex_folder_cache(DriveInfo& drive)
{
    drive.folder_index.clear();
    for (int32_t i = 0; i < drive.folder_count; ++i)
        drive.folder_index.emplace(drive.folders[i].key, i);
}

DriveInfo* drive_of(AppState& app, const TFoundFile& file)
{
    if (file.drive_index < 0 || file.drive_index >= static_cast<int32_t>(app.Drives.size()))
        return nullptr;
    DriveInfo& d = app.Drives[file.drive_index];
    return d.letter == file.drive_letter ? &d : nullptr;
}

} // namespace fw
