// One running operation of the engines: a scan, a recovery or a wipe. It is
// made by whoever starts the run and handed to every engine call of it; the
// run owns nothing that the caller's thread reads while it goes on.
#pragma once
#include <cstdint>
#include <memory>
#include <stop_token>
#include <unordered_map>

#include "engine/records.h"

namespace fw {

// An opened volume an engine keeps for the rest of a recovery run.
struct KeptVolume {
    virtual ~KeptVolume() = default;
};

class TargetFolder;

// What one recovery run keeps from file to file: the volumes its engines
// opened, by drive index, so that each file does not open its volume and
// load its tables again, and the target folder it writes into.
struct RunCache {
    std::unordered_map<int32_t, std::unique_ptr<KeptVolume>> volumes;
    std::shared_ptr<TargetFolder> target;
};

// Sizes of the sector readers' windows, in 512-byte sectors.
struct ReaderSizes {
    uint16_t window_sectors = 64;       // the readers of folders and file data
    uint16_t small_window_sectors = 2;  // the reader of a FAT allocation table during a recovery
};

struct EngineRun {
    explicit EngineRun(FoundSet& found, std::stop_token stop = {}, ReaderSizes sizes = {})
        : found(found), stop(std::move(stop)), sizes(sizes)
    {
    }

    // Whether the user has asked the run to stop.
    bool stopped() const { return stop.stop_requested(); }

    FoundSet& found;
    std::stop_token stop;
    ReaderSizes sizes;
    // A scan also reads every free cluster for what is left of deleted
    // folders (directory-entry blocks on FAT, index blocks on NTFS). Slower;
    // the user asks for it.
    bool deep_search = false;
    // A scan also reads the free space (the whole source, when it holds no
    // file system the engines read) for files it recognises by their
    // content, and lists them under "Carved".
    bool carve = false;
    int32_t current_drive = 0;
    // Progress of a recovery or wipe: the work of the whole run and the part done.
    int64_t work_total = 0;
    int64_t work_done = 0;
    std::shared_ptr<RunCache> cache;   // only while a recovery run goes on
};

} // namespace fw
