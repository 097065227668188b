// What the fuzz targets of carving end rules share: one format's signature
// test and end rule over the input, and the promises every end rule keeps.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/carve/carve_format.h"

namespace carve_fuzz {

inline void run(const fw::carve::CarveFormat& format, const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> all(data, size);
    format.begins(all.first(std::min(size, fw::carve::head_bytes)));
    // The end rule runs whether or not the signature test passed: the scan
    // only runs it after, but it must hold on any bytes.
    fw::carve::MemoryBytes bytes(all);
    const auto r = format.carve(bytes);
    if (!r)
        return;
    if (r->length > size || r->bad_offset > size)
        std::abort();
    if (r->state == fw::carve::CarveState::whole && r->length == 0)
        std::abort();
    if (r->extension.empty())
        std::abort();
}

} // namespace carve_fuzz
