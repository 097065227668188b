// MP3: an ID3v2 tag, or a Layer III frame header that starts a run of
// frames, then frame after frame to the last one that holds, then the
// trailers that belong to the file (APEv2, Lyrics3 v2, ID3v1). A frame
// header is only 11 sync bits and a few fields, so random data holds many;
// without a tag the start must be followed by several frames in a row.
//
// Where the frames stop but a run of frames with the same stream parameters
// starts again within two frames' length, the gap is damage inside the file
// (a frame header overwritten), and the walk goes on past it; unless the
// frames start again on a sector, where the next file may begin.
#include <array>
#include <cstring>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"

namespace fw::carve {
namespace {

using namespace fields;

struct FrameHeader {
    uint8_t version = 0;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    uint8_t rate_index = 0;
    uint8_t channel_mode = 0;
    uint32_t length = 0;
};

constexpr uint16_t mpeg1_kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr uint16_t mpeg2_kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr uint32_t mpeg1_rates[3] = {44100, 48000, 32000};

std::optional<FrameHeader> parse_frame(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const uint8_t version = (p[1] >> 3) & 3;
    const uint8_t layer = (p[1] >> 1) & 3;
    const uint8_t bitrate = p[2] >> 4;
    const uint8_t rate = (p[2] >> 2) & 3;
    const uint8_t padding = (p[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3 || (p[3] & 3) == 2)
        return std::nullopt;
    FrameHeader f;
    f.version = version;
    f.rate_index = rate;
    f.channel_mode = p[3] >> 6;
    const uint32_t sample_rate = mpeg1_rates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (version == 3)
        f.length = 144000u * mpeg1_kbps[bitrate] / sample_rate + padding;
    else
        f.length = 72000u * mpeg2_kbps[bitrate] / sample_rate + padding;
    return f;
}

// Frames of one stream keep version and sample rate; the bit rate may vary.
bool same_stream(const FrameHeader& a, const FrameHeader& b) { return a.version == b.version && a.rate_index == b.rate_index; }

// The ID3v2 tag's full length (header, body, footer), or nothing.
std::optional<uint64_t> id3v2_length(const uint8_t* p)
{
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] < 2 || p[3] > 4 || p[4] == 0xFF)
        return std::nullopt;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
        return std::nullopt;
    const uint64_t size = uint64_t{p[6]} << 21 | uint64_t{p[7]} << 14 | uint64_t{p[8]} << 7 | p[9];
    return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

bool mp3_begins(std::span<const uint8_t> head)
{
    if (head.size() >= 10 && id3v2_length(head.data()))
        return true;
    if (head.size() < 4)
        return false;
    const auto first = parse_frame(head.data());
    if (!first)
        return false;
    // The next frame's header, when the head reaches it.
    if (head.size() >= first->length + 4) {
        const auto second = parse_frame(head.data() + first->length);
        return second && same_stream(*first, *second);
    }
    return true;
}

constexpr int frames_to_start = 5;  // a start without a tag: itself and four more

class FrameWalker {
public:
    explicit FrameWalker(CarveBytes& bytes) : bytes_(bytes), cur_(bytes, buffer_for(bytes, 128 * 1024)) {}

    std::optional<FrameHeader> frame_at(uint64_t at)
    {
        std::array<uint8_t, 4> h{};
        cur_.seek(at);
        if (!cur_.take(h))
            return std::nullopt;
        return parse_frame(h.data());
    }

    // How many frames of one stream follow each other from `at`, up to
    // `enough`, each wholly within limit().
    int run_at(uint64_t at, int enough, const FrameHeader* like)
    {
        int n = 0;
        while (n < enough) {
            const auto f = frame_at(at);
            if (!f || (like && !same_stream(*f, *like)) || at + f->length > bytes_.limit())
                break;
            at += f->length;
            ++n;
        }
        return n;
    }

    // Walks frames from `at` while they hold; returns the end of the last,
    // and sets `ran_out` when the next frame ran past limit().
    uint64_t walk(uint64_t at, const FrameHeader& like, bool& ran_out)
    {
        ran_out = false;
        while (true) {
            const auto f = frame_at(at);
            if (!f || !same_stream(*f, like))
                return at;
            if (at + f->length > bytes_.limit()) {
                ran_out = true;
                return at;
            }
            at += f->length;
        }
    }

