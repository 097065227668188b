// The window's host: log lines into the status log, message boxes for the
// messages that need one, the file counter and progress bar of the status
// bar, and pending events let through at most every few tens of milliseconds.
#pragma once
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>

#include "volume/host.h"

namespace fw::ui {

class GuiHost : public Host {
public:
    GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress);

    void out_text(const std::string& msg, int kind, bool show) override;
    void set_file_counter(const std::string& text) override;
    void set_progress(int64_t position) override;
    void set_progress_max(int64_t maximum) override;
    void process_events() override;

private:
    QWidget* owner_;
    QPlainTextEdit* log_;
    QLabel* counter_;
    QProgressBar* progress_;
    int64_t maximum_ = 100;
    QElapsedTimer since_events_;
};

} // namespace fw::ui
