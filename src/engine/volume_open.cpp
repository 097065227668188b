#include "engine/volume_open.h"

namespace fw {

std::unique_ptr<VolumeReader> open_reader(Host& host, std::string drive, const VolumeSource& source,
                                          uint16_t capacity_sectors)
{
    ReaderOpening opened = VolumeReader::open(host, std::move(drive), source, capacity_sectors);
    if (!opened)
        report_open_failure(host, opened);
    return std::move(opened.reader);
}

void report_zero_cluster(Host& host)
{
    host.report({Message::volume_fault, 0, {}, " Sector Per Cluster - Zero"});
}

} // namespace fw
