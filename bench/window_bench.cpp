// The main window over a million found files on the offscreen platform:
// showing the list after a scan, sorting by a header click, and scrolling,
// each with the repaint of the list that follows. The window's thread is
// held for the time each takes, so this is how long the window freezes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QToolBox>
#include <random>

#include "model/file_types.h"
#include "ui/main_window.h"

namespace {

using namespace fw;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "window_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the exit handlers would run it after the toolkit's statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// n records spread over 1000 folders of drive c, with varied names, sizes,
// grades and dates.
void fill(AppState& app, int64_t n)
{
    std::mt19937 rng(7);
    const char* const extensions[] = {".txt", ".doc", ".jpg", ".mp3", ".xyz", ""};
    for (int64_t i = 0; i < n; ++i) {
        FoundFile f;
        f.name = "file" + std::to_string(rng() % 100000) + extensions[rng() % std::size(extensions)];
        f.path = "C:\\folder" + std::to_string(rng() % 1000) + "\\";
        f.parent_key = 5 + rng() % 1000;
        f.size = rng() % 10000000;
        f.grade = static_cast<int8_t>(rng() % 101);
        f.created = 39000 + (rng() % 2000000) / 1000.0;
        f.modified = f.created + (rng() % 1000) / 100.0;
        f.record_no = static_cast<uint64_t>(i);
        append_found_file(app.found, std::move(f));
    }
}

struct Window {
    explicit Window(int64_t n) : w({}, false)
    {
        w.resize(1100, 680);
        w.show();
        fill(w.state(), n);
        list = w.findChild<QTableView*>("file_list");
        navigation = w.findChild<QToolBox*>("navigation_bar");
    }
    // What opening a panel does: all files again, the list told once.
    void show_all() { emit navigation->currentChanged(navigation->currentIndex()); }
    // Draws the list's visible rows as a repaint would (grab paints even
    // where the offscreen platform would skip a repaint).
    void repaint() { benchmark::DoNotOptimize(list->viewport()->grab()); }

    QApplication& app = application();   // before the window
    ui::MainWindow w;
    QTableView* list = nullptr;
    QToolBox* navigation = nullptr;
};

void BM_window_show_all_files(benchmark::State& state)
{
    Window win(state.range(0));
    for (auto _ : state) {
        win.show_all();
        win.repaint();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_window_show_all_files)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_window_header_sort(benchmark::State& state)
{
    Window win(state.range(0));
    win.show_all();
    int column = 0;
    for (auto _ : state) {
        // Filename, Path, Size in turn: each click is a real reorder.
        const int columns[] = {0, 1, 3};
        emit win.list->horizontalHeader()->sectionClicked(columns[column++ % 3]);
        win.repaint();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_window_header_sort)->RangeMultiplier(4)->Range(1 << 16, 1 << 20)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

void BM_window_scroll_page(benchmark::State& state)
{
    Window win(state.range(0));
    win.show_all();
    QScrollBar* bar = win.list->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        bar->setValue((step++ * 997) % (bar->maximum() + 1));
        win.repaint();
    }
}
BENCHMARK(BM_window_scroll_page)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
