#include "engine/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "engine/checked_math.h"
#include "engine/target_folder.h"

namespace fw {

namespace {

// Takes a record that loses its check mark out of the checked total. The
// total wraps as the model's does: sizes come from the volume, and a sum of
// two absurd ones must not overflow.
void uncount_checked(AppState& app, const FoundFile& f)
{
    app.checked_total =
        static_cast<int64_t>(static_cast<uint64_t>(app.checked_total) - static_cast<uint64_t>(f.size));
}

} // namespace

ScanRun run_scan(AppState& app, Host& host)
{
    ScanRun run;
    app.stop_flag = false;
    clear_found_files(app);
    host.set_found_count(0);
    host.set_progress(0);
    for (int32_t i = 0; i < static_cast<int32_t>(app.Drives.size()); ++i) {
        app.current_drive = i;
        DriveInfo& d = app.Drives[i];
        clear_folder_cache(d);
        if (!d.selected || app.stop_flag)
            continue;
        host.report({Message::scan_drive_started, d.letter});
        int32_t r = scan_drive(app, host);
        if (r <= 0) {
            host.report(Message::scan_drive_failed);
            run.failed_drives.push_back(d.letter);
            continue;
        }
        run.any_scanned = true;
        if (app.stop_flag) {
            run.interrupted = true;
            host.report(Message::scan_stopped);
        } else {
            host.report({Message::scan_drive_done, d.letter});
        }
    }
    host.set_found_count(app.found_count);
    if (app.found_count > 0)
        host.report(Message::list_building);
    if (!app.Drives.empty())
        host.report({Message::found_total, 0, {}, {}, app.found_count});
    if (!run.any_scanned)
        host.report(Message::no_drive_scanned);
    return run;
}

UndeleteRun run_undelete(AppState& app, Host& host, const std::filesystem::path& target_folder,
                         const std::function<bool()>& keep_folder,
                         const std::function<void(const FileReport&)>& on_file)
{
    UndeleteRun run;
    app.stop_flag = false;
    app.work_list.clear();
    app.work_total = 0;
    for (int32_t i = 0; i < app.found_count; ++i) {
        if (app.FoundFiles[i].checked == 1) {
            // Sizes come from the volume: the total saturates instead of
            // overflowing, and a negative size adds nothing.
            app.work_total = sat_add(app.work_total, std::max<int64_t>(app.FoundFiles[i].size, 0));
            app.work_list.push_back(i);
        }
    }
    app.work_done = 0;
    if (app.work_total <= 0) {
        run.nothing_to_do = true;
        host.report(Message::undelete_nothing);
        return run;
    }
    // The target folder is opened once, before anything is written: a folder
    // that cannot be used is said once, not once for every file.
    auto target = TargetFolder::open(target_folder);
    if (!target) {
        run.target_unusable = true;
        host.report({Message::target_unusable, 0, target_folder.native(), std::strerror(errno)});
        return run;
    }
    host.set_progress_max(100);
    host.set_progress(0);
    host.report(Message::undelete_started);
    // The run's files share the volumes opened for them and the target
    // folder until the run ends.
    app.run_cache = std::make_shared<RunCache>();
    app.run_cache->target = std::move(target);
    struct EndOfRun {
        AppState& app;
        ~EndOfRun() { app.run_cache.reset(); }
    } end_of_run{app};
    for (int32_t idx : app.work_list) {
        if (app.stop_flag)
            break;
        FoundFile& f = app.FoundFiles[idx];
        app.current_drive = f.drive_index;
        UndeleteResult r;
        undelete_file(app, host, f, keep_folder ? keep_folder() : false, target_folder, &r);
        FileReport report{idx, r.outcome, r.target.string()};
        if (on_file)
            on_file(report);
        else
            run.files.push_back(std::move(report));
        f.checked = 0;
        uncount_checked(app, f);
        if (is_out_of_space(r.write_error)) {
            // Every file after this one would fail the same way.
            run.out_of_space = true;
            host.report({Message::target_out_of_space, 0, target_folder.native()});
            break;
        }
    }
    run.interrupted = app.stop_flag;
    host.report(run.interrupted || run.out_of_space ? Message::undelete_stopped : Message::undelete_done);
    host.set_progress(100);
    return run;
}

WipeRun run_wipe(AppState& app, Host& host)
{
    WipeRun run;
    app.stop_flag = false;
    app.work_list.clear();
    app.work_total = 0;
    for (int32_t i = 0; i < app.found_count; ++i) {
        if (app.FoundFiles[i].checked == 1) {
            ++app.work_total;
            app.work_list.push_back(i);
        }
    }
    app.work_done = 0;
    if (app.work_total == 0) {
        run.nothing_to_do = true;
        host.report(Message::wipe_nothing);
        return run;
    }
    host.set_progress_max(app.work_total);
    host.set_progress(0);
    host.report(Message::wipe_started);
    for (int32_t idx : app.work_list) {
        if (app.stop_flag)
            break;
        host.process_events();
        FoundFile& f = app.FoundFiles[idx];
        FileOutcome o = FileOutcome::not_handled;
        wipe_file(app, host, f, &o);
        run.files.push_back({idx, o, {}});
        ++app.work_done;
        host.set_progress(app.work_done);
        if (o == FileOutcome::ok || o == FileOutcome::interrupted) {
            uncount_checked(app, f);
            remove_from_view(app, f);
        }
    }
    host.set_progress(app.work_total);
    run.interrupted = app.stop_flag;
    host.report(run.interrupted ? Message::wipe_stopped : Message::wipe_done);
    return run;
}

} // namespace fw
