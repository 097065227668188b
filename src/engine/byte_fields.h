// Little-endian fields of alignment 1 for on-disk layouts, and bounds-checked
// loads of those layouts from a byte span. Volume data never reaches a struct
// by casting a buffer pointer: it is copied in through load().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace fw {

template <typename T, size_t N>
struct LeField {
    uint8_t b[N];
    constexpr T get() const
    {
        std::make_unsigned_t<T> v = 0;
        for (size_t i = N; i-- > 0;)
            v = static_cast<std::make_unsigned_t<T>>((v << 8) | b[i]);
        return static_cast<T>(v);
    }
    constexpr void set(T value)
    {
        auto v = static_cast<std::make_unsigned_t<T>>(value);
        for (size_t i = 0; i < N; ++i) {
            b[i] = static_cast<uint8_t>(v & 0xFF);
            v = static_cast<std::make_unsigned_t<T>>(v >> 8);
        }
    }
};

using Le16 = LeField<uint16_t, 2>;
using Le32 = LeField<uint32_t, 4>;
using Le64 = LeField<uint64_t, 8>;
static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1);
static_assert(sizeof(Le32) == 4 && alignof(Le32) == 1);
static_assert(sizeof(Le64) == 8 && alignof(Le64) == 1);

// Copies a layout out of `bytes` at `offset`, or nothing when it does not fit.
template <typename T>
std::optional<T> load(std::span<const uint8_t> bytes, size_t offset)
{
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Checked arithmetic for sizes and offsets computed from volume data.
inline bool mul_overflows(int64_t a, int64_t b, int64_t* out) { return __builtin_mul_overflow(a, b, out); }
inline bool add_overflows(int64_t a, int64_t b, int64_t* out) { return __builtin_add_overflow(a, b, out); }

} // namespace fw
