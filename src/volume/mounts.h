// Whether a volume is mounted on this machine, and how.
#pragma once
#include <string>

#include "volume/source.h"

namespace fw {

struct MountState {
    bool mounted = false;
    bool read_write = false;
    std::string mount_point;
};

// Looks the volume up in /proc/self/mountinfo: mounted directly (a block
// device, or an image file a FUSE driver mounted), or through a loop device
// whose backing file and offset are the volume's.
MountState mount_state(const VolumeSource& src);

// The message a write refuses with when the volume is mounted read-write.
std::string mounted_rw_refusal(const MountState& m);

} // namespace fw
