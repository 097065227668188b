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
    fuzz_support::State app;
    fuzz_support::QuietHost host;
    if (fuzz_fat::scan_input(data, size, app, host) == 0)
        return 0;
    const std::string out = "/tmp/fat-fuzz-out-" + std::to_string(::getpid());
    for (int32_t i = 0; i < app.found.found_count && i < 3; ++i) {
        ::unlink(out.c_str());   // a recovery never replaces a file
        fw::recover_fat_file(app, host, app.found.files[i], out);
        fw::wipe_fat_file(app, host, app.found.files[i]);
    }
    ::unlink(out.c_str());
    fw::fat_free_bytes(host, app.found.drives[0]);
    return 0;
}
