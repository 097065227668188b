// list: the deleted files found, filtered and sorted, as JSON, CSV or the
// window's list as a table.
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/output.h"
#include "engine/datetime.h"
#include "model/file_list.h"

namespace fw::cli {

int cmd_list(Session& s, const Options& o)
{
    AppState& app = s.app;
    int rc = open_sources(s, o.sources, false);
    if (rc != exit_ok)
        return rc;
    // A drive that cannot be scanned still gets its (empty) listing; the
    // exit code tells.
    rc = scan_all(s);
    // Sorted first: sorting rebuilds the view from the model's filter, which
    // holds one bound of a size range only.
    if (!o.sort.empty())
        apply_sort(app, o.sort);
    apply_filters(app, o.filter);
    if (o.json) {
        nlohmann::json drives = nlohmann::json::array();
        for (const auto& d : app.found.drives)
            drives.push_back(drive_json(d));
        std::string out = "{\n  \"drives\": " + drives.dump() + ",\n  \"files\": [";
        bool first = true;
        FileJsonWriter writer(app);
        for (int32_t i : app.visible_rows) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            writer.append(out, app.found.files[i]);
            // Written out in pieces small enough to stay in the cache.
            if (out.size() > (1 << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        out += first ? "]\n}\n" : "\n  ]\n}\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    } else if (o.csv) {
        std::cout << "id,drive,record_no,name,path,size,grade,status,created,modified\r\n";
        for (int32_t i : app.visible_rows) {
            const FoundFile& f = app.found.files[i];
            std::cout << csv_field(file_id(f)) << ',' << f.drive_letter << ',' << (f.record_no & ~carved_record_flag) << ','
                      << csv_field(f.name) << ',' << csv_field(f.path) << ',' << f.size << ','
                      << static_cast<int>(f.grade) << ',' << csv_field(grade_text(f.grade, app.lang_base)) << ','
                      << iso_date_time(f.created) << ',' << iso_date_time(f.modified) << "\r\n";
        }
    } else {
        std::vector<std::vector<std::string>> rows = {{"ID"}};
        for (int c = 0; c < 6; ++c)
            rows[0].push_back(lang_text(app.lang_base, 27 + c));
        // The texts of the window's list rows, so the table reads as the list does.
        for (int32_t row = 0; row < static_cast<int32_t>(app.visible_rows.size()); ++row) {
            ListRow lr = list_row(app, row);
            std::vector<std::string> r = {file_id(app.found.files[lr.record])};
            r.insert(r.end(), lr.cells.begin(), lr.cells.begin() + 6);
            rows.push_back(std::move(r));
        }
        std::cout << aligned_table(rows);
    }
    return rc;
}

} // namespace fw::cli
