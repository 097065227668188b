// What the fuzz targets share: a host that keeps nothing, the volume as an
// in-memory file, and the recovery of every found file into a folder of
// this process under /dev/shm, emptied again after each input.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/checked_math.h"
#include "engine/records.h"
#include "operations/file_operations.h"
#include "operations/preview_read.h"
#include "volume/host.h"
#include "../support/engine_state.h"

namespace fuzz_support {

class QuietHost : public fw::Host {
public:
    void report(const fw::Event&) override {}
};

// The found set of one input and the engine run over it.
using State = fw::test::EngineState;

// Bytes of a volume stored at one offset.
struct StoredRange {
    int64_t offset = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// One in-memory file per process holding the current input's volume: a file
// of volume_bytes in which only the given ranges are written. The rest reads
// as zeros and takes no memory, so a volume of many clusters costs only what
// is stored of it. Its path for a VolumeSource, or empty when it cannot be
// made or written.
inline std::string sparse_volume_file(const StoredRange* ranges, size_t count, int64_t volume_bytes)
{
    static const int fd = ::memfd_create("fuzz-volume", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(volume_bytes)) != 0)
        return {};
    for (size_t r = 0; r < count; ++r) {
        const StoredRange& range = ranges[r];
        size_t done = 0;
        while (done < range.size) {
            ssize_t w = ::pwrite(fd, range.bytes + done, range.size - done, static_cast<off_t>(range.offset + done));
            if (w <= 0)
                return {};
            done += static_cast<size_t>(w);
        }
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// The same for a volume that is all stored: `size` bytes from offset 0.
inline std::string volume_file(const uint8_t* bytes, size_t size)
{
    const StoredRange whole{0, bytes, size};
    return sparse_volume_file(&whole, 1, static_cast<int64_t>(size));
}

// Makes the volume at `path` the one drive, c, of `app`.
inline void one_drive(State& app, const std::string& path, const char* fs_name, int64_t bytes)
{
    fw::DriveInfo d;
    d.letter = 'c';
    d.fs_name = fs_name;
    d.source = fw::VolumeSource{path, 0, 0};
    d.total_bytes = bytes;
    app.found.drives = {d};
    app.run.current_drive = 0;
}

// The folder recoveries go to: made once per process, on a tmpfs, and
// removed when the process exits. It is kept on the heap so that it is
// still there when the exit handler runs.
inline const std::filesystem::path& target_folder()
{
    static const std::filesystem::path* folder = [] {
        char name[] = "/dev/shm/fennowick-fuzz-XXXXXX";
        if (!::mkdtemp(name)) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* made = new std::filesystem::path(name);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(target_folder(), ec);
        });
        return made;
    }();
    return *folder;
}

// Recovers every found file, every second one with its folders, as one
// recovery run does. No file may end up outside the target folder or larger
// than `volume_bytes`, the most its volume could give it; either aborts.
// The folder is emptied afterwards.
inline void recover_all(State& app, fw::Host& host, int64_t volume_bytes)
{
    const std::filesystem::path& folder = target_folder();
    app.run.cache = std::make_shared<fw::RunCache>();
    app.run.work_total = 0;
    app.run.work_done = 0;
    for (int32_t i = 0; i < app.found.found_count; ++i) {
        const fw::FoundFile& f = app.found.files[i];
        app.run.work_total = fw::sat_add(app.run.work_total, std::max<int64_t>(f.size, 0));
    }
    for (int32_t i = 0; i < app.found.found_count; ++i) {
        // The first bytes as the preview reads them: into memory, never
        // past the limit.
        constexpr size_t preview_bytes = 6000;
        const fw::PreviewData preview = fw::read_file_start(app, app.found.files[i], preview_bytes);
        if (preview.bytes.size() > preview_bytes) {
            std::fprintf(stderr, "a preview read %zu bytes, past its limit\n", preview.bytes.size());
            std::abort();
        }
        fw::UndeleteResult r;
        fw::undelete_file(app, host, app.found.files[i], i % 2 == 1, folder, &r);
        std::error_code ec;
        if (r.target.empty() || !std::filesystem::is_regular_file(r.target, ec))
            continue;
        const std::string& t = r.target.native();
        if (t.compare(0, folder.native().size() + 1, folder.native() + "/") != 0 ||
            t.find("/../") != std::string::npos) {
            std::fprintf(stderr, "recovered file outside the target folder: %s\n", t.c_str());
            std::abort();
        }
        const auto written = std::filesystem::file_size(r.target, ec);
        if (!ec && written > static_cast<uintmax_t>(volume_bytes)) {
            std::fprintf(stderr, "recovered file of %ju bytes from a volume of %lld bytes: %s\n", written,
                         static_cast<long long>(volume_bytes), t.c_str());
            std::abort();
        }
    }
    app.run.cache.reset();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace fuzz_support
