#include "model/file_list.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/datetime.h"
#include "engine/names.h"
#include "model/filter_state.h"
#include "model/model_util.h"
#include "model/partition_sort.h"

namespace fw {

std::string grade_text(int8_t grade, int32_t lang_base)
{
    int n = -1;
    if (grade == grade_error)
        n = 43;
    else if (grade == grade_compressed)
        n = 44;
    else if (grade == grade_encrypted)
        n = 45;
    else if (grade == 0)
        n = 46;
    else if (grade >= 1 && grade <= 33)
        n = 47;
    else if (grade >= 34 && grade <= 66)
        n = 48;
    else if (grade >= 67 && grade <= 99)
        n = 49;
    else if (grade == 100)
        n = 50;
    return n < 0 ? std::string() : lang_text(lang_base, n);
}

namespace {

constexpr int64_t ms_per_day = 86400000;
// 0001-01-01 and the day after 9999-12-31 as day counts.
constexpr double first_day = -693593.0;
constexpr double end_day = 2958466.0;

} // namespace

std::string list_date_text(double date, std::string_view time_separator)
{
    if (!std::isfinite(date) || date <= first_day - 1.0 || date >= end_day)
        return {};
    // The whole part is the day and the fraction's absolute value the time of
    // day, also for dates before 1899-12-30.
    double whole = std::trunc(date);
    int64_t day = static_cast<int64_t>(whole);
    int64_t ms = std::llround(std::fabs(date - whole) * static_cast<double>(ms_per_day));
    if (ms >= ms_per_day) {
        ms -= ms_per_day;
        ++day;
    }
    const CivilDate c = civil_from_days(day - unix_epoch_days);
    if (c.year < 1 || c.year > 9999)
        return {};
    const int64_t minutes = ms / 60000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d", static_cast<int>(c.year), c.month, c.day,
                  static_cast<int>(minutes / 60));
    std::string out(buf);
    out += time_separator;
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(minutes % 60));
    out += buf;
    return out;
}

const FoundFile* record_of_row(const AppState& app, int32_t row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= app.visible_rows.size())
        return nullptr;
    const int32_t index = app.visible_rows[static_cast<std::size_t>(row)];
    if (index < 0 || index >= record_count(app))
        return nullptr;
    return &app.found.files[static_cast<std::size_t>(index)];
}

FoundFile* record_of_row(AppState& app, int32_t row)
{
    return const_cast<FoundFile*>(record_of_row(std::as_const(app), row));
}

namespace {

std::string cell_of(const AppState& app, const FoundFile& f, int column, const ListTextStyle& style)
{
    switch (column) {
    case 0:
        return f.name;
    case 1:
        return f.path;
    case 2:
        return grade_text(f.grade, app.lang_base);
    case 3:
        return size_text(f.size, style.decimal_separator);
    case 4:
        return list_date_text(f.created, style.time_separator);
    case 5:
        return list_date_text(f.modified, style.time_separator);
    default:
        return {};
    }
}

} // namespace

ListRow list_row(const AppState& app, int32_t row, const ListTextStyle& style)
{
    ListRow out;
    const FoundFile* f = record_of_row(app, row);
    if (!f)
        return out;
    out.record = app.visible_rows[static_cast<std::size_t>(row)];
    out.checked = f->checked;
    for (int c = 0; c < list_column_count; ++c)
        out.cells[static_cast<std::size_t>(c)] = cell_of(app, *f, c, style);
    return out;
}

std::string list_cell(const AppState& app, int32_t row, int column, const ListTextStyle& style)
{
    const FoundFile* f = record_of_row(app, row);
    return f ? cell_of(app, *f, column, style) : std::string();
}

bool set_checked(AppState& app, FoundFile& file, uint8_t value)
{
    value = value ? 1 : 0;
    if (file.checked == value)
        return false;
    file.checked = value;
    // Sizes come from volumes and may be absurd; wrapping arithmetic keeps a
    // check followed by an uncheck exact and never overflows.
    const auto total = static_cast<uint64_t>(app.checked_total);
    const auto size = static_cast<uint64_t>(file.size);
    app.checked_total = static_cast<int64_t>(value ? total + size : total - size);
    return true;
}

bool click_check_mark(AppState& app, int32_t row, int32_t column, bool shift)
{
    FoundFile* clicked = record_of_row(app, row);
    if (!clicked)
        return false;
    if (!shift) {
        if (column != 0)
            return false;
        set_checked(app, *clicked, clicked->checked ? 0 : 1);
        app.shift_anchor = row;
        return true;
    }

    bool changed = false;
    if (column == 0) {
        const uint8_t value = clicked->checked ? 0 : 1;
        changed = set_checked(app, *clicked, value);
        // With no anchor the range runs from the clicked row down to row 0.
        const int64_t anchor = app.shift_anchor >= 0 ? app.shift_anchor : 0;
        const int64_t last = static_cast<int64_t>(app.visible_rows.size()) - 1;
        auto follow = [&](int64_t r) {
            if (FoundFile* f = record_of_row(app, static_cast<int32_t>(r)))
                changed |= set_checked(app, *f, value);
        };
        if (anchor >= row) {
            for (int64_t r = int64_t{row} + 1; r <= std::min(anchor, last); ++r)
                follow(r);
        } else {
            for (int64_t r = int64_t{row} - 1; r >= anchor; --r)
                follow(r);
        }
    }
    app.shift_anchor = row;
    return changed;
}

bool toggle_row(AppState& app, int32_t row)
{
    FoundFile* f = record_of_row(app, row);
    return f && set_checked(app, *f, f->checked ? 0 : 1);
}

