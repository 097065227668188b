#include "cli/cli_host.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "cli/output.h"
#include "model/messages.h"

namespace fw::cli {

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

extern "C" void on_sigint(int)
{
    g_interrupts = g_interrupts + 1;
    if (g_interrupts > 1)
        _exit(130);
}

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void install_interrupt_handler()
{
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() { return g_interrupts > 0; }

CliHost::CliHost(AppState& app) : app_(app), tty_(::isatty(STDERR_FILENO) == 1) {}

CliHost::~CliHost()
{
    clear_progress();
    std::fflush(stdout);
}

void CliHost::report(const Event& event)
{
    clear_progress();
    const bool per_file = message_per_file(event.id);
    const bool show = message_in_box(event.id);
    // Lines carry names read from volumes: shown escaped, never raw.
    const std::string shown = terminal_text(message_text(event, app_.lang_base));
    if (per_file_to_stdout && per_file) {
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
        // A run of many small files is not written out line by line; what
        // watches the output still sees it at least ten times a second.
        long long t = now_ms();
        if (t - last_flush_ms_ >= 100) {
            std::fflush(stdout);
            last_flush_ms_ = t;
        }
        return;
    }
    // Messages a window would put in a box are always shown; the rest of
    // the log only when verbose.
    if (verbose || show || per_file) {
        std::fflush(stdout);
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

void CliHost::set_found_count(int64_t count)
{
    found_count_ = count;
    draw_progress();
}

void CliHost::set_progress(int64_t position)
{
    position_ = position;
    draw_progress();
}

void CliHost::set_progress_max(int64_t maximum) { maximum_ = maximum > 0 ? maximum : 100; }

void CliHost::process_events()
{
    if (g_interrupts > 0)
        stop_.request_stop();
}

void CliHost::draw_progress()
{
    if (!tty_)
        return;
    long long t = now_ms();
    if (progress_shown_ && t - last_draw_ms_ < 100)
        return;
    last_draw_ms_ = t;
    int pct = static_cast<int>(maximum_ > 0 ? position_ * 100 / maximum_ : 0);
    if (pct < 0)
        pct = 0;
    if (pct > 100)
        pct = 100;
    const std::string counter = found_count_ ? found_count_text(*found_count_, app_.lang_base) : std::string();
    std::fprintf(stderr, "\r\033[K%s %3d%%  %s", activity.c_str(), pct, terminal_text(counter).c_str());
    std::fflush(stderr);
    progress_shown_ = true;
}

void CliHost::clear_progress()
{
    if (progress_shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        progress_shown_ = false;
    }
}

} // namespace fw::cli
