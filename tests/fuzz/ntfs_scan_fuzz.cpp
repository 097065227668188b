// The NTFS scan, recovery and wipe over an in-memory volume: the input is
// the whole volume image. Nothing may crash, hang or allocate more than the
// volume's size can justify. The lowest bit of the input's last byte asks
// for a deep search, which also reads the volume's index blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/ntfs/ntfs_engine.h"
#include "../support/engine_state.h"

namespace {

class QuietHost : public fw::Host {
public:
    void report(const fw::Event&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("ntfs-volume", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    fw::test::EngineState app;
    QuietHost host;
    fw::DriveInfo d;
    d.letter = 'c';
    d.fs_name = "NTFS";
    d.source.path = "/proc/self/fd/" + std::to_string(fd);
    app.found.drives.push_back(d);
    app.run.current_drive = 0;
    app.run.deep_search = size > 0 && (data[size - 1] & 1);
    fw::scan_ntfs(app, host);

    static const std::string target = "/tmp/ntfs-fuzz-out-" + std::to_string(getpid());
    int recovered = 0;
    for (auto& f : app.found.files) {
        if (recovered == 4)
            break;
        ++recovered;
        app.run.work_total = f.size > 0 ? f.size : 1;
        unlink(target.c_str());   // a recovery never replaces a file
        fw::recover_ntfs_file(app, host, f, target);
        fw::wipe_ntfs_file(app, host, f);
    }
    unlink(target.c_str());
    fw::ntfs_free_bytes(host, d);
    close(fd);
    return 0;
}
