#include "cli/command_support.h"

#include <cstdio>

#include "cli/output.h"
#include "operations/commands.h"
#include "model/file_list.h"
#include "operations/drive_list.h"

namespace fw::cli {

namespace {

// Why a named source that could be opened holds nothing to scan, or ""
// when one of its drives has a FAT, exFAT or NTFS file system.
std::string nothing_to_scan(const AppState& app, const std::string& source)
{
    const DriveInfo* seen = nullptr;
    for (const auto& d : app.found.drives) {
        if (d.source.path != source)
            continue;
        if (!d.fs_name.empty())
            return {};
        seen = seen ? seen : &d;
    }
    if (!seen)
        return {};
    std::string why = "no FAT12, FAT16, FAT32, exFAT or NTFS file system found";
    if (seen->total_bytes == 0)
        why += " (the source is empty)";
    else if (!seen->fs_type.empty())
        why += " (it holds " + seen->fs_type + ")";
    return why;
}

} // namespace

std::string filled(int32_t lang_base, int n, const std::vector<std::string>& args)
{
    std::string t = lang_text(lang_base, n);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
            size_t k = static_cast<size_t>(t[i + 1] - '1');
            if (k < args.size())
                out += args[k];
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string fs_text(const DriveInfo& d)
{
    return d.fs_type.empty() ? "unknown" : d.fs_type;
}

int open_sources(Session& s, const std::vector<std::string>& sources, bool detect, bool need_file_system,
                 std::vector<SourceError>* unreadable_devices)
{
    std::vector<SourceError> errors;
    get_drives(s.app.found, s.host, sources, detect, &errors, unreadable_devices);
    // A carving reads a source whose file system is unknown as a whole.
    if (need_file_system && !s.app.carve)
        for (const auto& src : sources)
            if (std::string why = nothing_to_scan(s.app, src); !why.empty())
                errors.push_back({src, why});
    for (const auto& e : errors)
        std::fprintf(stderr, "fennowick-cli: cannot read %s: %s\n", terminal_text(e.source).c_str(),
                     e.message.c_str());
    if (!errors.empty())
        return exit_unreadable;
    return exit_ok;
}

int scan_all(Session& s)
{
    AppState& app = s.app;
    // A partition without a file system this program reads is listed, not
    // scanned, unless it is to be carved.
    for (auto& d : app.found.drives)
        d.selected = !d.fs_name.empty() || app.carve;
    s.host.activity = "Scanning";
    ScanRun run = scan_selected(app, s.host, s.host.stop_token());
    s.host.clear_progress();
    finish_scan(app, s.file_types);
    if (s.host.stop_requested() || interrupted())
        return exit_stopped;
    for (char letter : run.failed_drives)
        for (const auto& d : app.found.drives)
            if (d.letter == letter)
                std::fprintf(stderr, "fennowick-cli: drive %c (%s, file system %s) cannot be scanned\n", letter,
                             terminal_text(d.description).c_str(), fs_text(d).c_str());
    if (!run.any_scanned)
        return exit_unreadable;
    return exit_ok;
}

int open_and_scan(Session& s, const std::vector<std::string>& sources)
{
    int rc = open_sources(s, sources, false);
    return rc != exit_ok ? rc : scan_all(s);
}

std::vector<int32_t> records_by_id(const AppState& app, const std::vector<std::string>& ids)
{
    std::vector<int32_t> out;
    for (const auto& id : ids) {
        bool found = false;
        for (int32_t i = 0; i < app.found.found_count; ++i) {
            const FoundFile& f = app.found.files[i];
            if (!f.name.empty() && file_id(f) == id) {
                out.push_back(i);
                found = true;
                break;
            }
        }
        if (!found)
            throw UsageError("no deleted file with id " + terminal_text(id) +
                             " was found (ids look like c:65; see 'list'" +
                             (app.deep_search ? "" : "; an id from 'list --deep' needs --deep here too") +
                             (app.carve || id.find(":f") == std::string::npos
                                  ? ""
                                  : "; an id from 'list --carve' needs --carve here too") +
                             ")");
    }
    return out;
}

void set_lang(AppState& app, const std::string& code)
{
    const LanguageInfo* l = language_by_code(code);
    if (!l) {
        std::string codes;
        for (const auto& x : languages())
            codes += (codes.empty() ? "" : ", ") + x.code;
        throw UsageError("unknown language '" + code + "'; one of: " + codes);
    }
    app.lang_base = l->base;
}

void check_records(AppState& app, const std::vector<int32_t>& chosen)
{
    for (int32_t i : chosen)
        set_checked(app, app.found.files[i], 1);
}

} // namespace fw::cli
