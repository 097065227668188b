// The LZNT1 decoder on any input, into outputs of several sizes.
#include <cstdint>
#include <vector>

#include "engine/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> in(data, size);
    for (size_t out_size : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}}) {
        std::vector<uint8_t> out(out_size, 0);
        fw::Lznt1Result r = fw::lznt1_decompress(in, out);
        if (r.produced > out.size())
            __builtin_trap();
    }
    return 0;
}
