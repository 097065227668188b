// libFuzzer target for NTFS recovery: the input is a whole volume image; it
// is scanned, then every file found is recovered as a recovery run would,
// into a folder on a tmpfs that is emptied after each input. A file larger
// than the volume, or one outside the folder, aborts.
#include <cstdint>
#include <string>

#include "engine/ntfs/ntfs_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_support::volume_file(data, size);
    if (path.empty())
        return 0;
    fuzz_support::State app;
    fuzz_support::one_drive(app, path, "NTFS", static_cast<int64_t>(size));
    fuzz_support::QuietHost host;
    if (fw::scan_ntfs(app, host) <= 0)
        return 0;
    fuzz_support::recover_all(app, host, static_cast<int64_t>(size));
    return 0;
}
