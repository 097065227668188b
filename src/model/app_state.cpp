#include "model/app_state.h"

#include "model/file_list.h"

namespace fw {

void reset_view(AppState& app)
{
    app.visible_rows.clear();
    app.checked_total = 0;
    app.shift_anchor = -1;
}

std::vector<int32_t> checked_records(const AppState& app)
{
    std::vector<int32_t> list;
    for (int32_t i = 0; i < app.found.found_count; ++i)
        if (app.found.files[i].checked == 1)
            list.push_back(i);
    return list;
}

ScanRun scan_selected(AppState& app, Host& host, std::stop_token stop)
{
    reset_view(app);
    EngineRun run(app.found, std::move(stop), app.reader_sizes);
    run.deep_search = app.deep_search;
    run.carve = app.carve;
    return run_scan(run, host);
}

void apply_undelete_report(AppState& app, const FileReport& report)
{
    set_checked(app, app.found.files[report.index], 0);
}

void apply_wipe_report(AppState& app, const FileReport& report)
{
    if (report.outcome != FileOutcome::ok && report.outcome != FileOutcome::interrupted)
        return;
    FoundFile& f = app.found.files[report.index];
    set_checked(app, f, 0);
    remove_found_file(app.found, f);
}

UndeleteRun undelete_checked(AppState& app, Host& host, std::stop_token stop,
                             const std::filesystem::path& target_folder, const std::function<bool()>& keep_folder,
                             const std::function<void(const FileReport&)>& on_file)
{
    EngineRun run(app.found, std::move(stop), app.reader_sizes);
    const std::vector<int32_t> work = checked_records(app);
    if (!on_file) {
        UndeleteRun r = run_undelete(run, host, work, target_folder, keep_folder);
        for (const FileReport& report : r.files)
            apply_undelete_report(app, report);
        return r;
    }
    return run_undelete(run, host, work, target_folder, keep_folder, [&](const FileReport& report) {
        apply_undelete_report(app, report);
        on_file(report);
    });
}

WipeRun wipe_checked(AppState& app, Host& host, std::stop_token stop)
{
    EngineRun run(app.found, std::move(stop), app.reader_sizes);
    WipeRun r = run_wipe(run, host, checked_records(app));
    for (const FileReport& report : r.files)
        apply_wipe_report(app, report);
    return r;
}

} // namespace fw
