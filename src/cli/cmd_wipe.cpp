// wipe: scan, then overwrite the on-disk entries of the chosen deleted
// files, after asking on a terminal unless --yes is given.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/output.h"
#include "operations/commands.h"

namespace fw::cli {

namespace {

// "About to wipe 3 files on drive c (/img/a.img), drive d (/img/b.img)."
std::string about_to_wipe(const AppState& app, const std::vector<int32_t>& chosen)
{
    std::vector<char> letters;
    for (int32_t i : chosen)
        if (std::find(letters.begin(), letters.end(), app.found.files[i].drive_letter) == letters.end())
            letters.push_back(app.found.files[i].drive_letter);
    std::sort(letters.begin(), letters.end());
    std::string drives;
    for (char letter : letters)
        for (const auto& d : app.found.drives)
            if (d.letter == letter)
                drives += (drives.empty() ? "" : ", ") +
                          filled(app.lang_base, text_drive_of, {std::string(1, letter), terminal_text(d.description)});
    return filled(app.lang_base, chosen.size() == 1 ? text_about_to_wipe_one : text_about_to_wipe_many,
                  {std::to_string(chosen.size()), drives});
}

bool confirm_on_terminal(const AppState& app, const std::string& what)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    std::fprintf(stderr, "%s\n%s [yes/no] ", what.c_str(), lang_text(app.lang_base, 57).c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    for (char& c : answer)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "yes" || answer == "y";
}

} // namespace

int cmd_wipe(Session& s, const Options& o)
{
    AppState& app = s.app;
    CliHost& host = s.host;
    if (o.all && !o.ids.empty())
        throw UsageError("wipe takes --all or --id, not both");
    if (o.ids.empty() && !o.all && !o.filter.any())
        throw UsageError("wipe needs --id, --all or a filter to choose the files");
    if (!o.yes && !::isatty(STDIN_FILENO))
        throw UsageError("wipe destroys data: give --yes, or run it on a terminal to be asked");
    if (int rc = open_and_scan(s, o.sources); rc != exit_ok)
        return rc;
    apply_filters(app, o.filter);
    std::vector<int32_t> chosen = o.ids.empty() ? app.visible_rows : records_by_id(app, o.ids);
    if (chosen.empty()) {
        std::cout << lang_text(app.lang_base, text_nothing_to_wipe) << "\n";
        return exit_ok;
    }
    if (!o.yes && !confirm_on_terminal(app, about_to_wipe(app, chosen))) {
        std::fprintf(stderr, "fennowick-cli: %s\n", lang_text(app.lang_base, text_wipe_cancelled).c_str());
        return exit_cancelled;
    }
    check_records(app, chosen);
    host.per_file_to_stdout = true;
    host.activity = "Wiping";
    WipeRun run = wipe_checked(app, host, host.stop_token());
    host.clear_progress();
    int ok = 0, failed = 0;
    for (const auto& fr : run.files)
        (fr.outcome == FileOutcome::ok ? ok : failed)++;
    std::string line =
        filled(app.lang_base, ok == 1 ? text_wiped_one : text_wiped_many, {std::to_string(ok), std::to_string(failed)});
    if (run.interrupted)
        line += lang_text(app.lang_base, text_interrupted);
    std::cout << line << "\n";
    if (run.interrupted || interrupted())
        return exit_stopped;
    return failed > 0 || run.nothing_to_do ? exit_some_failed : exit_ok;
}

} // namespace fw::cli
