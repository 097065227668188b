// clean: the Clean Disk cleanings of one mounted drive, with progress on a
// terminal and Ctrl+C as Stop.
#include "clean/clean.h"
#include "cli/commands.h"

namespace fw::cli {

int cmd_clean(Session& s, const Options& o)
{
    CliHost& host = s.host;
    clean::CleanChoice choice;
    choice.directory_entries = o.directory_entries;
    choice.cluster_tips = o.cluster_tips;
    choice.free_space = o.free_space;
    host.activity = "Cleaning";
    const clean::CleanRun run = clean::run_clean_path(o.mount_point, choice, host, host.stop_token());
    host.clear_progress();
    if (!choice.any())
        return exit_usage;
    if (!run.started)
        return exit_unreadable;
    if (run.interrupted || interrupted())
        return exit_stopped;
    return run.failed ? exit_some_failed : exit_ok;
}

} // namespace fw::cli
