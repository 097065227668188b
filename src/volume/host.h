// The host is whoever runs an engine operation: the main window, the
// command-line program or a test. Engines report through it and nothing else.
#pragma once
#include <cstdint>
#include <string>

namespace fw {

// Message kinds of out_text: the kind of box shown when `show` is set.
enum : int { msg_error = 1, msg_info = 2, msg_plain = 4 };

class Host {
public:
    virtual ~Host() = default;
    // Shows msg in a box of the given kind when `show` is set, then always
    // appends it to the status log.
    virtual void out_text(const std::string& msg, int kind, bool show) = 0;
    // Status bar panel 2: the text "Files: " (in the active language) and a count.
    virtual void set_file_counter(const std::string& text) {}
    // Status bar panel 3: position of the progress bar, 0..maximum.
    virtual void set_progress(int64_t position) {}
    virtual void set_progress_max(int64_t maximum) {}
    // Lets the user's input reach the program (Stop); called between units of work.
    virtual void process_events() {}
};

} // namespace fw
