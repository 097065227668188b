/*
 * Routes each scan, recovery, wipe and free-byte count to the FileSystemEngine that engine_for
 * picks from the drive's or file's file-system kind, and falls back to a neutral value (0,
 * not_handled or -1) when none is found. Recovery targets are built from cleaned name pieces:
 * safe_name_piece cleans one name, record_folder_pieces splits the record's backslash path, and
 * compose_target joins them under the target folder with '/'. undelete_file reuses the run's
 * cached target folder when its path matches, and otherwise opens one just for that call. The file
 * also holds the size and UTF-16 text helpers and two raw readers for administrator tools.
 */
#include "engine/file_operations.h"

#include <clocale>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/file_system_engine.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "engine/target_folder.h"
#include "engine/volume_open.h"
#include "volume/volume_reader.h"

namespace fw {

int32_t scan_drive(EngineRun& run, Host& host)
{
    // A negative or past-the-end index means no drive is selected, and it gives the same 0 as an
    // unhandled file system.
    if (run.current_drive < 0 || run.current_drive >= static_cast<int32_t>(run.found.drives.size()))
        return 0;
    const FileSystemEngine* engine = engine_for(run.found.drives[run.current_drive].fs_name.kind());
    return engine ? engine->scan(run, host) : 0;
}

std::string safe_name_piece(std::string_view piece)
{
    std::string s;
    s.reserve(piece.size());
    // Only '/' and NUL are replaced, byte by byte, so multi-byte UTF-8 sequences and backslashes
    // pass through unchanged.
    for (char c : piece)
        s += (c == '/' || c == '\0') ? '_' : c;
    if (s.empty() || s == ".")
        s = "_";
    else if (s == "..")
        s = "__";
    // Linux takes at most 255 bytes a name; never cut inside a UTF-8 sequence.
    if (s.size() > 255) {
        size_t cut = 255;
        // Bytes of the form 10xxxxxx continue a sequence, so the loop steps back until s[cut]
        // starts a character. Example: a 3-byte character in bytes 254..256 stops the loop at cut
        // 254, and 254 bytes remain.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut;
        s.resize(cut);
    }
    return s;
}

std::vector<std::string> record_folder_pieces(const FoundFile& file)
{
    std::vector<std::string> pieces;
    std::string_view rel(file.path);
    // Three bytes or fewer can only be the drive root itself, so it has no folders.
    if (rel.size() <= 3)
        return pieces;
    rel.remove_prefix(3);   // "C:\"
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('\\', start);
        if (end == std::string_view::npos)
            end = rel.size();
        // Empty pieces from doubled or trailing backslashes are skipped: "C:\a\\b\" gives a and b.
        if (end > start)
            pieces.push_back(safe_name_piece(rel.substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

std::filesystem::path compose_target(const std::filesystem::path& target_folder, const FoundFile& file,
                                     bool keep_folder)
{
    // The path is built as a plain string with '/' between pieces, adding one only when the folder
    // does not already end in it. Example: "/out/" with pieces a and b and the name x.txt gives
    // "/out/a/b/x.txt".
    std::string target = target_folder.native();
    auto add = [&target](const std::string& piece) {
        if (!target.empty() && target.back() != '/')
            target += '/';
        target += piece;
    };
    if (keep_folder)
        for (const std::string& piece : record_folder_pieces(file))
            add(piece);
    add(safe_name_piece(file.name));
    return target;
}

FileOutcome recover_into_path(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target,
                              RecoveryEngine engine)
{
    TargetFile out;
    if (!out.create(target)) {
        // errno is read straight after the failed create, so the reported reason belongs to that
        // create.
        host.report({Message::error, 0, target.native(), std::strerror(errno)});
        return FileOutcome::failed;
    }
    FileOutcome outcome = engine(run, host, file, out);
    // On any outcome but ok, the target goes to remove_if_empty.
    if (outcome != FileOutcome::ok)
        remove_if_empty(target);
    return outcome;
}

int32_t undelete_file(EngineRun& run, Host& host, const FoundFile& file, bool keep_folder,
                      const std::filesystem::path& target_folder, UndeleteResult* result)
{
    UndeleteResult r;
    // A run opens its target folder once; a single file opens it for itself.
    std::unique_ptr<TargetFolder> own;
    TargetFolder* folder = nullptr;
    // The cached folder is used only when its path equals target_folder exactly; otherwise `own`
    // holds a folder opened for this call that is released on return.
    if (run.cache && run.cache->target && run.cache->target->path() == target_folder) {
        folder = run.cache->target.get();
    } else {
        own = TargetFolder::open(target_folder);
        if (!own) {
            r.write_error = errno;
            host.report({Message::error, 0, target_folder.native(), std::strerror(r.write_error)});
            r.outcome = FileOutcome::failed;
            if (result)
                *result = std::move(r);
            // Failure is returned through result, not through the return value, which stays 1.
            return 1;
        }
        folder = own.get();
    }
    TargetFile out;
    // create_file picks the name used, and out.shown() gives that name even when the create fails.
    if (!folder->create_file(file, keep_folder, out)) {
        r.write_error = errno;
        host.report({Message::error, 0, out.shown(), std::strerror(r.write_error)});
        r.outcome = FileOutcome::failed;
        r.target = out.shown();
    } else {
        // With no engine for the file system, the outcome stays not_handled, so the new file is
        // set aside below.
        if (const FileSystemEngine* engine = engine_for(file.fs_name.kind()))
            r.outcome = engine->recover(run, host, file, out);
        out.finish();   // the engines have closed it already; this only makes sure
        r.write_error = out.write_error();
        r.target = out.shown();
        if (r.outcome != FileOutcome::ok) {
            // A file that was not written whole must not pass for a good copy.
            std::string kept = folder->set_aside();
            if (!kept.empty())
                host.report({Message::file_error, 0, out.shown(), "not written whole; the bytes read are kept in " + kept});
            r.target = kept;
        }
    }
    if (result)
        *result = std::move(r);
    return 1;
}

int32_t wipe_file(EngineRun& run, Host& host, const FoundFile& file, FileOutcome* result)
{
    // A file system without an engine reports not_handled.
    FileOutcome o = FileOutcome::not_handled;
    if (const FileSystemEngine* engine = engine_for(file.fs_name.kind()))
        o = engine->wipe(run, host, file);
    if (result)
        *result = o;
    return 1;
}

std::string size_text(int64_t size, char decimal_separator)
{
    char buf[64];
    // There are three ranges: from 1,000,000 up, decimal megabytes with two places; below 1024,
    // bytes; in between, rounded units of 1024. Examples: 1,500,000 gives "1.50 Mb", 1000 gives
    // "1000 b", and 999,999 gives "977 Kb".
    if (size >= 1000000) {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(size) / 1000000.0);
        std::string s(buf);
        char locale_point = '.';
        // snprintf writes the C locale's decimal point, so both that character and '.' are swapped
        // for the wanted one. Example: ',' turns "1.50" into "1,50".
        if (const std::lconv* lc = std::localeconv(); lc && lc->decimal_point && lc->decimal_point[0])
            locale_point = lc->decimal_point[0];
        char want = decimal_separator ? decimal_separator : locale_point;
        for (char& c : s)
            if (c == locale_point || c == '.')
                c = want;
        return s + " Mb";
    }
    if (size < 1024)
        return std::to_string(size) + " b";
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(size) / 1024.0);
    return std::string(buf) + " Kb";
}

// The code page argument is unnamed and unused; the output is always UTF-8.
std::string wide_to_ansi(std::u16string_view text, uint16_t)
{
    std::string out;
    out.reserve(text.size());
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Anything after the first NUL is dropped.
        if (c == 0)
            break;
        // A high surrogate followed by a low one makes one code point. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFF) {
            out += '?';
        } else {
            put(c);
        }
    }
    return out;
}

