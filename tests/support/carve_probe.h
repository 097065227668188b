// What the tests of carving end rules share: a format's signature test and
// end rule run over bytes as the carving scan runs them, a source of bytes
// that counts what was read from it, and the bytes of files tools made.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "engine/carve/carve_format.h"

namespace fw::test {

struct Probe {
    bool begins = false;
    std::optional<carve::CarveResult> result;  // the end rule's, when it began
};

inline std::span<const uint8_t> as_bytes(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The signature test on the first head_bytes, then the end rule on all.
inline Probe probe(const carve::CarveFormat& f, const std::string& bytes)
{
    Probe p;
    const auto all = as_bytes(bytes);
    p.begins = f.begins(all.first(std::min(all.size(), carve::head_bytes)));
    if (p.begins) {
        carve::MemoryBytes mem(all);
        p.result = f.carve(mem);
    }
    return p;
}

// Whether bytes pass as a whole file of the format.
inline bool passes_whole(const carve::CarveFormat& f, const std::string& bytes)
{
    const Probe p = probe(f, bytes);
    return p.begins && p.result && p.result->state == carve::CarveState::whole;
}

// Bytes in memory followed by zeros up to a large limit, counting the bytes
// read: a huge length field must not make an end rule read far.
class CountingBytes : public carve::CarveBytes {
public:
    CountingBytes(const std::string& data, uint64_t limit) : data_(data), limit_(limit) {}
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= limit_)
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), limit_ - offset));
        std::memset(out.data(), 0, n);
        if (offset < data_.size())
            std::memcpy(out.data(), data_.data() + offset, std::min<uint64_t>(n, data_.size() - offset));
        read_ += n;
        return n;
    }
    uint64_t limit() const override { return limit_; }
    uint64_t bytes_read() const { return read_; }

private:
    std::string data_;
    uint64_t limit_;
    uint64_t read_ = 0;
};

inline const char* state_name(carve::CarveState s)
{
    switch (s) {
    case carve::CarveState::whole: return "whole";
    case carve::CarveState::damaged: return "damaged";
    case carve::CarveState::cut: return "cut";
    }
    return "?";
}

// A damaged or cut file and what the end rule must make of it.
struct DamageCase {
    const char* what;
    std::string bytes;
    carve::CarveState state;
    uint64_t length, bad;
};

// Each case begins as the format, and its end rule gives the case's state,
// length and bad offset.
inline void expect_damage(const carve::CarveFormat& f, std::initializer_list<DamageCase> cases)
{
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Probe p = probe(f, c.bytes);
        ASSERT_TRUE(p.begins);
        ASSERT_TRUE(p.result);
        EXPECT_STREQ(state_name(p.result->state), state_name(c.state));
        EXPECT_EQ(p.result->length, c.length);
        EXPECT_EQ(p.result->bad_offset, c.bad);
    }
}

} // namespace fw::test
