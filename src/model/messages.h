// The words of the engines' messages, in a given language: the log lines a
// user sees for each reported event.
#pragma once
#include <cstdint>
#include <string>

#include "volume/host.h"

namespace fw {

// The log line of `event` in the language with base `lang_base`.
std::string message_text(const Event& event, int32_t lang_base);
// The file counter of the status bar: "Files: " and the count.
std::string found_count_text(int64_t count, int32_t lang_base);

} // namespace fw
