#include "cli/filters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/datetime.h"
#include "engine/names.h"
#include "model/file_list.h"
#include "model/file_types.h"
#include "model/filter_state.h"
#include "model/lang_text.h"
#include "model/version_info.h"

namespace fw::cli {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parse_int(const std::string& s, int& out)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// "YYYY-MM-DD" to the day count of its midnight.
double parse_day(const std::string& text, const char* option)
{
    int y = 0, m = 0, d = 0;
    double out = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parse_int(text.substr(0, 4), y) ||
        !parse_int(text.substr(5, 2), m) || !parse_int(text.substr(8, 2), d) ||
        !encode_date_time(y, m, d, 0, 0, 0, out))
        throw FilterError(std::string(option) + " needs a date as YYYY-MM-DD, not '" + text + "'");
    return out;
}

// Earlier spellings of group names, still taken by --type.
struct OldTypeName {
    const char* name;
    uint16_t type_id;
};
constexpr OldTypeName old_type_names[] = {
    {"AutoCAD DX", 2},
    {"WordPrefect 6 and 7", 44},
    {"WordPrefect Documents and Graphics v8", 45},
    {"WAFE Multimedia", 61},
};

uint16_t type_of(const std::string& text)
{
    FileTypeTable t;
    init_file_types(t);
    int n = 0;
    if (parse_int(text, n)) {
        if (n >= 1 && n < static_cast<int>(file_type_count))
            return static_cast<uint16_t>(n);
        throw FilterError("--type takes a group number from 1 to " + std::to_string(file_type_count - 1));
    }
    for (const auto& row : t)
        if (row.type_id != 0 && lower(row.type_name) == lower(text))
            return row.type_id;
    for (const auto& old : old_type_names)
        if (lower(old.name) == lower(text))
            return old.type_id;
    std::string names;
    for (const auto& row : t)
        if (row.type_id != 0)
            names += "\n  " + std::to_string(row.type_id) + " " + row.type_name;
    throw FilterError("no file-type group is called '" + text + "'; the groups are:" + names);
}

int sort_kind_of(const std::string& text)
{
    constexpr const char* names[] = {"none", "filename", "path", "status", "size", "created", "modified"};
    int n = 0;
    if (parse_int(text, n) && n >= 0 && n <= 6)
        return n;
    for (int i = 0; i < 7; ++i)
        if (lower(text) == names[i])
            return i;
    throw FilterError("--sort takes none, filename, path, status, size, created or modified (or 0 to 6)");
}

// The folder key of "C:\a\b\" in its drive's folder cache, walking down from
// the root (key 5) one name at a time.
bool folder_key_of(const AppState& app, const std::string& text, char& letter, int32_t& key)
{
    std::string p = text;
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return false;
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    const DriveInfo* drive = nullptr;
    for (const auto& d : app.found.drives)
        if (d.letter == letter)
            drive = &d;
    if (!drive)
        return false;
    key = root_folder_key;
    size_t pos = 2;
    while (pos < p.size()) {
        if (p[pos] == '\\') {
            ++pos;
            continue;
        }
        size_t end = p.find('\\', pos);
        if (end == std::string::npos)
            end = p.size();
        std::string name = p.substr(pos, end - pos);
        bool found = false;
        for (const auto& e : drive->folders)
            if (e.parent_key == key && e.name == name) {
                key = e.key;
                found = true;
                break;
            }
        if (!found)
            return false;
        pos = end;
    }
    return true;
}

// A size option in KB as the byte bound of the size test; -1 when not
// given. Sizes past what a file can have stay at the largest bound.
int64_t size_bound(const std::string& text, const char* option)
{
    if (text.empty())
        return -1;
    double kb = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), kb);
    bool number = p == text.data() + text.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
    // Out of range leaves kb unset: a tiny size is 0, a huge one unbounded.
    if (ec == std::errc::result_out_of_range)
        kb = text.find_first_of("-") != std::string::npos ? (text[0] == '-' ? -1.0 : 0.0) : HUGE_VAL;
    if (!number || !(kb >= 0))
        throw FilterError(std::string(option) + ": expected a size in KB of 0 or more");
    double bytes = kb * 1024;
    if (!(bytes < 9.2e18))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(bytes);
}

} // namespace

