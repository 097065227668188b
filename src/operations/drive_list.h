// The drive list: the volumes of the named sources and of this machine's
// block devices, each with a letter, its file system, sizes and mount state.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "engine/records.h"
#include "volume/host.h"
#include "volume/probe.h"

namespace fw {

// Rebuilds found.drives: first the named sources in order, then (when
// `detect_devices` is set) the machine's block devices. Letters from c; the
// first drive is selected. Sources that cannot be read are left out: named
// ones are reported in `errors`, detected devices in `unreadable_devices`.
void get_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
                std::vector<SourceError>* errors = nullptr,
                std::vector<SourceError>* unreadable_devices = nullptr);

// A block device as a service that may open it for us (udisks2) describes it.
struct DescribedDevice {
    std::string path;          // the device node
    int64_t size = 0;          // bytes
    std::string fs_type;       // as libblkid names it: "vfat", "ntfs", "exfat", ...
    std::string fs_version;    // "FAT12", "FAT16", "FAT32" for vfat
    std::string about;         // shown after the path: label, vendor and model
};

// Appends described devices to found.drives, lettered after the drives it
// holds. A device this process can open itself is probed as any source; one
// it cannot is listed from its description without being opened, so that
// listing never asks for a password: its cluster size and free space stay
// unknown (0 and -1) until it is read.
void add_described_devices(FoundSet& found, Host& host, const std::vector<DescribedDevice>& devices,
                           std::vector<SourceError>* errors = nullptr);

// The drives among `drives` whose mounted file system would hold `folder`
// (the folder itself, or the nearest folder above it that exists): writing
// recovered files there can overwrite the very data being recovered. The
// mount table is read now, not taken from the listing. Indices into `drives`.
std::vector<int32_t> drives_holding_folder(const std::vector<DriveInfo>& drives, const std::filesystem::path& folder);

// The warning given before recovering into such a folder: one line per drive,
// "" when `holding` is empty.
std::string target_on_source_warning(const std::vector<DriveInfo>& drives, const std::vector<int32_t>& holding,
                                     const std::filesystem::path& folder);

} // namespace fw
