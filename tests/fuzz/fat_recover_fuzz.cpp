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
    if (size < 1)
        return 0;
    int bits = 12;
    const std::vector<uint8_t> img = fuzz_fat::image_from_input(data, size, bits);
    const std::string path = fuzz_support::volume_file(img.data(), img.size());
    if (path.empty())
        return 0;

    fw::AppState app = fuzz_support::one_drive(path, bits == 32 ? "FAT32" : "FAT", static_cast<int64_t>(img.size()));
    fuzz_support::QuietHost host;
    if (fw::scan_fat(app, host) <= 0)
        return 0;
    fuzz_support::recover_all(app, host, static_cast<int64_t>(img.size()));
    return 0;
}
