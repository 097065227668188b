// Pieces of the FAT scan that other parts of the engine and the tests use.
#pragma once
#include <cstdint>

#include "engine/fat/fat_layout.h"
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

// The first cluster of a deleted file's 8.3 entry. On FAT32 the high word of
// a deleted entry may have been cleared; when it reads 0 and the volume has
// clusters past 65,535, every cluster low + k * 65,536 inside the data region
// is a candidate. Of those whose first cluster is free and from which the
// free clusters that recovery follows (the first one and the free ones after
// it) give enough clusters for the file's size, the one nearest to
// folder_cluster, the first cluster of the file's folder, is taken (the
// lower one on a tie). With a single candidate, none that fits, or any other
// entry, the entry's own first cluster stands.
uint32_t fat_deleted_first_cluster(const FatGeometry& geo, FatTable& alloc_reader, const FatDirEntry& e,
                                   uint32_t folder_cluster);

} // namespace fw
