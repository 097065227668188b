// GIF: the header and logical screen, then blocks (images with their LZW
// data, extensions) to the trailer byte 0x3B. Every image's LZW data is
// decoded far enough to check its codes: a code the table cannot have yet,
// or data that ends before the image's pixels are all there, is damage.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/carve/carve_formats.h"

namespace fw::carve {

namespace {

constexpr size_t header_size = 13;   // signature, version, logical screen descriptor

bool gif_begins(std::span<const uint8_t> head)
{
    if (head.size() < header_size)
        return false;
    if (std::memcmp(head.data(), "GIF87a", 6) != 0 && std::memcmp(head.data(), "GIF89a", 6) != 0)
        return false;
    const uint32_t width = head[6] | uint32_t{head[7]} << 8;
    const uint32_t height = head[8] | uint32_t{head[9]} << 8;
    if (width == 0 || height == 0)
        return false;
    // The first block after the colour table (when the head reaches it) must
    // be an image, an extension or the trailer.
    size_t at = header_size;
    if (head[10] & 0x80)
        at += 3u << ((head[10] & 7) + 1);
    if (at < head.size() && head[at] != 0x2C && head[at] != 0x21 && head[at] != 0x3B)
        return false;
    return true;
}

// Checks an image's LZW codes as they are read; knows only how many codes
// the table holds and how many pixels have come out, not the pixels.
class LzwCheck {
public:
    LzwCheck(int min_code_size, uint64_t pixels)
        : min_size_(min_code_size), clear_(1u << min_code_size), pixels_wanted_(pixels)
    {
        reset();
    }

    // Feeds one byte of data; false at a code that cannot be.
    bool feed(uint8_t byte)
    {
        if (ended_)
            return true;   // bytes after the end code are padding
        bits_ |= uint32_t{byte} << count_;
        count_ += 8;
        while (count_ >= size_) {
            const uint32_t code = bits_ & ((1u << size_) - 1);
            bits_ >>= size_;
            count_ -= size_;
            if (!step(code))
                return false;
            if (ended_)
                return true;
        }
        return true;
    }

    bool ended() const { return ended_; }
    bool complete() const { return pixels_ >= pixels_wanted_; }

private:
    void reset()
    {
        size_ = min_size_ + 1;
        next_ = clear_ + 2;
        prev_len_ = 0;
        have_prev_ = false;
    }

    bool step(uint32_t code)
    {
        if (code == clear_) {
            reset();
            return true;
        }
        if (code == clear_ + 1) {
            ended_ = true;
            return true;
        }
        uint32_t len;
        if (code < clear_) {
            len = 1;
        } else if (code < next_ && have_prev_) {
            len = lengths_[code];
        } else if (code == next_ && have_prev_) {
            len = prev_len_ + 1;
        } else {
            return false;   // a code the table does not hold yet
        }
        if (have_prev_ && next_ < 4096) {
            lengths_[next_] = prev_len_ + 1;
            ++next_;
            if (next_ == (1u << size_) && size_ < 12)
                ++size_;
        }
        prev_len_ = len;
        have_prev_ = true;
        pixels_ += len;
        return true;
    }

    int min_size_;
    uint32_t clear_;
    uint64_t pixels_wanted_;
    uint64_t pixels_ = 0;
    std::array<uint32_t, 4096> lengths_{};
    uint32_t next_ = 0;
    int size_ = 0;
    uint32_t prev_len_ = 0;
    bool have_prev_ = false;
    bool ended_ = false;
    uint32_t bits_ = 0;
    int count_ = 0;
};

std::optional<CarveResult> gif_carve(CarveBytes& bytes)
{
    std::array<uint8_t, header_size> header{};
    if (bytes.read(0, header) != header.size())
        return std::nullopt;
    if (!gif_begins(header))
        return std::nullopt;
    CarveResult r;
    r.extension = "gif";
    std::optional<uint64_t> bad;
    auto note = [&](uint64_t at) {
        if (!bad)
            bad = at;
    };
    auto cut_at = [&](uint64_t at) {
        note(std::min(at, bytes.limit()));
        r.state = CarveState::cut;
        r.bad_offset = *bad;
        r.length = *bad;
        return r;
    };
    ByteCursor cur(bytes);
    cur.seek(header_size);
    if (header[10] & 0x80)
        cur.skip(3u << ((header[10] & 7) + 1));
    bool first = true;
    bool images = false;
    while (true) {
        const uint64_t block_at = cur.offset();
        const auto kind = cur.next();
        if (!kind)
            return cut_at(block_at);
        if (*kind == 0x3B) {
            if (!images && !bad)
                return std::nullopt;   // no picture: not worth a file
            r.length = cur.offset();
            if (bad) {
                r.state = CarveState::damaged;
                r.bad_offset = *bad;
            }
            return r;
        }
        std::optional<LzwCheck> lzw;
        if (*kind == 0x2C) {
            std::array<uint8_t, 9> d{};
            if (!cur.take(d))
                return cut_at(block_at);
            const uint32_t w = d[4] | uint32_t{d[5]} << 8;
            const uint32_t h = d[6] | uint32_t{d[7]} << 8;
            if (d[8] & 0x80)
                cur.skip(3u << ((d[8] & 7) + 1));
            const auto min_code = cur.next();
            if (!min_code)
                return cut_at(cur.offset());
            if (*min_code < 2 || *min_code > 8) {
                if (first)
                    return std::nullopt;
                return cut_at(cur.offset() - 1);
            }
            lzw.emplace(*min_code, uint64_t{w} * h);
            images = true;
        } else if (*kind == 0x21) {
            if (!cur.next())   // the label
                return cut_at(cur.offset());
        } else {
            if (first)
                return std::nullopt;
            return cut_at(block_at);
        }
        first = false;
        // Sub-blocks: a length byte, that many bytes, until a zero length.
        std::array<uint8_t, 255> sub{};
        while (true) {
            const uint64_t len_at = cur.offset();
            const auto len = cur.next();
            if (!len)
                return cut_at(len_at);
            if (*len == 0)
                break;
            const std::span<uint8_t> data(sub.data(), *len);
            if (!cur.take(data))
                return cut_at(bytes.limit());
            if (lzw && !bad) {
                for (size_t i = 0; i < data.size(); ++i)
                    if (!lzw->feed(data[i])) {
                        note(len_at + 1 + i);
                        break;
                    }
            }
        }
        // Data that ends before the image is whole goes wrong at its terminator.
        if (lzw && !bad && !lzw->complete())
            note(cur.offset() - 1);
    }
}

} // namespace

const CarveFormat gif_format{"GIF", gif_begins, gif_carve};

} // namespace fw::carve
