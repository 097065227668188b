// The window's host: log lines into the status log, message boxes for the
// messages that need one, the file counter and progress bar of the status
// bar, and pending events let through at most every few tens of milliseconds.
#pragma once
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <functional>

#include "volume/host.h"

namespace fw::ui {

class GuiHost : public Host {
public:
    // `language` gives the base of the language the window shows.
    GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress,
            std::function<int32_t()> language);

    void report(const Event& event) override;
    void set_found_count(int64_t count) override;
    void set_progress(int64_t position) override;
    void set_progress_max(int64_t maximum) override;
    void process_events() override;

    // A line of the window's own into the status log.
    void log_line(const std::string& text);

private:
    QWidget* owner_;
    QPlainTextEdit* log_;
    QLabel* counter_;
    QProgressBar* progress_;
    int64_t maximum_ = 100;
    QElapsedTimer since_events_;
    std::function<int32_t()> language_;
};

} // namespace fw::ui
