// libFuzzer target for the carving pass: the input is a whole source without
// a file system the engines read, so all of it is carved. Every format's
// signature test and end rule runs where the input puts one, the folders of
// an earlier FAT file system are looked for and read with their table, the
// entry sets of an earlier exFAT and the MFT records of an earlier NTFS are
// looked for and their old layout worked out, and every carved file is then
// recovered (and its wipe refused) as a run does.
#include <cstdint>
#include <string>

#include "engine/carve/carve_scan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 512 || size > (size_t{4} << 20))
        return 0;
    const std::string path = fuzz_support::volume_file(data, size);
    if (path.empty())
        return 0;
    fuzz_support::State app;
    fuzz_support::QuietHost host;
    fuzz_support::one_drive(app, path, "", static_cast<int64_t>(size));
    app.run.carve = true;
    if (fw::carve_drive(app, host, fw::whole_source_space(app.found.drives[0])) <= 0)
        return 0;
    fuzz_support::recover_all(app, host, static_cast<int64_t>(size));
    for (int32_t i = 0; i < app.found.found_count && i < 3; ++i)
        fw::wipe_carved_file(app, host, app.found.files[i]);
    return 0;
}
