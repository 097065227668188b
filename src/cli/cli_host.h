// The command-line program's host: log lines to standard error, the
// engines' per-file lines to standard output, progress redrawn in place on
// a terminal, and Ctrl+C as the Stop button.
#pragma once
#include <csignal>
#include <optional>
#include <stop_token>
#include <string>

#include "model/app_state.h"
#include "volume/host.h"

namespace fw::cli {

class CliHost : public Host {
public:
    explicit CliHost(AppState& app);
    ~CliHost() override;

    void report(const Event& event) override;
    void set_found_count(int64_t count) override;
    void set_progress(int64_t position) override;
    void set_progress_max(int64_t maximum) override;
    // Requests the run's stop after a Ctrl+C.
    void process_events() override;

    // What the runs poll for Stop: requested by the first Ctrl+C.
    std::stop_token stop_token() const { return stop_.get_token(); }
    bool stop_requested() const { return stop_.stop_requested(); }

    // The result lines of single files (recovered, wiped, interrupted,
    // failed) go to standard output while set.
    bool per_file_to_stdout = false;
    // Log lines on standard error; off with --quiet.
    bool verbose = true;
    // What the progress line says before the counter.
    std::string activity;

    // Clears the progress line before other output.
    void clear_progress();

private:
    void draw_progress();
    AppState& app_;
    std::stop_source stop_;
    bool tty_ = false;
    bool progress_shown_ = false;
    std::optional<int64_t> found_count_;
    int64_t position_ = 0;
    int64_t maximum_ = 100;
    long long last_draw_ms_ = 0;
    long long last_flush_ms_ = 0;
};

// Installs the SIGINT handler; the first Ctrl+C sets the stop flag on the
// next process_events, a second one ends the program at once.
void install_interrupt_handler();
bool interrupted();

} // namespace fw::cli
