// libFuzzer target for FAT recovery: a scan of an in-memory volume (made
// from the input as fat_template.h says), then every file it finds recovered
// as a recovery run would, into a folder on a tmpfs that is emptied after
// each input. A file larger than the volume, or one outside the folder,
// aborts.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/fat/fat_engine.h"
#include "fat_template.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::State app;
    fuzz_support::QuietHost host;
    const int64_t bytes = fuzz_fat::scan_input(data, size, app, host);
    if (bytes == 0)
        return 0;
    fuzz_support::recover_all(app, host, bytes);
    return 0;
}
