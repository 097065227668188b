// Whether a volume is mounted on this machine, and how.
#pragma once
#include <string>
#include <vector>

#include "volume/source.h"

namespace fw {

struct MountState {
    bool mounted = false;
    bool read_write = false;
    std::string mount_point;
};

// One line of /proc/self/mountinfo: where, what type, from what source.
struct MountEntry {
    std::string point;
    std::string fstype;
    std::string source;
    bool rw = false;
};
// The mounts of this process's namespace, in the order mounted.
std::vector<MountEntry> mount_table();

// Looks the volume up in /proc/self/mountinfo: mounted directly (a block
// device, or an image file a FUSE driver mounted), through a partition of its
// disk, or through a loop device or a partition of one whose backing file and
// offset lead to the volume. A FUSE driver that names itself as the mount's
// source counts when a process of that name holds the volume open.
MountState mount_state(const VolumeSource& src);


} // namespace fw
