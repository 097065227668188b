// libFuzzer target for the BMP end rule: the input is the candidate's bytes.
#include "carve_fuzz.h"
#include "engine/carve/carve_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    carve_fuzz::run(fw::carve::bmp_format, data, size);
    return 0;
}
