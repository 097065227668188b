// Costs of the list model over large scans: rebuilding the visible rows,
// sorting, classifying by file type, and building the Folders tree. Each runs
// over 64 Ki to 1 Mi records so the fitted complexity shows whether the cost
// stays linear (sorting: n log n).
#include <benchmark/benchmark.h>

#include <random>

#include "model/app_state.h"
#include "model/file_list.h"
#include "model/file_types.h"
#include "model/filter_state.h"
#include "model/folder_tree.h"

namespace {

using namespace fw;

const char* const extensions[] = {".txt", ".doc", ".jpg", ".JPEG", ".xyz", "", ".tar.gz", ".exe", ".dll", ".mp3"};

// A scan's worth of records: names with common extensions, 1000 folders,
// sizes, grades and dates spread out, record numbers ascending per drive as
// the engines append them.
AppState make_scan(int64_t n, uint32_t seed = 1)
{
    AppState app;
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < n; ++i) {
        FoundFile f;
        f.name = "file" + std::to_string(rng() % 100000) + extensions[rng() % std::size(extensions)];
        f.path = "C:\\folder" + std::to_string(rng() % 1000) + "\\";
        f.parent_key = 5 + rng() % 1000;
        f.drive_letter = 'c';
        f.size = rng() % 10000000;
        f.grade = static_cast<int8_t>(rng() % 101);
        f.created = 39000 + (rng() % 2000000) / 1000.0;
        f.modified = f.created + (rng() % 1000) / 100.0;
        f.record_no = rng();
        append_found_file(app.found, std::move(f));
    }
    FileTypeTable types;
    classify_found_files(app, types);
    return app;
}

void BM_set_folder_filter_all_with_filter(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    app.custom_filter.name_on = true;
    app.custom_filter.name_text = "file1";
    app.custom_filter.hide_temporary = true;
    app.custom_filter.size_on = true;
    app.custom_filter.size_limit = 1000;
    for (auto _ : state)
        benchmark::DoNotOptimize(set_folder_filter(app, 0, 0, 0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_set_folder_filter_all_with_filter)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_set_folder_filter_all_no_filter(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(set_folder_filter(app, 0, 0, 0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_set_folder_filter_all_no_filter)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_set_folder_filter_folder(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(set_folder_filter(app, 17, 'c', 0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_set_folder_filter_folder)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_set_folder_filter_type(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(set_folder_filter(app, 0, 0, 42));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_set_folder_filter_type)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_classify_found_files(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    FileTypeTable types;
    for (auto _ : state) {
        classify_found_files(app, types);
        benchmark::DoNotOptimize(types[42].file_count);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_classify_found_files)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Every iteration sorts the same unsorted scan; restoring it is not timed.
void BM_sort_files(benchmark::State& state)
{
    const AppState original = make_scan(state.range(0));
    AppState app = original;
    const int kind = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        app.found.files = original.found.files;
        state.ResumeTiming();
        sort_files(app, kind);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_sort_files)
    ->ArgsProduct({{1 << 16, 1 << 18, 1 << 20}, {sort_none, sort_filename, sort_size, sort_created}})
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

// Record numbers of two scanned drives: two ascending runs, the order in
// which a middle pivot splits worst.
void BM_sort_files_two_drives(benchmark::State& state)
{
    AppState original = make_scan(state.range(0));
    for (std::size_t i = 0; i < original.found.files.size(); ++i)
        original.found.files[i].record_no = static_cast<uint32_t>(i % (original.found.files.size() / 2 + 1));
    AppState app = original;
    for (auto _ : state) {
        state.PauseTiming();
        app.found.files = original.found.files;
        state.ResumeTiming();
        sort_files(app, sort_none);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_sort_files_two_drives)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

// Sorting what is already in that order, and sorting again after a sort by
// another key: the orders a user produces by clicking headers in turn.
void BM_sort_files_presorted(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    sort_files(app, sort_size);
    for (auto _ : state) {
        sort_files(app, sort_size);
        sort_files(app, sort_filename);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_sort_files_presorted)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

// Many records of one size (empty files, say): equal keys all the way.
void BM_sort_files_equal_keys(benchmark::State& state)
{
    AppState app = make_scan(state.range(0));
    for (FoundFile& f : app.found.files)
        f.size = 0;
    for (auto _ : state) {
        sort_files(app, sort_size);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_sort_files_equal_keys)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

// A drive's folder cache of n folders, each inside a random earlier one (the
// record numbers of a real volume), sorted and turned into the tree.
void BM_add_drive_folders(benchmark::State& state)
{
    const int64_t n = state.range(0);
    AppState base;
    base.found.drives.emplace_back();
    base.found.drives[0].letter = 'c';
    std::mt19937 rng(5);
    for (int64_t i = 0; i < n; ++i) {
        const int32_t key = static_cast<int32_t>(i + 6);
        const int32_t parent = i == 0 ? 5 : static_cast<int32_t>(5 + rng() % static_cast<uint32_t>(i + 1));
        add_folder(base.found.drives[0], key, "folder" + std::to_string(key), parent, false);
    }
    for (auto _ : state) {
        state.PauseTiming();
        AppState app = base;
        state.ResumeTiming();
        FolderTree tree = new_folder_tree(english_base);
        const int32_t drive = add_drive_node(tree, app, 0);
        add_drive_folders(tree, drive, app, 0);
        sort_folder_tree(tree);
        benchmark::DoNotOptimize(tree.nodes.size());
        state.PauseTiming();
        app = AppState();
        tree = FolderTree();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_add_drive_folders)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

} // namespace
