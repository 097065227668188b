// fennowick-cli: the same scan, filter, sort, recovery and wipe as the
// window, for scripts, servers and machines without a display.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_host.h"
#include "cli/filters.h"
#include "cli/output.h"
#include "engine/commands.h"
#include "engine/datetime.h"
#include "engine/undelete_unit.h"
#include "model/file_list.h"
#include "model/lang_text.h"
#include "volume/drive_table.h"
#include "volume/mounts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace fw::cli {

enum Exit : int {
    exit_ok = 0,
    exit_some_failed = 1,
    exit_usage = 2,
    exit_unreadable = 3,
    exit_stopped = 4,
    exit_target = 5,
    exit_cancelled = 6,
};

namespace {

const char* exit_codes_help =
    "Exit codes: 0 all done, 1 some files failed, 2 usage error, 3 a source could not be read, 4 stopped (Ctrl+C), "
    "5 the target folder cannot be made or written (nothing recovered), 6 wipe answered no (nothing done).\n"
    "Drive letters follow the order in which the sources are named, from c.";

// Numbers of the command line's own texts in the language tables.
enum CliText : int {
    text_recovered_one = first_cli_text,
    text_recovered_many,
    text_interrupted,
    text_into,
    text_wiped_one,
    text_wiped_many,
    text_nothing_to_recover,
    text_nothing_to_wipe,
    text_about_to_wipe_one,
    text_about_to_wipe_many,
    text_drive_of,
    text_wipe_cancelled,
};

// A text of the language tables with %1, %2, ... filled in.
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

// A total of sizes read from volumes: a size the volume cannot hold must
// not wrap the total round, so it stays at the largest value.
int64_t add_size(int64_t total, int64_t size)
{
    if (size <= 0)
        return total;
    int64_t sum = 0;
    return __builtin_add_overflow(total, size, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file system as the drives listing and the messages name it.
std::string fs_text(const DriveInfo& d)
{
    return d.fs_type.empty() ? "unknown" : d.fs_type;
}

json drive_json(const DriveInfo& d)
{
    return {{"letter", std::string(1, d.letter)}, {"source", valid_utf8(d.source.path)}, {"offset", d.source.offset},
            {"fs_name", d.fs_name},               {"total_bytes", d.total_bytes}, {"free_bytes", d.free_bytes},
            {"cluster_size", d.cluster_size}};
}

// Writes found files as JSON objects straight into a text: a listing of a
// million files must not build a document tree first. What many files share
// is formatted once: the grades' status texts, the path of the folder they
// share, and a date equal to the one before.
class FileJsonWriter {
public:
    explicit FileJsonWriter(const AppState& app)
    {
        for (int g = 0; g < 256; ++g) {
            std::string text;
            append_json_string(text, grade_text(static_cast<int8_t>(g - 128), app.lang_base));
            status_of_[g] = std::move(text);
        }
    }

    void append(std::string& out, const TFoundFile& f)
    {
        char digits[24];
        auto num = [&out, &digits](int64_t v) {
            out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        };
        out += "{\"id\": \"";
        out += f.drive_letter;
        out += ':';
        num(f.record_no);
        out += "\", \"drive\": \"";
        out += f.drive_letter;
        out += "\", \"record_no\": ";
        num(f.record_no);
        out += ", \"name\": ";
        append_json_string(out, f.name);
        out += ", \"path\": ";
        if (!f.path.shares_with(path_)) {
            path_ = f.path;
            path_json_.clear();
            append_json_string(path_json_, f.path);
        }
        out += path_json_;
        out += ", \"size\": ";
        num(f.size);
        out += ", \"grade\": ";
        num(f.grade);
        out += ", \"status\": ";
        out += status_of_[static_cast<uint8_t>(f.grade + 128)];
        out += ", \"created\": ";
        created_.append(out, f.created);
        out += ", \"modified\": ";
        modified_.append(out, f.modified);
        out += ", \"first_cluster\": ";
        num(f.first_cluster);
        out += ", \"parent_key\": ";
        num(f.parent_key);
        out += ", \"entry_cluster\": ";
        num(f.entry_cluster);
        out += ", \"entry_offset\": ";
        num(f.entry_offset);
        out += '}';
    }

private:
    // One date field: the text of the last value written.
    struct DateField {
        double last = 0;
        std::string text = "null";
        void append(std::string& out, double d)
        {
            if (d != last) {
                last = d;
                std::string t = iso_date_time(d);
                text.clear();
                if (t.empty())
                    text = "null";
                else
                    append_json_string(text, t);
            }
            out += text;
        }
    };

    std::string status_of_[256];
    SharedText path_;
    std::string path_json_ = "\"\"";
    DateField created_;
    DateField modified_;
};

std::string sha256_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

// Why a named source that could be opened holds nothing to scan, or ""
// when one of its drives has a FAT or NTFS file system.
std::string nothing_to_scan(const AppState& app, const std::string& source)
{
    const DriveInfo* seen = nullptr;
    for (const auto& d : app.Drives) {
        if (d.source.path != source)
            continue;
        if (!d.fs_name.empty())
            return {};
        seen = seen ? seen : &d;
    }
    if (!seen)
        return {};
    std::string why = "no FAT12, FAT16, FAT32 or NTFS file system found";
    if (seen->total_bytes == 0)
        why += " (the source is empty)";
    else if (!seen->fs_type.empty())
        why += " (it holds " + seen->fs_type + ")";
    return why;
}

// Opens the named sources as the drive table; prints, one line each, why
// a source cannot be read or, when `need_file_system`, holds no volume
// this program reads. Returns exit_ok or exit_unreadable.
int open_sources(AppState& app, CliHost& host, const std::vector<std::string>& sources, bool detect,
                 bool need_file_system = true)
{
    std::vector<SourceError> errors;
    get_drives(app, host, sources, detect, &errors);
    if (need_file_system)
        for (const auto& s : sources)
            if (std::string why = nothing_to_scan(app, s); !why.empty())
                errors.push_back({s, why});
    for (const auto& e : errors)
        std::fprintf(stderr, "fennowick-cli: cannot read %s: %s\n", terminal_text(e.source).c_str(),
                     e.message.c_str());
    if (!errors.empty())
        return exit_unreadable;
    return exit_ok;
}

// Scans every drive of the table. Returns exit_ok, exit_unreadable when no
// drive could be scanned, or exit_stopped.
int scan_all(AppState& app, CliHost& host)
{
    // A partition without a file system this program reads is listed, not
    // scanned.
    for (auto& d : app.Drives)
        d.selected = !d.fs_name.empty();
    host.activity = "Scanning";
    ScanRun run = run_scan(app, host);
    host.clear_progress();
    finish_scan(app);
    if (app.stop_flag || interrupted())
        return exit_stopped;
    for (char letter : run.failed_drives)
        for (const auto& d : app.Drives)
            if (d.letter == letter)
                std::fprintf(stderr, "fennowick-cli: drive %c (%s, file system %s) cannot be scanned\n", letter,
                             terminal_text(d.description).c_str(), fs_text(d).c_str());
    if (!run.any_scanned)
        return exit_unreadable;
    return exit_ok;
}

// Opens the named sources and scans them all; exit_ok or the exit code
// that stops the command.
int open_and_scan(AppState& app, CliHost& host, const std::vector<std::string>& sources)
{
    int rc = open_sources(app, host, sources, false);
    return rc != exit_ok ? rc : scan_all(app, host);
}

// Indices of the records named by --id, in the order given.
std::vector<int32_t> records_by_id(const AppState& app, const std::vector<std::string>& ids)
{
    std::vector<int32_t> out;
    for (const auto& id : ids) {
        bool found = false;
        for (int32_t i = 0; i < app.found_count; ++i) {
            const TFoundFile& f = app.FoundFiles[i];
            if (!f.name.empty() && file_id(f) == id) {
                out.push_back(i);
                found = true;
                break;
            }
        }
        if (!found)
            throw UsageError("no deleted file with id " + terminal_text(id) +
                         " was found (ids look like c:65; see 'list')");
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

// "About to wipe 3 files on drive c (/img/a.img), drive d (/img/b.img)."
std::string about_to_wipe(const AppState& app, const std::vector<int32_t>& chosen)
{
    std::vector<char> letters;
    for (int32_t i : chosen)
        if (std::find(letters.begin(), letters.end(), app.FoundFiles[i].drive_letter) == letters.end())
            letters.push_back(app.FoundFiles[i].drive_letter);
    std::sort(letters.begin(), letters.end());
    std::string drives;
    for (char letter : letters)
        for (const auto& d : app.Drives)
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

// Sets the recovered file's modification time to the found file's. NTFS
// dates are UTC; FAT dates are the local time the entry recorded.
void preserve_time(const fs::path& p, const TFoundFile& f)
{
    double d = f.modified != 0 ? f.modified : f.created;
    if (d == 0)
        return;
    time_t t;
    if (f.fs_name == "NTFS") {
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

void warn_if_target_on_source(const AppState& app, const fs::path& out)
{
    std::error_code ec;
    fs::path real = fs::weakly_canonical(out, ec);
    if (ec)
        return;
    for (const auto& d : app.Drives) {
        MountState m = mount_state(d.source);
        if (!m.mounted)
            continue;
        fs::path mp(m.mount_point);
        auto rel = real.lexically_relative(mp);
        if (!rel.empty() && rel.native().rfind("..", 0) != 0)
            std::fprintf(stderr,
                         "Warning: the target folder %s lies on drive %c (%s), the volume being recovered from; "
                         "writing there may overwrite the deleted data itself.\n",
                         terminal_text(out.string()).c_str(), d.letter, terminal_text(d.description).c_str());
    }
}

struct Options {
    std::vector<std::string> sources;
    bool json = false;
    bool csv = false;
    bool quiet = false;
    std::string lang = "en";
    FilterOptions filter;
    std::string sort;
    // recover, wipe, read tools
    std::string out;
    bool keep_folders = false;
    bool preserve_times = false;
    bool all = false;
    std::vector<std::string> ids;
    bool yes = false;
    std::string id;
    std::string drive = "c";
};

void add_filter_options(CLI::App* cmd, Options& o)
{
    cmd->add_option("--name", o.filter.name, "only files whose name contains TEXT (letter case ignored for A-Z)");
    cmd->add_option("--modified-from", o.filter.modified_from, "modified on or after DATE (YYYY-MM-DD)");
    cmd->add_option("--modified-to", o.filter.modified_to, "modified on or before DATE (YYYY-MM-DD)");
    cmd->add_option("--created-from", o.filter.created_from, "created on or after DATE (YYYY-MM-DD)");
    cmd->add_option("--created-to", o.filter.created_to, "created on or before DATE (YYYY-MM-DD)");
    cmd->add_option("--min-size", o.filter.min_size_kb, "larger than KB kilobytes (with --max-size, a range)");
    cmd->add_option("--max-size", o.filter.max_size_kb, "smaller than KB kilobytes");
    cmd->add_flag("--hide-overwritten", o.filter.hide_overwritten, "hide files whose data is overwritten");
    cmd->add_flag("--hide-temporary", o.filter.hide_temporary, "hide temporary files (~ prefix, .TMP)");
    cmd->add_option("--type", o.filter.type, "only one file-type group, by number or name (see --help-types or the types command)");
    cmd->add_option("--folder", o.filter.folder, "only the files directly in one folder, e.g. 'C:\\Docs\\'");
}

void add_common(CLI::App* cmd, Options& o, bool with_sources = true)
{
    cmd->add_option("--lang", o.lang, "language of the texts (en, de, fr, ...)");
    cmd->add_flag("-q,--quiet", o.quiet, "no log lines on standard error, only errors");
    if (with_sources)
        cmd->add_option("SOURCE", o.sources, "image file or device to read")->required();
}

int cmd_drives(AppState& app, CliHost& host, const Options& o)
{
    int rc = open_sources(app, host, o.sources, o.sources.empty(), false);
    if (o.json) {
        json doc = {{"drives", json::array()}};
        for (const auto& d : app.Drives)
            doc["drives"].push_back(drive_json(d));
        std::cout << doc.dump(2) << "\n";
    } else {
        std::vector<std::vector<std::string>> rows = {
            {"Drive", "Source", "Offset", "File system", "Size", "Free", "Cluster"}};
        for (const auto& d : app.Drives)
            rows.push_back({std::string(1, static_cast<char>(std::toupper(d.letter))) + ":", d.description,
                            std::to_string(d.source.offset),
                            // In brackets: a file system this program does not read.
                            d.fs_name.empty() && !d.fs_type.empty() ? "(" + d.fs_type + ")" : fs_text(d),
                            size_text(d.total_bytes), d.free_bytes < 0 ? "?" : size_text(d.free_bytes),
                            std::to_string(d.cluster_size)});
        std::cout << aligned_table(rows);
    }
    return rc;
}

int cmd_list(AppState& app, CliHost& host, const Options& o)
{
    int rc = open_sources(app, host, o.sources, false);
    if (rc != exit_ok)
        return rc;
    // A drive that cannot be scanned still gets its (empty) listing; the
    // exit code tells.
    rc = scan_all(app, host);
    // Sorted first: sorting rebuilds the view from the model's filter, which
    // holds one bound of a size range only.
    if (!o.sort.empty())
        apply_sort(app, o.sort);
    apply_filters(app, o.filter);
    if (o.json) {
        json drives = json::array();
        for (const auto& d : app.Drives)
            drives.push_back(drive_json(d));
        std::string out = "{\n  \"drives\": " + drives.dump() + ",\n  \"files\": [";
        bool first = true;
        FileJsonWriter writer(app);
        for (int32_t i : app.visible_rows) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            writer.append(out, app.FoundFiles[i]);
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
            const TFoundFile& f = app.FoundFiles[i];
            std::cout << csv_field(file_id(f)) << ',' << f.drive_letter << ',' << f.record_no << ','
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
            std::vector<std::string> r = {file_id(app.FoundFiles[lr.record])};
            r.insert(r.end(), lr.cells.begin(), lr.cells.begin() + 6);
            rows.push_back(std::move(r));
        }
        std::cout << aligned_table(rows);
    }
    return rc;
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

int cmd_recover(AppState& app, CliHost& host, const Options& o)
{
    if (o.all == !o.ids.empty())
        throw UsageError("recover needs exactly one of --all or --id");
    fs::path out(o.out);
    // Checked before the scan, which may take long, as far as can be without
    // writing; then for certain once the folder is made, right before the
    // files are written there.
    if (std::string why = target_problem(out); !why.empty())
        return refuse_target(o.out, why);
    if (int rc = open_and_scan(app, host, o.sources); rc != exit_ok)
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
    for (int32_t i : chosen) {
        app.FoundFiles[i].checked = 1;
        app.checked_total = add_size(app.checked_total, app.FoundFiles[i].size);
    }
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
        const TFoundFile& f = app.FoundFiles[fr.index];
        if (fr.outcome == FileOutcome::ok) {
            ++written;
            bytes = add_size(bytes, f.size);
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
    UndeleteRun run = run_undelete(app, host, out, [keep] { return keep; }, on_file);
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

int cmd_wipe(AppState& app, CliHost& host, const Options& o)
{
    if (o.all && !o.ids.empty())
        throw UsageError("wipe takes --all or --id, not both");
    if (o.ids.empty() && !o.all && !o.filter.any())
        throw UsageError("wipe needs --id, --all or a filter to choose the files");
    if (!o.yes && !::isatty(STDIN_FILENO))
        throw UsageError("wipe destroys data: give --yes, or run it on a terminal to be asked");
    if (int rc = open_and_scan(app, host, o.sources); rc != exit_ok)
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
    for (int32_t i : chosen)
        app.FoundFiles[i].checked = 1;
    host.per_file_to_stdout = true;
    host.activity = "Wiping";
    WipeRun run = run_wipe(app, host);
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

bool write_raw(const std::string& path, const uint8_t* data, size_t n)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    f.close();
    if (!f) {
        std::fprintf(stderr, "fennowick-cli: Cannot create file \"%s\". %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int cmd_read_mft(AppState& app, CliHost& host, const Options& o)
{
    if (int rc = open_and_scan(app, host, o.sources); rc != exit_ok)
        return rc;
    std::vector<int32_t> idx = records_by_id(app, {o.id});
    const TFoundFile& f = app.FoundFiles[idx[0]];
    if (f.fs_name != "NTFS")
        throw UsageError(o.id + " is not on an NTFS volume; only NTFS files have an MFT record");
    uint8_t rec[1024] = {};
    if (!read_mft_record(app, host, f, rec)) {
        std::fprintf(stderr, "fennowick-cli: the MFT record of %s could not be read; nothing written\n", o.id.c_str());
        return exit_some_failed;
    }
    return write_raw(o.out, rec, sizeof rec) ? exit_ok : exit_some_failed;
}

int cmd_read_sector(AppState& app, CliHost& host, const Options& o)
{
    // The first sector is worth saving most when no file system is found in
    // it.
    int rc = open_sources(app, host, o.sources, false, false);
    if (rc != exit_ok)
        return rc;
    const DriveInfo* d = nullptr;
    for (const auto& x : app.Drives)
        if (std::string(1, x.letter) == o.drive)
            d = &x;
    if (!d)
        throw UsageError("no drive " + o.drive + " in the named sources (see 'drives')");
    uint8_t sec[512] = {};
    if (!read_first_sector(app, host, *d, sec)) {
        std::fprintf(stderr, "fennowick-cli: the first sector of drive %s could not be read; nothing written\n",
                     o.drive.c_str());
        return exit_unreadable;
    }
    return write_raw(o.out, sec, sizeof sec) ? exit_ok : exit_some_failed;
}

} // namespace

int run(int argc, char** argv)
{
    CLI::App cli{"fennowick-cli: find, recover and wipe deleted files on FAT12/16/32 and NTFS volumes.\n"
                 "A SOURCE is an image file or a block device (reading a device needs root); a whole-disk "
                 "source with a partition table gives one drive per partition. Drives are lettered from c in the "
                 "order the sources are named, so a file's id (c:65) holds while the sources keep their order.",
                 "fennowick-cli"};
    cli.footer(exit_codes_help);
    cli.require_subcommand(1);
    cli.set_version_flag("--version", version_text());
    // Answered before parsing (below); listed here for the help.
    bool help_types = false;
    cli.add_flag("--help-types", help_types, "list the file-type groups with their numbers, as the types command does");
    Options o;

    auto* drives = cli.add_subcommand("drives", "list the drives: named sources, or the machine's block devices");
    drives->add_flag("--json", o.json, "one JSON document");
    drives->add_option("SOURCE", o.sources, "image file or device");
    drives->add_option("--lang", o.lang, "language of the texts");
    drives->footer(exit_codes_help);

    auto* list = cli.add_subcommand("list", "scan the sources and list their deleted files");
    auto* fmt = list->add_option_group("format");
    fmt->add_flag("--json", o.json, "one JSON document");
    fmt->add_flag("--csv", o.csv, "comma-separated values (RFC 4180)");
    fmt->require_option(0, 1);
    list->add_option("--sort", o.sort, "sort by: none, filename, path, status, size, created, modified (or 0-6)");
    add_filter_options(list, o);
    add_common(list, o);
    list->footer(exit_codes_help);

    auto* recover = cli.add_subcommand("recover", "scan, then write the chosen deleted files into a folder");
    recover->add_option("--out", o.out, "target folder (created if missing)")->required();
    recover->add_flag("--keep-folders", o.keep_folders, "recreate each file's folders under the target (Keep folder structure)");
    recover->add_flag("--preserve-times", o.preserve_times, "give each written file the found file's modification time");
    recover->add_flag("--all", o.all, "every listed file (after filters)");
    recover->add_option("--id", o.ids, "one or more ids from 'list' (e.g. c:65: drive letter, by the order of the "
                                       "sources, and the file's place on its volume)");
    recover->add_flag("--json", o.json, "one JSON document with each file's target and SHA-256");
    add_filter_options(recover, o);
    add_common(recover, o);
    recover->footer(exit_codes_help);

    auto* wipe = cli.add_subcommand("wipe", "overwrite the on-disk entries of chosen deleted files so they cannot be found");
    wipe->add_option("--id", o.ids, "one or more ids from 'list' (name the sources in the same order)");
    wipe->add_flag("--all", o.all, "every listed file (after filters)");
    wipe->add_flag("--yes", o.yes, "do not ask; needed when not on a terminal");
    add_filter_options(wipe, o);
    add_common(wipe, o);
    wipe->footer(exit_codes_help);

    auto* rmft = cli.add_subcommand("read-mft", "save the 1024-byte MFT record of a found NTFS file");
    rmft->add_option("--id", o.id, "id from 'list'")->required();
    rmft->add_option("--out", o.out, "file to write")->required();
    add_common(rmft, o);
    rmft->footer(exit_codes_help);

    auto* rsec = cli.add_subcommand("read-sector", "save the first 512 bytes of a drive");
    rsec->add_option("--out", o.out, "file to write")->required();
    rsec->add_option("--drive", o.drive, "drive letter (default c)");
    add_common(rsec, o);
    rsec->footer(exit_codes_help);

    auto* types = cli.add_subcommand("types", "list the file-type groups with the numbers --type takes");
    types->footer(exit_codes_help);

    // --help-types answers wherever it stands, as --help does.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help-types") {
            std::cout << type_groups_text();
            return exit_ok;
        }
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const auto* sub : cli.get_subcommands({}))
            known = known || sub->get_name() == argv[1];
        if (!known) {
            std::fprintf(stderr,
                         "fennowick-cli: unknown command '%s'; the commands are drives, list, recover, wipe, "
                         "read-mft, read-sector and types\nRun 'fennowick-cli --help' for usage.\n",
                         terminal_text(argv[1]).c_str());
            return exit_usage;
        }
    }
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
        return exit_ok;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << cli.help("", CLI::AppFormatMode::All);
        return exit_ok;
    } catch (const CLI::CallForVersion&) {
        std::cout << version_text() << "\n";
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\nRun 'fennowick-cli --help' for usage.\n", e.what());
        return exit_usage;
    }

    AppState app;
    try {
        set_lang(app, o.lang);
        validate_filters(o.filter);
        if (!o.sort.empty())
            validate_sort(o.sort);
        CliHost host(app);
        host.verbose = !o.quiet;
        install_interrupt_handler();
        if (drives->parsed())
            return cmd_drives(app, host, o);
        if (list->parsed())
            return cmd_list(app, host, o);
        if (recover->parsed())
            return cmd_recover(app, host, o);
        if (wipe->parsed())
            return cmd_wipe(app, host, o);
        if (rmft->parsed())
            return cmd_read_mft(app, host, o);
        if (rsec->parsed())
            return cmd_read_sector(app, host, o);
        if (types->parsed()) {
            std::cout << type_groups_text();
            return exit_ok;
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_usage;
    } catch (const FilterError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_usage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_some_failed;
    }
    return exit_usage;
}

} // namespace fw::cli

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    return fw::cli::run(argc, argv);
}
