// Opening a drive's volume for an engine operation: the sector reader, with
// the lines the user sees when it cannot be opened, and the refusal of a
// boot sector that gives clusters of no sectors.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "volume/host.h"
#include "volume/source.h"
#include "volume/volume_reader.h"

namespace fw {

// A reader on the volume, or nullptr when it cannot be opened (after
// showing why).
std::unique_ptr<VolumeReader> open_reader(Host& host, std::string drive, const VolumeSource& source,
                                          uint16_t capacity_sectors);

// Shows " Sector Per Cluster - Zero": sector 0 of a volume gives clusters of
// no sectors (byte 13 of both FAT and NTFS boot sectors).
void report_zero_cluster(Host& host);

} // namespace fw
