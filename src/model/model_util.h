// Small helpers the model units share: ASCII-only upper-casing, substring
// search under it, and the number of records that may be indexed.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "model/app_state.h"

namespace fw {

// Only a..z change; every other byte, UTF-8 sequences included, stays.
constexpr char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `upper_needle` (already upper-cased) occurs in `hay` once hay is
// upper-cased. An empty needle occurs nowhere: the name test treats empty
// text as matching no file.
inline bool contains_upper(std::string_view hay, std::string_view upper_needle)
{
    if (upper_needle.empty() || upper_needle.size() > hay.size())
        return false;
    const std::size_t last = hay.size() - upper_needle.size();
    const char first = upper_needle[0];
    for (std::size_t i = 0; i <= last; ++i) {
        if (ascii_upper(hay[i]) != first)
            continue;
        std::size_t k = 1;
        while (k < upper_needle.size() && ascii_upper(hay[i + k]) == upper_needle[k])
            ++k;
        if (k == upper_needle.size())
            return true;
    }
    return false;
}

// Records 0 .. record_count(app) - 1 exist: found_count, bounded by what the
// block really holds so a stale count can never index past it.
inline int32_t record_count(const AppState& app)
{
    int64_t n = std::min<int64_t>(app.found.found_count, static_cast<int64_t>(app.found.files.size()));
    return static_cast<int32_t>(std::max<int64_t>(n, 0));
}

} // namespace fw