    bool bytes_at(uint64_t at, std::span<uint8_t> out)
    {
        cur_.seek(at);
        return cur_.take(out);
    }

private:
    CarveBytes& bytes_;
    ByteCursor cur_;
};

std::optional<CarveResult> mp3_carve(CarveBytes& bytes)
{
    std::array<uint8_t, 10> h{};
    if (!read_exact(bytes, 0, std::span(h.data(), 4)))
        return std::nullopt;
    const uint64_t limit = bytes.limit();
    FrameWalker w(bytes);
    CarveResult r;
    r.extension = "mp3";

    uint64_t at = 0;
    std::optional<FrameHeader> first;
    if (read_exact(bytes, 0, h) && id3v2_length(h.data())) {
        const uint64_t tag = *id3v2_length(h.data());
        if (tag > limit) {
            r.state = CarveState::cut;
            r.length = r.bad_offset = limit;
            return r;
        }
        // Some taggers leave padding after the tag that its size leaves out:
        // the first frame is looked for a little way on.
        for (uint64_t p = tag; p < tag + 4096 && p + 4 <= limit; ++p) {
            const auto f = w.frame_at(p);
            if (f && w.run_at(p, 2, &*f) >= 2) {
                at = p;
                first = f;
                break;
            }
            if (f && p + f->length == limit) {  // one frame filling the rest
                at = p;
                first = f;
                break;
            }
        }
        if (!first) {
            r.state = CarveState::cut;
            r.length = r.bad_offset = tag;
            return r;
        }
    } else {
        first = w.frame_at(0);
        if (!first || w.run_at(0, frames_to_start, &*first) < frames_to_start)
            return std::nullopt;
    }

    bool ran_out = false;
    uint64_t end = w.walk(at, *first, ran_out);
    bool damaged = false;
    uint64_t bad = 0;
    for (int gaps = 0; !ran_out && gaps < 64; ++gaps) {
        // A run of the same stream starting again close by: damage inside.
        const uint64_t window = 2 * 1441;
        std::array<uint8_t, 3> tagmark{};
        if (w.bytes_at(end, tagmark) && ((tagmark[0] == 'T' && tagmark[1] == 'A' && tagmark[2] == 'G') ||
                                         (tagmark[0] == 'I' && tagmark[1] == 'D' && tagmark[2] == '3') ||
                                         (tagmark[0] == 'A' && tagmark[1] == 'P' && tagmark[2] == 'E') ||
                                         (tagmark[0] == 'L' && tagmark[1] == 'Y' && tagmark[2] == 'R')))
            break;
        uint64_t again = 0;
        for (uint64_t p = end + 1; p < end + window && p + 4 <= limit; ++p) {
            std::array<uint8_t, 3> m{};
            if (w.bytes_at(p, m) && m[0] == 'I' && m[1] == 'D' && m[2] == '3')
                break;  // another file's tag
            if (w.run_at(p, frames_to_start, &*first) >= frames_to_start) {
                again = p;
                break;
            }
        }
        if (!again)
            break;
        // Frames that start again on a sector, past the slack of this
        // file's last cluster, are the next file's.
        if (again % 512 == 0)
            break;
        if (!damaged) {
            damaged = true;
            bad = end;
        }
        end = w.walk(again, *first, ran_out);
    }
    if (ran_out) {
        r.state = CarveState::cut;
        r.length = end;
        r.bad_offset = damaged ? bad : end;
        return r;
    }

    // Trailers after the last frame, in the order they are written.
    std::array<uint8_t, 32> t{};
    if (w.bytes_at(end, t) && std::memcmp(t.data(), "APETAGEX", 8) == 0) {
        const uint32_t size = le32(t.data() + 12);  // items and footer
        const uint32_t flags = le32(t.data() + 20);
        const uint64_t ape_end = end + size + ((flags & 0x80000000u) ? 32 : 0);
        if (size >= 32 && ape_end <= limit)
            end = ape_end;
    }
    std::array<uint8_t, 11> lyr{};
    if (w.bytes_at(end, lyr) && std::memcmp(lyr.data(), "LYRICSBEGIN", 11) == 0) {
        // Lyrics3 v2 ends in a six-digit size and "LYRICS200"; the size
        // counts from LYRICSBEGIN to before those 15 bytes.
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(limit - end, 1000000 + 15)));
        if (w.bytes_at(end, block))
            for (size_t i = 11; i + 15 <= block.size(); ++i)
                if (std::memcmp(block.data() + i + 6, "LYRICS200", 9) == 0) {
                    uint64_t size = 0;
                    bool digits = true;
                    for (int k = 0; k < 6; ++k) {
                        digits = digits && block[i + k] >= '0' && block[i + k] <= '9';
                        size = size * 10 + (block[i + k] - '0');
                    }
                    if (digits && size == i)
                        end += i + 15;
                    break;
                }
    }
    std::array<uint8_t, 3> v1{};
    if (end + 128 <= limit && w.bytes_at(end, v1) && v1[0] == 'T' && v1[1] == 'A' && v1[2] == 'G')
        end += 128;

    r.length = end;
    if (damaged) {
        r.state = CarveState::damaged;
        r.bad_offset = bad;
    }
    return r;
}

} // namespace

const CarveFormat mp3_format{"MP3", mp3_begins, mp3_carve, nullptr, true};

} // namespace fw::carve