void validate_filters(const FilterOptions& f)
{
    bool modified = !f.modified_from.empty() || !f.modified_to.empty();
    bool created = !f.created_from.empty() || !f.created_to.empty();
    if (modified && created)
        throw FilterError("the date test is on one date: give --modified-from/--modified-to or "
                          "--created-from/--created-to, not both");
    int64_t low = size_bound(f.min_size_kb, "--min-size");
    int64_t high = size_bound(f.max_size_kb, "--max-size");
    if (low >= 0 && high >= 0 && high <= low)
        throw FilterError("--max-size must be larger than --min-size: a file must be larger than the one and "
                          "smaller than the other");
    if (!f.type.empty() && !f.folder.empty())
        throw FilterError("--type and --folder choose the view; give one of them");
    for (const auto* d : {&f.modified_from, &f.modified_to, &f.created_from, &f.created_to})
        if (!d->empty())
            parse_day(*d, "a date option");
    if (!f.type.empty())
        type_of(f.type);
}

void validate_sort(const std::string& kind) { sort_kind_of(kind); }

void finish_scan(AppState& app, FileTypeTable& file_types)
{
    if (app.found.found_count > 0)
        classify_found_files(app, file_types);
    set_folder_filter(app, 0, 0, 0);
}

void apply_filters(AppState& app, const FilterOptions& f)
{
    CustomFilter& c = app.custom_filter;
    c = CustomFilter{};
    if (!f.name.empty()) {
        c.name_on = true;
        c.name_text = f.name;
    }
    const std::string& from = f.created_from.empty() ? f.modified_from : f.created_from;
    const std::string& to = f.created_to.empty() ? f.modified_to : f.created_to;
    if (!from.empty() || !to.empty()) {
        c.date_on = true;
        c.date_kind = (!f.created_from.empty() || !f.created_to.empty()) ? 1 : 0;
        // Whole days, as the filter dialog takes them: from the From day's
        // midnight to the end of the To day.
        c.date_from = from.empty() ? -1e9 : parse_day(from, "--from");
        c.date_to = (to.empty() ? 1e9 : parse_day(to, "--to")) + 0.99999999;
    }
    // The filter's size test has one bound, as the window's dialog has; a
    // range takes its lower bound there and its upper bound below, once the
    // visible rows are built.
    int64_t low = size_bound(f.min_size_kb, "--min-size");
    int64_t high = size_bound(f.max_size_kb, "--max-size");
    if (low >= 0 || high >= 0) {
        c.size_on = true;
        c.size_kind = low >= 0 ? 0 : 1;
        c.size_limit = low >= 0 ? low : high;
    }
    c.hide_overwritten = f.hide_overwritten;
    c.hide_temporary = f.hide_temporary;

    if (!f.folder.empty()) {
        char letter = 0;
        int32_t key = 0;
        if (!folder_key_of(app, f.folder, letter, key))
            throw FilterError("no folder " + f.folder + " was found on the scanned drives");
        set_folder_filter(app, static_cast<uint32_t>(key), letter, 0);
    } else {
        set_folder_filter(app, 0, 0, f.type.empty() ? 0 : type_of(f.type));
    }
    if (low >= 0 && high >= 0)
        std::erase_if(app.visible_rows, [&app, high](int32_t i) { return !(app.found.files[i].size < high); });
}

void apply_sort(AppState& app, const std::string& kind) { sort_command(app, sort_kind_of(kind)); }

std::string type_groups_text()
{
    FileTypeTable t;
    init_file_types(t);
    std::string out;
    for (const auto& row : t)
        if (row.type_id != 0)
            out += (row.type_id < 10 ? "   " : "  ") + std::to_string(row.type_id) + "  " + row.type_name + "\n";
    return out;
}

std::string version_text()
{
    VersionInfo v = VersionInfo::for_program();
    auto product = v.find_value("ProductName");
    auto version = v.find_value("FileVersion");
    if (!product || !version)
        return "Fennowick (no version information)";
    return product->value + " " + version->value;
}

} // namespace fw::cli
