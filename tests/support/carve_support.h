// What the carving tests share: fixture files, random bytes, a source that
// counts what a rule reads, and running a format's test and rule.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/carve/carve_format.h"

namespace fw::test {

using Bytes = std::vector<uint8_t>;

inline Bytes carve_fixture(const std::string& name)
{
    std::ifstream in(std::string(FENNOWICK_SOURCE_DIR) + "/tests/fixtures/carve/" + name, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(b.empty()) << "missing fixture " << name;
    return b;
}

inline Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads as MemoryBytes does, but claims a limit far beyond the data (the
// rest reads as zeros) and counts the bytes read.
class CountingBytes : public carve::CarveBytes {
public:
    CountingBytes(const Bytes& data, uint64_t limit) : data_(data), limit_(limit) {}
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= limit_)
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), limit_ - offset));
        for (size_t i = 0; i < n; ++i)
            out[i] = offset + i < data_.size() ? data_[static_cast<size_t>(offset + i)] : 0;
        read_ += n;
        return n;
    }
    uint64_t limit() const override { return limit_; }
    uint64_t bytes_read() const { return read_; }

private:
    const Bytes& data_;
    uint64_t limit_;
    uint64_t read_ = 0;
};

// The format's signature test on the head, then its end rule on all of `data`.
inline std::optional<carve::CarveResult> carve_with(const carve::CarveFormat& f, const Bytes& data)
{
    const std::span<const uint8_t> head(data.data(), std::min(data.size(), carve::head_bytes));
    if (!f.begins(head))
        return std::nullopt;
    carve::MemoryBytes bytes(data);
    const auto r = f.carve(bytes);
    if (r) {
        EXPECT_LE(r->length, data.size());
        EXPECT_LE(r->bad_offset, data.size());
    }
    return r;
}

} // namespace fw::test
