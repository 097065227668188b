// libFuzzer target for the MP4 family's end rule: the input is the bytes from a
// candidate's first byte to the end of its area.
#include "carve_fuzz.h"
#include "engine/carve/carve_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t{4} << 20))
        return 0;
    carve_fuzz::run(fw::carve::mp4_format, data, size);
    return 0;
}
