// The command-line program's host: log lines to standard error, the
// engines' per-file lines to standard output, progress redrawn in place on
// a terminal, and Ctrl+C as the Stop button.
#pragma once
#include <csignal>
#include <string>

#include "engine/records.h"
#include "volume/host.h"

namespace fw::cli {

class CliHost : public Host {
public:
    explicit CliHost(AppState& app);
    ~CliHost() override;

    void out_text(const std::string& msg, int kind, bool show) override;
    void set_file_counter(const std::string& text) override;
    void set_progress(int64_t position) override;
    void set_progress_max(int64_t maximum) override;
    void process_events() override;

    // Per-file lines (" Undeleted successfully: ", " Wiped successfully: ",
    // " Error: ", " Process interrupted: ") go to standard output while set.
    bool per_file_to_stdout = false;
    // Log lines on standard error; off with --quiet.
    bool verbose = true;
    // What the progress line says before the counter.
    std::string activity;

    // Clears the progress line before other output.
    void clear_progress();

private:
    void draw_progress();
    // Whether msg starts with one of the per-file texts (72 to 75).
    bool is_per_file_line(const std::string& msg);

    AppState& app_;
    bool tty_ = false;
    bool progress_shown_ = false;
    std::string counter_;
    int64_t position_ = 0;
    int64_t maximum_ = 100;
    long long last_draw_ms_ = 0;
    long long last_flush_ms_ = 0;
    int32_t per_file_base_ = -1;
    std::string per_file_texts_[4];
};

// Installs the SIGINT handler; the first Ctrl+C sets the stop flag on the
// next process_events, a second one ends the program at once.
void install_interrupt_handler();
bool interrupted();

} // namespace fw::cli
