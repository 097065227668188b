// Sources of volumes: the block devices of this machine worth listing, and
// what each source holds (the whole source, or the partitions of a disk image
// or device) with the file system libblkid finds in it.
#pragma once
#include <string>
#include <vector>

#include "volume/source.h"

namespace fw {

struct SourceError {
    std::string source;
    std::string message;
    int system_error = 0;   // errno when the source could not be opened
};

// One volume found inside a source: the whole source, or one partition of a
// whole-disk image or device (MBR or GPT).
struct ProbedVolume {
    VolumeSource source;
    int partition = 0;            // 1-based partition number, 0 for the whole source
    std::string fs_type;          // as libblkid names it: "vfat", "ntfs", "exfat", ...
    std::string fs_version;       // "FAT12", "FAT16", "FAT32" for vfat
};

// The name the program shows for a file system: "FAT12", "FAT16", "FAT32",
// "NTFS", "exFAT"; other file systems keep libblkid's name; empty when
// nothing was recognised.
std::string fs_label_for(const std::string& fs_type, const std::string& fs_version);

// Probes one source; returns false with `error` set when it cannot be read,
// and `system_error`, when given, set to the errno of an open that failed.
bool probe_source(const std::string& path, std::vector<ProbedVolume>& out, std::string& error,
                  int* system_error = nullptr);

// The name the engines route by: "FAT32", "FAT", "NTFS", "exFAT" or empty.
// FAT32 is tested before FAT; exFAT is not FAT12/16/32 and has its own name.
std::string fs_name_for(const std::string& fs_type, const std::string& fs_version);

// Block devices of /sys/class/block worth listing: partitions, and whole
// disks without partitions; at least 1 MiB.
std::vector<std::string> detect_block_devices();

} // namespace fw
