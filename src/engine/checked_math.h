// Arithmetic on sizes and counts read from a volume. Such values may be
// anything up to 2^63 - 1, so sums and products of them saturate at the
// int64_t limits instead of overflowing.
#pragma once
#include <cstdint>
#include <limits>

namespace fw {

inline int64_t sat_add(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline int64_t sat_mul(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// Whole units of `unit` bytes needed for `bytes` (both > 0 for a useful
// answer), without the bytes + unit - 1 that overflows near the limit.
inline int64_t units_for(int64_t bytes, int64_t unit)
{
    if (bytes <= 0 || unit <= 0)
        return 0;
    return bytes / unit + (bytes % unit != 0);
}

// done × 100 / total, rounded to nearest when `round`, clamped to 0..100;
// 0 when total is not positive.
inline int64_t percent_of(int64_t done, int64_t total, bool round = false)
{
    if (total <= 0 || done <= 0)
        return 0;
    __int128 q = static_cast<__int128>(done) * 100;
    if (round)
        q += total / 2;
    q /= total;
    return q > 100 ? 100 : static_cast<int64_t>(q);
}

} // namespace fw
