// read-mft and read-sector: raw structures saved to a file for a closer
// look with other tools.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cli/commands.h"
#include "cli/output.h"
#include "operations/file_operations.h"

namespace fw::cli {

namespace {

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

} // namespace

int cmd_read_mft(Session& s, const Options& o)
{
    AppState& app = s.app;
    CliHost& host = s.host;
    if (int rc = open_and_scan(s, o.sources); rc != exit_ok)
        return rc;
    std::vector<int32_t> idx = records_by_id(app, {o.id});
    const FoundFile& f = app.found.files[idx[0]];
    if (f.fs_name.kind() != FileSystemKind::ntfs)
        throw UsageError(o.id + " is not on an NTFS volume; only NTFS files have an MFT record");
    uint8_t rec[1024] = {};
    if (!read_mft_record(app.found, host, f, rec)) {
        std::fprintf(stderr, "fennowick-cli: the MFT record of %s could not be read; nothing written\n", o.id.c_str());
        return exit_some_failed;
    }
    return write_raw(o.out, rec, sizeof rec) ? exit_ok : exit_some_failed;
}

int cmd_read_sector(Session& s, const Options& o)
{
    AppState& app = s.app;
    CliHost& host = s.host;
    // The first sector is worth saving most when no file system is found in
    // it.
    int rc = open_sources(s, o.sources, false, false);
    if (rc != exit_ok)
        return rc;
    const DriveInfo* d = nullptr;
    for (const auto& x : app.found.drives)
        if (std::string(1, x.letter) == o.drive)
            d = &x;
    if (!d)
        throw UsageError("no drive " + o.drive + " in the named sources (see 'drives')");
    uint8_t sec[512] = {};
    if (!read_first_sector(host, *d, sec)) {
        std::fprintf(stderr, "fennowick-cli: the first sector of drive %s could not be read; nothing written\n",
                     o.drive.c_str());
        return exit_unreadable;
    }
    return write_raw(o.out, sec, sizeof sec) ? exit_ok : exit_some_failed;
}

} // namespace fw::cli