bool read_mft_record(const FoundSet& found, Host& host, const FoundFile& file, uint8_t (&destination)[1024])
{
    // Only NTFS files with a positive entry_cluster have a record place to read.
    if (file.fs_name.kind() != FileSystemKind::ntfs || file.entry_cluster <= 0)
        return false;
    const DriveInfo* d = drive_of(found, file);
    if (!d)
        return false;
    auto opened = ntfs::open_ntfs_reader(host, file.drive_letter, d->source, 64);
    if (!opened)
        return false;
    // The record's exact byte place: a record need not start on a sector
    // boundary when sectors are larger than 1024 bytes.
    int64_t offset = file.entry_cluster * opened->geometry.cluster_bytes + file.entry_offset;
    // Only a full 1024-byte read counts. Example: entry_cluster 4, 4096-byte clusters and
    // entry_offset 1024 read from byte 17408.
    return opened->reader->read_bytes(1024, destination, offset) == 1024;
}

bool read_first_sector(Host& host, const DriveInfo& drive, uint8_t (&destination)[512])
{
    host.process_events();
    auto reader = open_reader(host, std::string(1, drive.letter), drive.source, 64);
    if (!reader)
        return false;
    // Straight from the device: a volume whose sector 0 gives no cluster
    // size has no bound for the window, but its first sector is still wanted.
    if (reader->data()[13] == 0)
        report_zero_cluster(host);
    // Sector 0 is read explicitly, and anything short of 512 bytes fails before the buffer is
    // copied.
    if (reader->read_sectors(1, 0) < 512)
        return false;
    std::memcpy(destination, reader->data(), 512);
    return true;
}

int64_t count_free_bytes(Host& host, const DriveInfo& drive)
{
    // The result is -1 when the file system has no engine, as when the engine cannot count.
    const FileSystemEngine* engine = engine_for(drive.fs_name.kind());
    return engine ? engine->free_bytes(host, drive) : -1;
}

} // namespace fw
