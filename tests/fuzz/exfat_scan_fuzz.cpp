// libFuzzer target for the exFAT engine: the input is the whole volume image.
// A scan, then the recovery of every found file as a run does, the wipe of
// the first few, and the free space. Nothing may crash, hang, or write
// outside the target folder. Entry sets guard themselves with a checksum the
// fuzzer seldom gets right: when the lowest bit of the input's last byte is
// set, every set in the image gets its checksum made right first.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/exfat/exfat_engine.h"
#include "engine/exfat/exfat_layout.h"
#include "fuzz_support.h"

namespace {

void mend_checksums(std::vector<uint8_t>& v)
{
    for (size_t at = 512; at + 64 <= v.size(); at += 32) {
        if ((v[at] & 0x7F) != 0x05)
            continue;
        const size_t count = 1 + static_cast<size_t>(v[at + 1]);
        if (at + count * 32 > v.size())
            continue;
        std::vector<uint8_t> set(v.begin() + static_cast<std::ptrdiff_t>(at),
                                 v.begin() + static_cast<std::ptrdiff_t>(at + count * 32));
        // The sum is over the set as it was while in use.
        if ((set[0] & 0x80) == 0)
            for (size_t i = 0; i < count; ++i)
                set[i * 32] |= 0x80;
        const uint16_t sum = fw::exfat_set_checksum(set.data(), count);
        v[at + 2] = static_cast<uint8_t>(sum & 0xFF);
        v[at + 3] = static_cast<uint8_t>(sum >> 8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 512 || size > (size_t{4} << 20))
        return 0;
    std::vector<uint8_t> image(data, data + size);
    if (data[size - 1] & 1)
        mend_checksums(image);
    const std::string path = fuzz_support::volume_file(image.data(), image.size());
    if (path.empty())
        return 0;
    fuzz_support::State app;
    fuzz_support::QuietHost host;
    fuzz_support::one_drive(app, path, "exFAT", static_cast<int64_t>(size));
    if (fw::scan_exfat(app, host) == 0)
        return 0;
    fuzz_support::recover_all(app, host, static_cast<int64_t>(size));
    for (int32_t i = 0; i < app.found.found_count && i < 3; ++i)
        fw::wipe_exfat_file(app, host, app.found.files[i]);
    fw::exfat_free_bytes(host, app.found.drives[0]);
    return 0;
}
