/*
 * Byte sources and a buffered cursor for carving, plus the table of formats to try. MemoryBytes
 * serves reads from a span. ByteCursor keeps one window of a CarveBytes and refills it at its own
 * offset whenever that offset leaves the window, so reading in order costs one source read per
 * window.
 */
#include "engine/carve/carve_format.h"

#include <algorithm>
#include <cstring>

#include "engine/carve/carve_formats.h"

namespace fw::carve {

size_t MemoryBytes::read(uint64_t offset, std::span<uint8_t> out)
{
    if (offset >= data_.size())
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), data_.size() - offset));
    std::memcpy(out.data(), data_.data() + offset, n);
    return n;
}

// The buffer is at least 16 bytes, whatever size is asked for.
ByteCursor::ByteCursor(CarveBytes& bytes, size_t buffer_size) : bytes_(bytes), buffer_(std::max<size_t>(buffer_size, 16))
{
}

bool ByteCursor::fill(uint64_t at)
{
    // A hit inside the current window needs no read; otherwise the window restarts at `at`.
    if (at >= buffer_start_ && at - buffer_start_ < buffer_len_)
        return true;
    if (at >= bytes_.limit())
        return false;
    buffer_start_ = at;
    buffer_len_ = bytes_.read(at, buffer_);
    // False when the source gives no bytes there, even below the limit.
    return buffer_len_ > 0;
}

std::optional<uint8_t> ByteCursor::peek()
{
    if (!fill(offset_))
        return std::nullopt;
    return buffer_[static_cast<size_t>(offset_ - buffer_start_)];
}

std::optional<uint8_t> ByteCursor::next()
{
    auto b = peek();
    if (b)
        ++offset_;
    return b;
}

bool ByteCursor::take(std::span<uint8_t> out)
{
    const uint64_t start = offset_;
    size_t done = 0;
    while (done < out.size()) {
        if (!fill(offset_)) {
            // All or nothing: a failed take leaves the offset where it started.
            offset_ = start;
            return false;
        }
        const size_t at = static_cast<size_t>(offset_ - buffer_start_);
        const size_t n = std::min(out.size() - done, buffer_len_ - at);
        std::memcpy(out.data() + done, buffer_.data() + at, n);
        done += n;
        offset_ += n;
    }
    return true;
}

std::span<const CarveFormat> carve_formats()
{
    // Formats whose signature is longest and surest come first; MP3, whose
    // frame header is short, is tried last.
    static const std::vector<CarveFormat> formats = {
        // (formats are added here as their end rules are written)
        png_format,
        pdf_format,
        zip_format,
        riff_format,
        mp4_format,
        mp3_format,
    };
    // The list is built on the first call, so the span stays valid for the rest of the program.
    return formats;
}

} // namespace fw::carve
