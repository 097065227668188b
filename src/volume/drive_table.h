// The drive table: the volumes this machine can read, each with a letter.
#pragma once
#include <string>
#include <vector>

#include "engine/records.h"
#include "volume/host.h"

namespace fw {

struct SourceError {
    std::string source;
    std::string message;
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

// Probes one source; returns false with `error` set when it cannot be read.
bool probe_source(const std::string& path, std::vector<ProbedVolume>& out, std::string& error);

// The name the engines route by: "FAT32", "FAT", "NTFS" or empty. FAT32 is
// tested before FAT; exFAT is not FAT12/16/32 and gets an empty name.
std::string fs_name_for(const std::string& fs_type, const std::string& fs_version);

// Rebuilds found.drives: first the named sources in order, then (when
// `detect_devices` is set) the machine's block devices. Letters from c; the
// first drive is selected. Sources that cannot be read are left out and
// reported in `errors`.
void get_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
                std::vector<SourceError>* errors = nullptr);

// Block devices of /sys/class/block worth listing: partitions, and whole
// disks without partitions; at least 1 MiB.
std::vector<std::string> detect_block_devices();

} // namespace fw
