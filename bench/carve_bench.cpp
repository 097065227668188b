// The JPEG end rule's speed over whole photos: every scan Huffman-decoded.
// The pictures are made by ImageMagick's convert (plasma noise, 12
// megapixels, about as dense as a camera's photo) into a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/carve/carve_formats.h"

namespace {

std::vector<uint8_t> make_jpeg(const std::string& options, const std::string& name)
{
    const std::string path = "/tmp/fennowick_carve_bench_" + name + ".jpg";
    std::ifstream existing(path, std::ios::binary);
    if (!existing) {
        const std::string cmd = "convert -seed 3 -size 4000x3000 plasma: -quality 92 " + options + " " + path +
                                " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return {};
        existing.open(path, std::ios::binary);
    }
    return {std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>()};
}

void carve_jpeg(benchmark::State& state, const std::string& options, const std::string& name)
{
    const auto file = make_jpeg(options, name);
    if (file.empty()) {
        state.SkipWithError("ImageMagick's convert is needed to make the pictures");
        return;
    }
    for (auto _ : state) {
        fw::carve::MemoryBytes bytes(file);
        const auto r = fw::carve::jpeg_format.carve(bytes);
        if (!r || r->state != fw::carve::CarveState::whole || r->length != file.size()) {
            state.SkipWithError("the picture did not carve whole");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

} // namespace

BENCHMARK_CAPTURE(carve_jpeg, baseline, "", "baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(carve_jpeg, progressive, "-interlace JPEG", "progressive")->Unit(benchmark::kMillisecond);
