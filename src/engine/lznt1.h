// LZNT1, the compression of NTFS compressed files: a stream of chunks, each
// a 16-bit header (bit 15 compressed, low 12 bits size − 3) and up to 4096
// bytes of output as literals and back-references.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace fw {

inline constexpr size_t lznt1_chunk_size = 4096;

struct Lznt1Result {
    size_t produced = 0;   // end of the furthest output written
    bool damaged = false;  // a chunk lied about its length or referred before its start
};

// Decompresses `in` into `out`, which the caller has zero-filled: chunk k
// lands at offset 4096 × k, so a chunk that stops short leaves zeros behind
// it. A zero header, the end of the input or the end of `out` ends the
// stream; damage ends it too, keeping what was decoded before.
Lznt1Result lznt1_decompress(std::span<const uint8_t> in, std::span<uint8_t> out);

} // namespace fw
