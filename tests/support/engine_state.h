// What a test of single engine calls holds: the found set the engines fill
// and read, and an engine run over it with a Stop the test can request.
#pragma once
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/run.h"

namespace fw::test {

struct EngineState {
    EngineState() = default;
    explicit EngineState(std::vector<DriveInfo> drives) { found.drives = std::move(drives); }
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // The engines take the run.
    operator EngineRun&() { return run; }
    // A fresh Stop for the next call, after one that was stopped.
    void renew_stop()
    {
        stop = std::stop_source();
        run.stop = stop.get_token();
    }

    FoundSet found;
    std::stop_source stop;
    EngineRun run{found, stop.get_token()};
};

// The first found file of this name, or nullptr.
inline const FoundFile* find(const EngineState& app, std::string_view name)
{
    for (const FoundFile& f : app.found.files)
        if (f.name == name)
            return &f;
    return nullptr;
}

} // namespace fw::test
