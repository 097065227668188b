// The three-pattern writer of Clean Disk: every byte it overwrites gets zero
// bytes, then 0xFF bytes, then random bytes, each pass on the disk before the
// next begins.
#pragma once
#include <cstdint>
#include <memory>
#include <stop_token>

#include "volume/host.h"

namespace fw::clean {

// Three page-aligned buffers of 8 MiB: zeros, 0xFF, random bytes. Built on
// first use; a free-space cleaning has them built anew so each one writes
// random bytes of its own.
class PatternBuffers {
public:
    static constexpr int64_t buffer_bytes = 0x800000;
    static constexpr int64_t piece_bytes = 0x100000;   // the most one write takes

    // Builds the buffers when they are not ready; false when memory for
    // them cannot be had.
    bool ensure();
    // The next ensure() builds them again, with fresh random bytes.
    void invalidate() { ready_ = false; }
    bool ready() const { return ready_; }
    const uint8_t* pattern(int n) const { return buffers_[n].get(); }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> buffers_[3];
    bool ready_ = false;
};

// An open cleanup or cleaned file. Writes go straight to the disk when the
// file was opened with O_DIRECT; otherwise each pass ends with fdatasync, so
// the three patterns each reach the disk rather than only the last one.
struct PatternFile {
    int fd = -1;
    bool direct = false;
};

// What one cleaning shares among its steps: the host it reports to, the stop
// request, the pattern buffers.
struct CleanContext {
    CleanContext(Host& host, std::stop_token stop) : host(host), stop(std::move(stop)) {}
    Host& host;
    std::stop_token stop;
    PatternBuffers patterns;
    // Lets the host forward the user's input, then answers whether Stop
    // was asked for.
    bool stopped()
    {
        host.process_events();
        return stop.stop_requested();
    }
};

// Overwrites `length` bytes of the file from `offset` three times (zeros,
// 0xFF, random), in writes of at most 1 MiB each taken from the start of a
// pattern buffer. Returns how many bytes from `offset` received all three
// passes: `length` when every write succeeded; fewer when the disk filled up
// during the first pass (the bytes it took still get the other two); 0 when
// a later pass or a flush failed or the buffers could not be built. The
// file grows where the bytes lay past its end.
int64_t write_patterns(CleanContext& ctx, PatternFile& file, int64_t offset, int64_t length);

} // namespace fw::clean
