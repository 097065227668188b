#include "operations/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/checked_math.h"
#include "engine/target_folder.h"

namespace fw {

ScanRun run_scan(EngineRun& run, Host& host)
{
    ScanRun result;
    FoundSet& found = run.found;
    clear_found_files(found);
    host.set_found_count(0);
    host.set_progress(0);
    for (int32_t i = 0; i < static_cast<int32_t>(found.drives.size()); ++i) {
        run.current_drive = i;
        DriveInfo& d = found.drives[i];
        if (!d.selected || run.stopped())
            continue;
        host.report({Message::scan_drive_started, d.letter});
        result.started_drives.push_back(i);
        int32_t r = scan_drive(run, host);
        if (r <= 0) {
            host.report(Message::scan_drive_failed);
            result.failed_drives.push_back(d.letter);
            continue;
        }
        result.any_scanned = true;
        if (run.stopped()) {
            result.interrupted = true;
            host.report(Message::scan_stopped);
        } else {
            host.report({Message::scan_drive_done, d.letter});
        }
    }
    host.set_found_count(found.found_count);
    if (found.found_count > 0)
        host.report(Message::list_building);
    if (!found.drives.empty())
        host.report({Message::found_total, 0, {}, {}, found.found_count});
    if (!result.any_scanned)
        host.report(Message::no_drive_scanned);
    return result;
}

UndeleteRun run_undelete(EngineRun& run, Host& host, const std::vector<int32_t>& work,
                         const std::filesystem::path& target_folder, const std::function<bool()>& keep_folder,
                         const std::function<void(const FileReport&)>& on_file)
{
    UndeleteRun result;
    run.work_total = 0;
    // Sizes come from the volume: the total saturates instead of overflowing,
    // and a negative size adds nothing.
    for (int32_t idx : work)
        run.work_total = sat_add(run.work_total, std::max<int64_t>(run.found.files[idx].size, 0));
    run.work_done = 0;
    if (run.work_total <= 0) {
        result.nothing_to_do = true;
        host.report(Message::undelete_nothing);
        return result;
    }
    // The target folder is opened once, before anything is written: a folder
    // that cannot be used is said once, not once for every file.
    auto target = TargetFolder::open(target_folder);
    if (!target) {
        result.target_unusable = true;
        host.report({Message::target_unusable, 0, target_folder.native(), std::strerror(errno)});
        return result;
    }
    host.set_progress_max(100);
    host.set_progress(0);
    host.report(Message::undelete_started);
    // The run's files share the volumes opened for them and the target
    // folder until the run ends.
    run.cache = std::make_shared<RunCache>();
    run.cache->target = std::move(target);
    struct EndOfRun {
        EngineRun& run;
        ~EndOfRun() { run.cache.reset(); }
    } end_of_run{run};
    for (int32_t idx : work) {
        if (run.stopped())
            break;
        const FoundFile& f = run.found.files[idx];
        run.current_drive = f.drive_index;
        UndeleteResult r;
        undelete_file(run, host, f, keep_folder ? keep_folder() : false, target_folder, &r);
        FileReport report{idx, r.outcome, r.target.string()};
        if (on_file)
            on_file(report);
        else
            result.files.push_back(std::move(report));
        if (is_out_of_space(r.write_error)) {
            // Every file after this one would fail the same way.
            result.out_of_space = true;
            host.report({Message::target_out_of_space, 0, target_folder.native()});
            break;
        }
    }
    result.interrupted = run.stopped();
    host.report(result.interrupted || result.out_of_space ? Message::undelete_stopped : Message::undelete_done);
    host.set_progress(100);
    return result;
}

WipeRun run_wipe(EngineRun& run, Host& host, const std::vector<int32_t>& work)
{
    WipeRun result;
    run.work_total = static_cast<int64_t>(work.size());
    run.work_done = 0;
    if (run.work_total == 0) {
        result.nothing_to_do = true;
        host.report(Message::wipe_nothing);
        return result;
    }
    host.set_progress_max(run.work_total);
    host.set_progress(0);
    host.report(Message::wipe_started);
    for (int32_t idx : work) {
        if (run.stopped())
            break;
        host.process_events();
        const FoundFile& f = run.found.files[idx];
        FileOutcome o = FileOutcome::not_handled;
        wipe_file(run, host, f, &o);
        result.files.push_back({idx, o, {}});
        ++run.work_done;
        host.set_progress(run.work_done);
    }
    host.set_progress(run.work_total);
    result.interrupted = run.stopped();
    host.report(result.interrupted ? Message::wipe_stopped : Message::wipe_done);
    return result;
}

} // namespace fw
