// The window's host. A run may call it from a worker thread: it then only
// queues what it was told (messages, the file counter, progress) and asks
// the window's thread to show it; widgets are touched on the window's thread
// alone. Called on the window's thread it shows everything at once.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "volume/host.h"

class QWidget;
class QPlainTextEdit;
class QLabel;
class QProgressBar;

namespace fw::ui {

class GuiHost : public QObject, public Host {
    Q_OBJECT
public:
    // `language` gives the base of the language the window shows; it is
    // asked on the window's thread only. `counter` may be null: a window
    // without a found-file counter.
    GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress,
            std::function<int32_t()> language);

    void report(const Event& event) override;
    void set_found_count(int64_t count) override;
    void set_progress(int64_t position) override;
    void set_progress_max(int64_t maximum) override;
    // On the window's thread: lets input through every few tens of
    // milliseconds. On a worker thread: nothing, the window's thread runs
    // its own event loop.
    void process_events() override;

    // A line of the window's own into the status log (window's thread).
    void log_line(const QString& text);
    // Called on the run's thread at every poll of a run there; tests use it
    // to hold a run at a known point. Set it only while no run goes on.
    void set_worker_poll_hook(std::function<void()> hook) { worker_poll_hook_ = std::move(hook); }

    // Shows whatever a worker has queued so far (window's thread). The window
    // calls it when a run ends, so the last lines come before its own.
    void deliver();

private:
    bool on_window_thread() const;
    // Shows what is pending now on the window's thread, or asks that thread to.
    void show_soon();
    void ask_for_delivery();
    void show_event(const Event& event);

    QWidget* owner_;
    QPlainTextEdit* log_;
    QLabel* counter_;
    QProgressBar* progress_;
    std::function<int32_t()> language_;
    QElapsedTimer since_events_;
    std::function<void()> worker_poll_hook_;

    // Written by the run's thread, read by the window's.
    std::mutex mutex_;
    std::vector<Event> queued_;
    std::atomic<int64_t> found_count_{-1};
    std::atomic<int64_t> progress_position_{-1};
    std::atomic<int64_t> progress_maximum_{100};
    std::atomic<bool> delivery_asked_{false};

    // Window's thread only: events taken from the queue and not yet shown. A
    // message box opened for one of them runs an event loop that may deliver
    // again; the outer delivery keeps showing them in order.
    std::deque<Event> taken_;
    bool delivering_ = false;
};

} // namespace fw::ui
