// A host for tests: keeps every reported event and its log line in the
// language of `lang_base`, and counts the progress calls.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "model/lang_text.h"
#include "model/messages.h"
#include "volume/host.h"

namespace fw::test {

struct LogLine {
    std::string msg;
    int kind;
    bool show;
};

class TestHost : public Host {
public:
    void report(const Event& e) override
    {
        reported.push_back(e);
        lines.push_back({message_text(e, lang_base), message_kind(e.id), message_in_box(e.id)});
    }
    void set_found_count(int64_t count) override
    {
        found_count = count;
        ++counter_calls;
    }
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

    // Whether some event of this kind was reported.
    bool reported_any(Message id) const
    {
        for (const auto& e : reported)
            if (e.id == id)
                return true;
        return false;
    }

    int32_t lang_base = english_base;
    std::vector<Event> reported;
    std::vector<LogLine> lines;
    int64_t found_count = -1;
    int counter_calls = 0;
    int64_t progress = 0;
    int64_t progress_max = 100;
    int progress_calls = 0;
    int events = 0;
    std::function<void()> on_events;
};

} // namespace fw::test