namespace {

template <typename Change>
void over_visible(AppState& app, Change change)
{
    const int32_t n = record_count(app);
    for (int32_t index : app.visible_rows)
        if (index >= 0 && index < n) {
            FoundFile& f = app.found.files[static_cast<std::size_t>(index)];
            set_checked(app, f, change(f.checked));
        }
}

} // namespace

void select_all_files(AppState& app)
{
    over_visible(app, [](uint8_t) { return uint8_t{1}; });
}

void unselect_all_files(AppState& app)
{
    over_visible(app, [](uint8_t) { return uint8_t{0}; });
}

void reverse_selection(AppState& app)
{
    over_visible(app, [](uint8_t c) { return static_cast<uint8_t>(c ? 0 : 1); });
}

bool total_size_visible(const AppState& app)
{
    return app.checked_total > 0;
}

std::string total_size_label(const AppState& app, char decimal_separator)
{
    if (!total_size_visible(app))
        return {};
    return lang_text(app.lang_base, 91) + " <b>" + size_text(app.checked_total, decimal_separator) + "</b>";
}

namespace {

// Ordinal comparison of two texts with a..z upper-cased, from byte `from` on
// (the bytes before it are known to be equal): bytes compare as unsigned
// values, and a text that is a prefix of the other comes first.
bool upper_text_before(std::string_view a, std::string_view b, std::size_t from)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = from; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(ascii_upper(a[i]));
        const auto cb = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// A text key with its first 16 upper-cased bytes packed big-endian into two
// words (zeros past the end), so that most comparisons are integer
// comparisons. Packed values order like the texts whenever they differ.
// When they are equal and both texts fit in them, the texts are equal up to
// the shorter one's end, so the shorter comes first; only longer texts are
// read again, from their 17th byte.
constexpr std::size_t text_key_bytes = 16;
struct TextKey {
    uint64_t high;
    uint64_t low;
    std::string_view text;
};

TextKey text_key(std::string_view s)
{
    uint64_t w[2] = {0, 0};
    for (std::size_t i = 0; i < text_key_bytes; ++i)
        w[i / 8] = (w[i / 8] << 8) | (i < s.size() ? static_cast<unsigned char>(ascii_upper(s[i])) : 0u);
    return {w[0], w[1], s};
}

struct TextKeyBefore {
    bool operator()(const TextKey& a, const TextKey& b) const
    {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        if (a.text.size() <= text_key_bytes || b.text.size() <= text_key_bytes)
            return a.text.size() < b.text.size();
        return upper_text_before(a.text, b.text, text_key_bytes);
    }
};

// Sorts the records by a key taken from each. The quicksort runs over small
// (key, position) items rather than over the records themselves, which gives
// the same final order, since the partition steps look only at keys; the
// records are then moved once into that order.
template <typename Key, typename GetKey, typename Before>
void sort_records(AppState& app, GetKey get_key, Before before)
{
    const int32_t n = record_count(app);
    std::vector<SortItem<Key>> items;
    items.reserve(static_cast<std::size_t>(n));
    bool in_order = true;
    for (int32_t i = 0; i < n; ++i) {
        items.push_back({get_key(app.found.files[static_cast<std::size_t>(i)]), i});
        if (i > 0 && before(items[static_cast<std::size_t>(i)].key, items[static_cast<std::size_t>(i) - 1].key))
            in_order = false;
    }
    // Records already in this order stay as they are. The quicksort would
    // otherwise shuffle records with equal keys each time, so choosing the
    // same sort again (or clicking the same header twice) would reorder, say,
    // the files of one folder under Path.
    if (in_order)
        return;
    partition_sort(items, before);
    apply_sorted_order(app.found.files, items);
}

} // namespace

void sort_files(AppState& app, int kind)
{
    switch (kind) {
    case sort_none:
        // A FAT or exFAT id is where the file's entry lies, not when the scan
        // met it: those files go back into the order of the scan.
        sort_records<int32_t>(
            app,
            [](const FoundFile& f) {
                const FileSystemKind k = f.fs_name.kind();
                return k == FileSystemKind::fat || k == FileSystemKind::exfat ? f.scan_order
                                                                              : static_cast<int32_t>(f.record_no);
            },
            [](int32_t a, int32_t b) { return a < b; });
        break;
    case sort_filename:
        sort_records<TextKey>(app, [](const FoundFile& f) { return text_key(f.name); }, TextKeyBefore{});
        break;
    case sort_path:
        sort_records<TextKey>(app, [](const FoundFile& f) { return text_key(f.path); }, TextKeyBefore{});
        break;
    case sort_status:
        sort_records<int8_t>(
            app, [](const FoundFile& f) { return f.grade; }, [](int8_t a, int8_t b) { return a > b; });
        break;
    case sort_size:
        sort_records<int64_t>(
            app, [](const FoundFile& f) { return f.size; }, [](int64_t a, int64_t b) { return a > b; });
        break;
    case sort_created:
        sort_records<double>(
            app, [](const FoundFile& f) { return f.created; }, [](double a, double b) { return a > b; });
        break;
    case sort_modified:
        sort_records<double>(
            app, [](const FoundFile& f) { return f.modified; }, [](double a, double b) { return a > b; });
        break;
    default:
        break;
    }
}

bool sort_command(AppState& app, int kind)
{
    if (app.visible_rows.empty())
        return false;
    sort_files(app, kind);
    refresh_view(app);
    return true;
}

ColumnClick column_click(AppState& app, int column)
{
    ColumnClick r;
    r.kind = column + 1;
    r.box_item = (r.kind >= sort_none && r.kind <= sort_modified) ? r.kind : -1;
    r.done = sort_command(app, r.kind);
    return r;
}

} // namespace fw
