// A host for tests: keeps every log line and counts the progress calls.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "volume/host.h"

namespace fw::test {

struct LogLine {
    std::string msg;
    int kind;
    bool show;
};

class TestHost : public Host {
public:
    void out_text(const std::string& msg, int kind, bool show) override { lines.push_back({msg, kind, show}); }
    void set_file_counter(const std::string& text) override { counter = text; ++counter_calls; }
    void set_progress(int64_t p) override { progress = p; ++progress_calls; }
    void set_progress_max(int64_t m) override { progress_max = m; }
    void process_events() override
    {
        ++events;
        if (on_events)
            on_events();
    }

    // True when some log line contains `text`.
    bool logged(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.msg.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (const auto& l : lines)
            s += l.msg + "\n";
        return s;
    }

    std::vector<LogLine> lines;
    std::string counter;
    int counter_calls = 0;
    int64_t progress = 0;
    int64_t progress_max = 100;
    int progress_calls = 0;
    int events = 0;
    std::function<void()> on_events;
};

} // namespace fw::test
