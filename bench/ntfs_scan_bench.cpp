// The NTFS engine alone, without the command-line program's output: the
// scan of the image named by NTFS_BENCH_IMAGE (bench/ntfs/run.sh sets it),
// and LZNT1 decoding of whole compression units.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/lznt1.h"
#include "engine/ntfs/ntfs_engine.h"

namespace {

class QuietHost : public fw::Host {
public:
    void report(const fw::Event&) override {}
};

void BM_ScanImage(benchmark::State& state)
{
    const char* image = std::getenv("NTFS_BENCH_IMAGE");
    if (!image) {
        state.SkipWithError("NTFS_BENCH_IMAGE is not set");
        return;
    }
    int64_t found = 0;
    for (auto _ : state) {
        fw::FoundSet app;
        QuietHost host;
        fw::DriveInfo d;
        d.letter = 'c';
        d.fs_name = "NTFS";
        d.source.path = image;
        app.drives.push_back(d);
        fw::EngineRun run(app);
        fw::scan_ntfs(run, host);
        found = app.found_count;
        benchmark::DoNotOptimize(&app.files);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanImage)->Unit(benchmark::kMillisecond);

// A 64 KiB unit of 16 chunks, each a literal and then back-references of
// the longest length the position allows.
std::vector<uint8_t> packed_unit()
{
    std::vector<uint8_t> out;
    for (int chunk = 0; chunk < 16; ++chunk) {
        std::vector<uint8_t> body{0x00, 'a'};
        size_t pos = 1;
        size_t flag_at = 0;
        int bit = 1;
        while (pos < 4096) {
            if (bit == 8) {
                flag_at = body.size();
                body.push_back(0);
                bit = 0;
            }
            unsigned length_bits = 12;
            for (size_t i = pos - 1; i >= 0x10; i >>= 1)
                --length_bits;
            size_t len = std::min<size_t>((size_t{1} << length_bits) + 2, 4096 - pos);
            if (len < 3)
                len = 3;
            uint16_t tag = static_cast<uint16_t>(len - 3);
            body.push_back(static_cast<uint8_t>(tag));
            body.push_back(static_cast<uint8_t>(tag >> 8));
            body[flag_at] = static_cast<uint8_t>(body[flag_at] | (1 << bit));
            ++bit;
            pos += len;
        }
        uint16_t h = static_cast<uint16_t>(0xB000 | (body.size() - 1));
        out.push_back(static_cast<uint8_t>(h));
        out.push_back(static_cast<uint8_t>(h >> 8));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

void BM_Lznt1Unit(benchmark::State& state)
{
    std::vector<uint8_t> in = packed_unit();
    std::vector<uint8_t> out(65536);
    if (fw::Lznt1Result r = fw::lznt1_decompress(in, out); r.damaged || r.produced != out.size()) {
        state.SkipWithError("the benchmark's unit does not decode whole");
        return;
    }
    for (auto _ : state) {
        fw::Lznt1Result r = fw::lznt1_decompress(in, out);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Lznt1Unit);

} // namespace
