// A plain greedy LZNT1 compressor, for tests only: it makes streams the
// decoder must read back byte-exact, and hand-shaped damaged ones.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace fw::test {

// Compresses in 4096-byte chunks; a chunk that does not shrink is stored
// uncompressed. No end mark is appended.
std::vector<uint8_t> lznt1_compress(std::span<const uint8_t> in);

} // namespace fw::test
