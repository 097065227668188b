// Pieces of the FAT scan that other parts of the engine and the tests use.
#pragma once
#include <cstdint>

#include "engine/fat/fat_volume.h"
#include "volume/host.h"

namespace fw {

// The share (0..100) of a file's clusters that the allocation table still
// shows free, counted over consecutive clusters from its first one: n =
// size div cluster bytes + 1 clusters are looked at, and the count stops at
// the first cluster in use. A first cluster outside the data region gives 0.
// A geometry with no cluster size logs the reason and gives grade_error.
int32_t fat_grade(Host& host, const FatGeometry& geo, FatTable& alloc_reader, uint32_t first_cluster,
                             int64_t size);

} // namespace fw
