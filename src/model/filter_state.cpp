/*
 * Decides which found files the list shows. A view, which is either one folder of one drive or one
 * type group, is combined with the user's filter to rebuild app.visible_rows. FilterTest
 * upper-cases the filter's name text once per pass, so testing each record costs only the
 * comparisons. The view is stored in app so that refresh_view can replay it after the filter
 * changes. The filter dialog's controls are turned into a CustomFilter, which apply_filter_dialog
 * stores before the rows are rebuilt.
 */
#include "model/filter_state.h"

#include <cmath>

#include "engine/datetime.h"
#include "model/lang_text.h"
#include "model/model_util.h"

namespace fw {

namespace {

// The filter with its name text upper-cased once, so a pass over a million
// records does not upper-case it a million times.
class FilterTest {
public:
    // The object holds a reference to the filter, so the filter must outlive it.
    explicit FilterTest(const CustomFilter& filter) : f_(filter)
    {
        if (f_.name_on) {
            upper_text_ = f_.name_text;
            for (char& c : upper_text_)
                c = ascii_upper(c);
        }
    }

    bool passes(const FoundFile& file) const
    {
        if (f_.name_on && !contains_upper(file.name, upper_text_))
            return false;
        if (f_.date_on) {
            const double d = f_.date_kind == 1 ? file.created : file.modified;
            // Written as a negated conjunction so that a NaN date fails the test.
            if (!(f_.date_from < d && d < f_.date_to))
                return false;
        }
        if (f_.size_on) {
            // For example, with a limit of 1024 bytes, a 1024-byte file fails both "at least" and
            // "at most".
            if (f_.size_kind == 1 ? !(file.size < f_.size_limit) : !(file.size > f_.size_limit))
                return false;
        }
        if (f_.hide_overwritten && file.grade == 0)
            return false;
        if (f_.hide_temporary) {
            if (contains_upper(file.name, "TEMP") || contains_upper(file.path, "TEMP") ||
                contains_upper(file.name, "TMP"))
                return false;
        }
        return true;
    }

private:
    const CustomFilter& f_;
    std::string upper_text_;
};

} // namespace

bool passes_filter(const CustomFilter& filter, const FoundFile& file)
{
    // Builds a new FilterTest, and so upper-cases the text again, on every call. Bulk passes build
    // a single FilterTest instead, as set_folder_filter does.
    return FilterTest(filter).passes(file);
}

bool passes_filter(const AppState& app, const FoundFile& file)
{
    return passes_filter(app.custom_filter, file);
}

int32_t set_folder_filter(AppState& app, uint32_t folder_key, char drive_letter, uint16_t type_id)
{
    // The view is stored before the rows are rebuilt so refresh_view can replay it. The key goes
    // through int32_t and back in refresh_view, which keeps its bits.
    app.view_folder_key = static_cast<int32_t>(folder_key);
    app.view_drive_letter = drive_letter;
    app.view_type_id = type_id;

    const FilterTest test(app.custom_filter);
    const int32_t n = record_count(app);
    std::vector<int32_t>& rows = app.visible_rows;
    rows.clear();
    if (folder_key != 0) {
        // A folder holds few of the files; the array grows as needed.
        for (int32_t i = 0; i < n; ++i) {
            const FoundFile& f = app.found.files[i];
            if (f.parent_key == folder_key && f.drive_letter == drive_letter && !f.name.empty() && test.passes(f))
                rows.push_back(i);
        }
    } else {
        // Reserves the number of records not wiped, clamped at 0 so a negative difference cannot
        // turn into a huge size_t.
        rows.reserve(static_cast<std::size_t>(std::max(0, app.found.found_count - app.found.removed_count)));
        for (int32_t i = 0; i < n; ++i) {
            const FoundFile& f = app.found.files[i];
            if ((type_id == 0 || f.type_group == type_id) && !f.name.empty() && test.passes(f))
                rows.push_back(i);
        }
    }
    // Give back what a narrow view does not need, as the list may stay on it
    // for a long time; a view of most of the files keeps its block.
    if (rows.capacity() > 2 * rows.size() + 5000)
        rows.shrink_to_fit();
    return static_cast<int32_t>(rows.size());
}

int32_t refresh_view(AppState& app)
{
    return set_folder_filter(app, static_cast<uint32_t>(app.view_folder_key), app.view_drive_letter,
                             app.view_type_id);
}

bool filter_is_on(const CustomFilter& filter)
{
    return filter.name_on || filter.date_on || filter.size_on || filter.hide_overwritten || filter.hide_temporary;
}

std::string filter_panel_text(const CustomFilter& filter, int32_t lang_base)
{
    return lang_text(lang_base, filter_is_on(filter) ? 7 : 8);
}

std::string files_panel_text(const AppState& app)
{
    // The subtraction is done in 64 bits so it cannot overflow int32_t.
    return lang_text(app.lang_base, 9) + std::to_string(int64_t{app.found.found_count} - app.found.removed_count);
}

int32_t day_count_of(int year, unsigned month, unsigned day)
{
    // Adds unix_epoch_days to move the count to the day-0 base the header states.
    return static_cast<int32_t>(days_from_civil(year, month, day) + unix_epoch_days);
}

FilterDialogState initial_filter_dialog()
{
    FilterDialogState s;
    s.from_date = day_count_of(2007, 6, 26);
    // Both boxes start on the same day, which Set turns into a range covering that one day.
    s.to_date = s.from_date;
    return s;
}

CustomFilter filter_from_dialog(const FilterDialogState& dialog)
{
    CustomFilter f;
    f.name_on = dialog.name_checked;
    f.date_on = dialog.date_checked;
    f.size_on = dialog.size_checked;
    f.name_text = dialog.name_text;
    f.date_kind = static_cast<uint8_t>(dialog.date_item);
    f.date_from = std::trunc(dialog.from_date);
    // Adding 0.99999999 of a day is about 86,399.999 seconds, so times up to a fraction of a
    // millisecond before the To day's midnight still pass the exclusive upper bound.
    f.date_to = std::trunc(dialog.to_date) + 0.99999999;
    f.size_kind = static_cast<uint8_t>(dialog.size_item);
    // Converted to bytes in 64 bits, so 500 KB gives 512,000, and a negative entry stays negative.
    f.size_limit = int64_t{dialog.size_value} * 1024;
    f.hide_overwritten = dialog.overwritten_checked;
    f.hide_temporary = dialog.temporary_checked;
    return f;
}

std::string apply_filter_dialog(AppState& app, const FilterDialogState& dialog)
{
    // Stored first, because refresh_view reads app.custom_filter.
    app.custom_filter = filter_from_dialog(dialog);
    refresh_view(app);
    return filter_panel_text(app.custom_filter, app.lang_base);
}

} // namespace fw
