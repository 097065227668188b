// libFuzzer target for the FAT engine: a scan of an in-memory volume, then the
// recovery and the wipe of the first files it finds. The input describes the
// volume as fat_template.h says.
#include <cstdint>
#include <string>
#include <unistd.h>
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
    const std::string out = "/tmp/fat-fuzz-out-" + std::to_string(::getpid());
    for (int32_t i = 0; i < app.found_count && i < 3; ++i) {
        ::unlink(out.c_str());   // a recovery never replaces a file
        fw::recover_fat_file(app, host, app.FoundFiles[i], out);
        fw::wipe_fat_file(app, host, app.FoundFiles[i]);
    }
    ::unlink(out.c_str());
    fw::fat_free_bytes(host, app.Drives[0]);
    return 0;
}
