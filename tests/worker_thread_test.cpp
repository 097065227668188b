// A scan and a recovery run on a worker thread while the caller's thread
// keeps reading the result it shows, as the window does. The test command
// also runs this suite in a ThreadSanitizer build: a run that wrote to what
// the caller reads, or a host called from two threads at once, is a race
// there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "model/file_list.h"
#include "model/filter_state.h"
#include "operations/commands.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

using namespace fw;
namespace fs = std::filesystem;
using fw::test::TempDir;

namespace {

// Keeps what a run reports, with the thread it came from, and can hold the
// run at its n-th poll until the test lets it go on.
class RecordingHost : public Host {
public:
    void report(const Event& e) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        threads_.insert(std::this_thread::get_id());
    }
    void set_found_count(int64_t count) override { found_count_.store(count); }
    void set_progress(int64_t position) override
    {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }
    void process_events() override
    {
        const int n = ++polls_;
        if (n == hold_at_) {
            held_.store(true);
            held_.notify_all();
            released_.wait(false);
        }
    }

    // The run stops at its n-th poll until release() is called.
    void hold_at(int n) { hold_at_ = n; }
    void wait_until_held() { held_.wait(false); }
    bool held() const { return held_.load(); }
    void release()
    {
        released_.store(true);
        released_.notify_all();
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    int64_t found_count() const { return found_count_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::set<std::thread::id> threads_;
    std::atomic<int64_t> found_count_{-1};
    std::atomic<int> polls_{0};
    int hold_at_ = -1;
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
};

// A FAT32 volume made with mkfs.fat and mtools: a large file first, then
// two small ones, one in a folder; all deleted.
struct Volume {
    TempDir dir;
    fs::path img = dir / "v.img";
    std::string big = fw::test::pattern_bytes(6 << 20, 7);

    Volume()
    {
        fw::test::make_fat_image(img, 32, 40 * 1024, 1);
        const std::string q = fw::test::sh_quote(img.string());
        fw::test::mtools("mmd -i " + q + " '::/Data Folder'");
        fw::test::put_file(img, "::/big file.bin", big);
        fw::test::put_file(img, "::/first note.txt", fw::test::pattern_bytes(3000, 8));
        fw::test::put_file(img, "::/Data Folder/inner file.txt", fw::test::pattern_bytes(5000, 9));
        for (const char* f : {"::/big file.bin", "::/first note.txt", "::/Data Folder/inner file.txt"})
            fw::test::mtools("mdel -i " + q + " " + fw::test::sh_quote(f));
    }
};

std::multiset<std::string> names_of(const FoundSet& found)
{
    std::multiset<std::string> names;
    for (int32_t i = 0; i < found.found_count; ++i)
        names.insert(found.files[i].path.str() + found.files[i].name);
    return names;
}

// What the window does while a run goes on: it draws the rows it shows.
size_t draw_rows(const AppState& app)
{
    size_t bytes = 0;
    for (int32_t row = 0; row < static_cast<int32_t>(app.visible_rows.size()); ++row)
        for (int column = 0; column < 4; ++column)
            bytes += list_cell(app, row, column).size();
    return bytes;
}

class WorkerThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fw::test::have_fat_tools())
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
        static Volume v;
        vol = &v;
        app.found.drives = fw::test::fat_drives(vol->img, "FAT32");
        test::TestHost quiet;
        ASSERT_TRUE(scan_selected(app, quiet).any_scanned) << quiet.all();
        refresh_view(app);
        ASSERT_EQ(app.found.found_count, 3) << quiet.all();
    }

    Volume* vol = nullptr;
    AppState app;
};

TEST_F(WorkerThread, AScanFillsItsOwnFoundSetAndHandsItOverWhenItEnds)
{
    const std::multiset<std::string> shown = names_of(app.found);
    // The run gets a found set of its own: the drives as the window lists them.
    FoundSet next;
    next.drives = app.found.drives;
    RecordingHost host;
    std::atomic<bool> done{false};
    ScanRun result;
    std::thread::id worker_id;
    {
        std::jthread worker([&](std::stop_token stop) {
            worker_id = std::this_thread::get_id();
            EngineRun run(next, stop);
            result = run_scan(run, host);
            done.store(true);
        });
        // The window keeps drawing the last result while the scan goes on.
        size_t drawn = 0;
        do
            drawn += draw_rows(app);
        while (!done.load());
        EXPECT_GT(drawn, 0u);
    }
    EXPECT_TRUE(result.any_scanned);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(host.found_count(), 3);
    EXPECT_EQ(host.threads(), std::set<std::thread::id>{worker_id}) << "the host is called from the run's thread only";
    // Handed over at the end: the same files as a scan on the caller's thread.
    app.found = std::move(next);
    reset_view(app);
    refresh_view(app);
    EXPECT_EQ(names_of(app.found), shown);
    EXPECT_EQ(app.visible_rows.size(), 3u);
}

TEST_F(WorkerThread, ARecoveryStoppedMidwayEndsTheFileItWasWritingAndReportsTheRest)
{
    select_all_files(app);
    std::vector<int32_t> work = checked_records(app);
    ASSERT_EQ(work.size(), 3u);
    // The large file first, so that the stop comes while it is being written.
    std::stable_partition(work.begin(), work.end(),
                          [&](int32_t i) { return app.found.files[i].name == "big file.bin"; });
    ASSERT_EQ(app.found.files[work[0]].name, "big file.bin");
    const int64_t checked_before = app.checked_total;

    TempDir out;
    RecordingHost host;
    // Hold the run a few clusters into the large file.
    host.hold_at(40);
    UndeleteRun result;
    {
        std::jthread worker([&](std::stop_token stop) {
            EngineRun run(app.found, stop);
            result = run_undelete(run, host, work, out.path(), [] { return false; });
        });
        size_t drawn = 0;
        while (!host.held())
            drawn += draw_rows(app);
        host.wait_until_held();
        // Stop, as the window's Stop button does, then let the run see it.
        worker.request_stop();
        host.release();
    }
    ASSERT_TRUE(result.interrupted);
    ASSERT_EQ(result.files.size(), 1u) << "no file is started after Stop";
    EXPECT_EQ(result.files[0].index, work[0]);
    EXPECT_EQ(result.files[0].outcome, FileOutcome::interrupted);
    EXPECT_EQ(result.files[0].target, (out.path() / "big file.bin.partial").string());
    EXPECT_FALSE(fs::exists(out.path() / "big file.bin"));
    const auto kept = fs::file_size(out.path() / "big file.bin.partial");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, vol->big.size());
    bool stopped_line = false;
    for (const Event& e : host.events())
        stopped_line = stopped_line || (e.id == Message::file_stopped && e.subject.ends_with("big file.bin"));
    EXPECT_TRUE(stopped_line);

    // The run changed no check mark; the caller applies its reports.
    EXPECT_EQ(app.checked_total, checked_before);
    for (const FileReport& r : result.files)
        apply_undelete_report(app, r);
    EXPECT_EQ(app.found.files[work[0]].checked, 0);
    EXPECT_EQ(app.found.files[work[1]].checked, 1);
    EXPECT_EQ(app.checked_total, checked_before - app.found.files[work[0]].size);
}

} // namespace
