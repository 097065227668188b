// The first bytes of a found file, read into memory for a look at it: the
// same engine path a recovery takes (FAT: the first cluster and the free ones
// after it; NTFS: runs, resident data, sparse and compressed units), but
// nothing is written anywhere and nothing is reported to a log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/run.h"

namespace fw {

// How much of a file a look at it reads by default.
inline constexpr size_t preview_limit = size_t{4} << 20;

struct PreviewData {
    enum class Outcome : uint8_t { read, failed, stopped };
    Outcome outcome = Outcome::failed;
    // The file's first bytes: all of them, or `limit` of them when `cut`.
    // After a failure, what was read before it.
    std::vector<uint8_t> bytes;
    // The file goes on past the bytes read.
    bool cut = false;
    // Why the read failed, in the volume's own terms.
    std::string why;

    bool ok() const { return outcome == Outcome::read; }
};

// Reads up to `limit` bytes from the start of `file` with its engine. The
// run's found set is only read, and the run keeps no volume between calls
// unless it has a cache; `run.stop` ends the read (outcome stopped). Safe on
// a worker thread while nothing changes the found set.
PreviewData read_file_start(EngineRun& run, const FoundFile& file, size_t limit = preview_limit);

// A read of the file's first bytes that holds its own copies of the record
// and of its drive (without the folder cache), so that once made it shares
// nothing with `found`: the window's thread makes it, a worker calls it with
// a stop token of its own. When the record's volume is no longer listed the
// read fails without touching anything.
using PreviewRead = std::function<PreviewData(std::stop_token)>;
PreviewRead make_preview_read(const FoundSet& found, const FoundFile& file, ReaderSizes sizes = {},
                              size_t limit = preview_limit);

} // namespace fw
