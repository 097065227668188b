#include "cli/filters.h"

#include "engine/datetime.h"
#include "engine/undelete_unit.h"
#include "model/lang_text.h"

namespace fw::cli {

void validate_filters(const FilterOptions&) {}
void validate_sort(const std::string&) {}

void finish_scan(AppState& app)
{
    app.visible_rows.clear();
    for (int32_t i = 0; i < app.found_count; ++i)
        if (!app.FoundFiles[i].name.empty())
            app.visible_rows.push_back(i);
}

void apply_filters(AppState& app, const FilterOptions&) { finish_scan(app); }
void apply_sort(AppState&, const std::string&) {}

std::string grade_status(const AppState& app, int8_t g)
{
    int n = g == -1 ? 43 : g == -2 ? 44 : g == -3 ? 45 : g == 0 ? 46 : g >= 1 && g <= 33 ? 47 : g <= 66 && g > 0 ? 48 : g <= 99 && g > 0 ? 49 : g == 100 ? 50 : -1;
    return n < 0 ? std::string() : lang_text(app.lang_base, n);
}

std::string column_text(const AppState& app, const TFoundFile& f, int c)
{
    switch (c) {
    case 0: return f.name;
    case 1: return f.path;
    case 2: return grade_status(app, f.grade);
    case 3: return size_text(f.size);
    case 4: return iso_date_time(f.created);
    default: return iso_date_time(f.modified);
    }
}

std::string version_text() { return "Fennowick 0.1.0.1"; }

} // namespace fw::cli
