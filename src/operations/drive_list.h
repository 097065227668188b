// The drive list: the volumes of the named sources and of this machine's
// block devices, each with a letter, its file system, sizes and mount state.
#pragma once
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

} // namespace fw
