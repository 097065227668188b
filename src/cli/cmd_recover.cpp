// recover: scan, then write the chosen deleted files into a target folder,
// with a summary line or a JSON report of every file and its SHA-256.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/hashing.h"
#include "cli/output.h"
#include "engine/checked_math.h"
#include "operations/commands.h"
#include "operations/drive_list.h"
#include "engine/datetime.h"
#include "operations/file_operations.h"
#include "model/file_list.h"
#include "volume/mounts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace fw::cli {

namespace {

// Sets the recovered file's modification time to the found file's. NTFS
// and exFAT dates are UTC; FAT dates are the local time the entry recorded.
void preserve_time(const fs::path& p, const FoundFile& f)
{
    double d = f.modified != 0 ? f.modified : f.created;
    if (d == 0)
        return;
    time_t t;
    if (f.fs_name.kind() != FileSystemKind::fat) {
        t = static_cast<time_t>(days_to_unix(d));
    } else {
        DateTimeParts parts = decode_date_time(d);
        std::tm tm{};
        tm.tm_year = parts.year - 1900;
        tm.tm_mon = parts.month - 1;
        tm.tm_mday = parts.day;
        tm.tm_hour = parts.hour;
        tm.tm_min = parts.minute;
        tm.tm_sec = parts.second;
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
    }
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Warns when the target folder lies on a mounted volume being recovered
// from.
void warn_if_target_on_source(const AppState& app, const fs::path& out)
{
    for (int32_t drive : drives_holding_folder(app.found.drives, out))
        std::fprintf(stderr, "%s\n", terminal_text(target_on_source_warning(app.found.drives, {drive}, out)).c_str());
}

// Makes one file in `dir` and removes it again: whether the recovered
// files can be written there. Empty, or why not.
std::string write_problem(const fs::path& dir)
{
    std::string probe = (dir / ".fennowick-write-check-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Why the target folder cannot take the recovered files, or "" when it
// seems it can. Nothing is written: the folder may lie on a volume still to
// be scanned. A folder that does not exist yet is judged by the nearest
// folder above it; it is only made once there is something to recover.
std::string target_problem(const fs::path& out)
{
    std::error_code ec;
    fs::path p = fs::absolute(out, ec);
    if (ec)
        return ec.message();
    if (fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec)) {
        if (!fs::is_directory(p, ec))
            return "it is not a folder";
        if (::access(p.c_str(), W_OK | X_OK) != 0)
            return std::strerror(errno);
        return {};
    }
    fs::path up = p.parent_path();
    while (!fs::exists(fs::symlink_status(up, ec)) && up.has_relative_path())
        up = up.parent_path();
    if (!fs::is_directory(up, ec))
        return "it cannot be made: " + up.string() + " is not a folder";
    if (::access(up.c_str(), W_OK | X_OK) != 0)
        return "it cannot be made in " + up.string() + ": " + std::strerror(errno);
    return {};
}

int refuse_target(const std::string& out, const std::string& why)
{
    std::fprintf(stderr, "fennowick-cli: cannot write into the target folder %s: %s; nothing was recovered\n",
                 terminal_text(out).c_str(), terminal_text(why).c_str());
    return exit_target;
}

} // namespace

int cmd_recover(Session& s, const Options& o)
{
    AppState& app = s.app;
    CliHost& host = s.host;
    if (o.all == !o.ids.empty())
        throw UsageError("recover needs exactly one of --all or --id");
    fs::path out(o.out);
    // Checked before the scan, which may take long, as far as can be without
    // writing; then for certain once the folder is made, right before the
    // files are written there.
    if (std::string why = target_problem(out); !why.empty())
        return refuse_target(o.out, why);
    if (int rc = open_and_scan(s, o.sources); rc != exit_ok)
        return rc;
    apply_filters(app, o.filter);
    std::vector<int32_t> chosen = o.all ? app.visible_rows : records_by_id(app, o.ids);
    if (chosen.empty()) {
        std::string line = lang_text(app.lang_base, text_nothing_to_recover);
        if (o.json) {
            std::fprintf(stderr, "%s\n", line.c_str());
            json doc = {{"files", json::array()},
                        {"summary", {{"written", 0}, {"bytes", 0}, {"failed", 0}, {"interrupted", false}}}};
            std::cout << doc.dump(2) << "\n";
        } else {
            std::cout << line << "\n";
        }
        return exit_ok;
    }
    check_records(app, chosen);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out))
        return refuse_target(o.out, ec ? ec.message() : "it is not a folder");
    if (std::string why = write_problem(out); !why.empty())
        return refuse_target(o.out, why);
    warn_if_target_on_source(app, out);
    host.per_file_to_stdout = !o.json;
    host.activity = "Recovering";
    bool keep = o.keep_folders;
    int64_t bytes = 0;
    int written = 0, failed = 0;
    json files = json::array();
    // Each file is counted, dated and hashed as soon as it is written, under
    // the name it was written as.
    auto on_file = [&](const FileReport& fr) {
        const FoundFile& f = app.found.files[fr.index];
        if (fr.outcome == FileOutcome::ok) {
            ++written;
            bytes = sat_add(bytes, std::max<int64_t>(f.size, 0));
            if (o.preserve_times)
                preserve_time(fr.target, f);
        } else if (fr.outcome != FileOutcome::interrupted) {
            ++failed;
        }
        if (!o.json)
            return;
        json j = {{"id", file_id(f)},
                  {"name", valid_utf8(f.name)},
                  {"target", valid_utf8(fr.target)},
                  {"size", f.size}};
        j["outcome"] = fr.outcome == FileOutcome::ok            ? "ok"
                       : fr.outcome == FileOutcome::interrupted ? "interrupted"
                       : fr.outcome == FileOutcome::failed      ? "failed"
                                                                : "not handled";
        if (fr.outcome == FileOutcome::ok)
            j["sha256"] = sha256_file(fr.target);
        files.push_back(std::move(j));
    };
    UndeleteRun run = undelete_checked(app, host, host.stop_token(), out, [keep] { return keep; }, on_file);
    host.clear_progress();
    if (o.json) {
        json doc = {{"files", files},
                    {"summary",
                     {{"written", written}, {"bytes", bytes}, {"failed", failed}, {"interrupted", run.interrupted}}}};
        std::cout << doc.dump(2) << "\n";
    } else {
        std::string line = filled(app.lang_base, written == 1 ? text_recovered_one : text_recovered_many,
                                  {std::to_string(written), std::to_string(bytes), size_text(bytes),
                                   std::to_string(failed)});
        if (run.interrupted)
            line += lang_text(app.lang_base, text_interrupted);
        line += filled(app.lang_base, text_into, {terminal_text(out.string())});
        std::cout << line << "\n";
    }
    if (run.interrupted || interrupted())
        return exit_stopped;
    if (run.nothing_to_do)
        return exit_some_failed;
    return failed > 0 ? exit_some_failed : exit_ok;
}

} // namespace fw::cli
