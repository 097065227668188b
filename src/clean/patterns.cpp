#include "clean/patterns.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace fw::clean {

void PatternBuffers::Free::operator()(uint8_t* p) const { std::free(p); }

bool PatternBuffers::ensure()
{
    if (ready_)
        return true;
    const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    std::unique_ptr<uint8_t, Free> made[3];
    for (auto& b : made) {
        b.reset(static_cast<uint8_t*>(std::aligned_alloc(static_cast<size_t>(page), buffer_bytes)));
        if (!b)
            return false;
    }
    std::memset(made[0].get(), 0x00, buffer_bytes);
    std::memset(made[1].get(), 0xFF, buffer_bytes);
    // Seeded from the system's entropy and the clock, so no two cleanings
    // write the same random bytes.
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937_64 gen(seed);
    uint8_t* r = made[2].get();
    for (int64_t i = 0; i < buffer_bytes; i += 8) {
        const uint64_t v = gen();
        std::memcpy(r + i, &v, 8);
    }
    for (int i = 0; i < 3; ++i)
        buffers_[i] = std::move(made[i]);
    ready_ = true;
    return true;
}

namespace {

// One write of at most a piece. A file system that refuses O_DIRECT for this
// write (alignment it does not take, or no direct I/O at all) gets the file
// switched to buffered writes, and the write is made again.
ssize_t write_piece(PatternFile& f, const uint8_t* data, int64_t len, int64_t offset)
{
    for (;;) {
        ssize_t n = ::pwrite(f.fd, data, static_cast<size_t>(len), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && f.direct) {
            const int flags = ::fcntl(f.fd, F_GETFL);
            if (flags >= 0 && ::fcntl(f.fd, F_SETFL, flags & ~O_DIRECT) == 0) {
                f.direct = false;
                continue;
            }
        }
        return n;
    }
}

// Writes `length` bytes of one pattern from `offset`; returns how many were
// written before the first failure.
int64_t write_pass(CleanContext& ctx, PatternFile& f, const uint8_t* pattern, int64_t offset, int64_t length)
{
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = std::min(length - done, PatternBuffers::piece_bytes);
        const ssize_t n = write_piece(f, pattern, piece, offset + done);
        ctx.host.process_events();
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

int64_t write_patterns(CleanContext& ctx, PatternFile& file, int64_t offset, int64_t length)
{
    if (length <= 0 || !ctx.patterns.ensure())
        return 0;
    int64_t covered = length;
    for (int pass = 0; pass < 3; ++pass) {
        const int64_t n = write_pass(ctx, file, ctx.patterns.pattern(pass), offset, covered);
        if (pass == 0)
            covered = n;
        else if (n != covered)
            return 0;
        if (covered == 0)
            return 0;
        // Buffered bytes would otherwise reach the disk only once, with the
        // last pattern.
        if (!file.direct && ::fdatasync(file.fd) != 0)
            return 0;
    }
    return covered;
}

} // namespace fw::clean
