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
// first drive is selected. Sources that cannot be read are left out and
// reported in `errors`.
void get_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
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
