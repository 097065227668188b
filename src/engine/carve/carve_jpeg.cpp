// JPEG: the markers from SOI to EOI, each segment skipped by its length (an
// EXIF thumbnail, a whole JPEG inside APP1, is passed over with it), and the
// entropy-coded data of every scan Huffman-decoded block by block. A scan
// must decode to exactly its MCU count, with its restart markers in order:
// free space holds many JPEG starts whose later clusters belong to other
// files, and only decoding tells where such a file stops being itself.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/carve/carve_exif.h"
#include "engine/carve/carve_formats.h"

namespace fw::carve {

namespace {

// ---- byte source -----------------------------------------------------------

// Random access to the candidate's bytes through one buffer; the entropy
// decoder reads every byte of a scan through here.
class Source {
public:
    explicit Source(CarveBytes& bytes) : bytes_(bytes), limit_(bytes.limit()), buffer_(64 * 1024) {}

    uint64_t limit() const { return limit_; }

    // The byte at `at`, or -1 past the limit (or where the source cannot be read).
    int at(uint64_t at)
    {
        if (at - start_ < length_)
            return buffer_[static_cast<size_t>(at - start_)];
        return slow_at(at);
    }

    // The buffered bytes from `at` on (at least one unless past the limit);
    // `n` is set to how many there are.
    const uint8_t* window(uint64_t at, size_t& n)
    {
        if (at - start_ >= length_ && slow_at(at) < 0) {
            n = 0;
            return nullptr;
        }
        n = length_ - static_cast<size_t>(at - start_);
        return buffer_.data() + (at - start_);
    }

    bool read(uint64_t at, std::span<uint8_t> out)
    {
        if (at > limit_ || out.size() > limit_ - at)
            return false;
        // An empty segment has no buffer to copy into.
        return out.empty() || bytes_.read(at, out) == out.size();
    }

private:
    int slow_at(uint64_t at)
    {
        if (at >= limit_)
            return -1;
        start_ = at;
        length_ = bytes_.read(at, buffer_);
        if (length_ == 0)
            return -1;
        return buffer_[0];
    }

    CarveBytes& bytes_;
    uint64_t limit_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t length_ = 0;
};

// ---- Huffman tables --------------------------------------------------------

constexpr int fast_bits = 11;

struct Huffman {
    bool defined = false;
    // For each prefix of fast_bits bits: code length << 8 | symbol, or 0
    // when the code is longer.
    std::array<uint16_t, 1 << fast_bits> fast{};
    std::array<int32_t, 17> max_code{};   // largest code of each length, -1 for none
    std::array<int32_t, 17> first_index{}; // symbol index minus code, per length
    std::array<uint8_t, 256> symbols{};
    // For AC tables: where a prefix holds a whole coefficient (its code and
    // its value bits), value * 4096 | run << 8 | bits used; else 0. Most
    // coefficients of a photo are short enough to be read in one look-up.
    std::array<int32_t, 1 << fast_bits> fast_ac{};
};

int32_t extend(uint32_t v, int s)
{
    return s == 0 ? 0 : (v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v));
}

// Builds the canonical code; false for a table whose codes overflow their
// lengths (or use a code of all ones, which JPEG reserves).
bool build_huffman(Huffman& h, const uint8_t* counts, const uint8_t* symbols, size_t n)
{
    h = Huffman{};
    std::copy_n(symbols, n, h.symbols.begin());
    int32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int count = counts[len - 1];
        h.first_index[len] = static_cast<int32_t>(k) - code;
        h.max_code[len] = count ? code + count - 1 : -1;
        // The codes of this length must fit in it, short of the code of all
        // ones; checked before any is put in the look-up table.
        if (count && code + count >= (1 << len))
            return false;
        for (int i = 0; i < count; ++i, ++code, ++k)
            if (len <= fast_bits) {
                const uint32_t base = static_cast<uint32_t>(code) << (fast_bits - len);
                for (uint32_t j = 0; j < (1u << (fast_bits - len)); ++j)
                    h.fast[base + j] = static_cast<uint16_t>(len << 8 | symbols[k]);
            }
        code <<= 1;
    }
    for (uint32_t i = 0; i < h.fast.size(); ++i) {
        const int len = h.fast[i] >> 8, size = h.fast[i] & 15, run = (h.fast[i] >> 4) & 15;
        if (h.fast[i] == 0 || size == 0 || len + size > fast_bits)
            continue;
        const uint32_t extra = (i >> (fast_bits - len - size)) & ((1u << size) - 1);
        h.fast_ac[i] = extend(extra, size) * 4096 + run * 256 + len + size;
    }
    h.defined = true;
    return true;
}

// ---- entropy-coded data ----------------------------------------------------

// Bits of a scan, most significant first, with stuffed zero bytes removed.
// At a marker (or the limit) it stops taking bytes and feeds zero bits; a
// decode that eats into those has run past the scan's data.
class BitReader {
public:
    explicit BitReader(Source& src) : src_(&src) {}

    void start(uint64_t at)
    {
        pos_ = at;
        bits_ = 0;
        count_ = 0;
        padding_ = 0;
        stopped_ = false;
        at_marker_ = false;
        stop_pos_ = 0;
    }

    void fill()
    {
        while (count_ <= 56) {
            // The common case: whole bytes with no 0xFF among the next eight
            // are taken without looking at each for stuffing or markers.
            if (!stopped_) {
                size_t n = 0;
                const uint8_t* w = src_->window(pos_, n);
                if (n >= 8) {
                    uint64_t word;
                    std::memcpy(&word, w, 8);
                    const uint64_t inv = ~word;
                    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                        const int k = (64 - count_) >> 3;
                        uint64_t v = 0;
                        for (int i = 0; i < k; ++i)
                            v = v << 8 | w[i];
                        bits_ |= v << (64 - count_ - 8 * k);
                        count_ += 8 * k;
                        pos_ += static_cast<uint64_t>(k);
                        continue;
                    }
                }
            }
            uint32_t byte = 0;
            if (stopped_) {
                padding_ += 8;
            } else {
                const int c = src_->at(pos_);
                if (c < 0) {
                    stop(false);
                    continue;
                }
                if (c == 0xFF) {
                    const int d = src_->at(pos_ + 1);
                    if (d != 0) {
                        stop(d > 0);
                        continue;
                    }
                    pos_ += 2;
                } else {
                    ++pos_;
                }
                byte = static_cast<uint32_t>(c);
            }
            bits_ |= uint64_t{byte} << (56 - count_);
            count_ += 8;
        }
    }

    // The next fast_bits bits, with at least 32 bits buffered.
    uint32_t peek_fast()
    {
        if (count_ < 32)
            fill();
        return static_cast<uint32_t>(bits_ >> (64 - fast_bits));
    }
    void skip(int n) { consume(n); }
    void skip_bits(int n)
    {
        while (n > 0) {
            const int now = std::min(n, 32);
            if (count_ < now)
                fill();
            consume(now);
            n -= now;
        }
    }

    // A Huffman symbol, or -1 for a code the table does not have.
    int decode(const Huffman& h)
    {
        if (count_ < 32)
            fill();
        const uint16_t e = h.fast[bits_ >> (64 - fast_bits)];
        if (e != 0) {
            consume(e >> 8);
            return e & 0xFF;
        }
        const uint32_t code16 = static_cast<uint32_t>(bits_ >> 48);
        for (int len = fast_bits + 1; len <= 16; ++len) {
            const int32_t code = static_cast<int32_t>(code16 >> (16 - len));
            if (code <= h.max_code[len]) {
                consume(len);
                return h.symbols[static_cast<size_t>((code + h.first_index[len]) & 0xFF)];
            }
        }
        return -1;
    }

    uint32_t bits(int n)
    {
        if (n == 0)
            return 0;
        if (count_ < n)
            fill();
        const uint32_t v = static_cast<uint32_t>(bits_ >> (64 - n));
        consume(n);
        return v;
    }

    // Decoding has used bits that are not in the data.
    bool overrun() const { return count_ < padding_; }

    // The offset of the byte holding the next bit (stuffed bytes may put it
    // one byte early).
    uint64_t offset() const
    {
        if (overrun())
            return stop_pos_;
        const int real = count_ - padding_;
        return pos_ - static_cast<uint64_t>((real + 7) / 8);
    }

    // At the end of an interval or a scan: drops the rest of the byte and
    // tells whether a marker follows at once (no data left over).
    bool align_to_marker()
    {
        if (overrun())
            return false;
        consume((count_ - padding_) % 8);
        fill();
        return count_ == padding_ && at_marker_;
    }

    bool at_marker() const { return stopped_ && at_marker_; }
    uint64_t stop_pos() const { return stop_pos_; }

private:
    void consume(int n)
    {
        bits_ = n >= 64 ? 0 : bits_ << n;
        count_ -= n;
    }
    void stop(bool marker)
    {
        stopped_ = true;
        at_marker_ = marker;
        stop_pos_ = pos_;
    }

    Source* src_;
    uint64_t pos_ = 0;
    uint64_t bits_ = 0;
    int count_ = 0;
    int padding_ = 0;
    bool stopped_ = false;
    bool at_marker_ = false;
    uint64_t stop_pos_ = 0;
};

// ---- frame and scans -------------------------------------------------------

struct Component {
    uint8_t id = 0, h = 1, v = 1, tq = 0;
    uint32_t blocks_wide = 0, blocks_high = 0;   // blocks holding image data
    uint32_t stride = 0;                         // blocks per row, padded to whole MCUs
    uint32_t rows = 0;                           // block rows, padded to whole MCUs
    // For progressive refinement: which coefficients of each block are
    // already nonzero (bit k for zigzag position k). Allocated on demand.
    std::vector<uint64_t> nonzero;
    bool nonzero_tried = false;
};

struct Frame {
    bool present = false;
    uint8_t marker = 0;
    int precision = 8;
    uint32_t width = 0, height = 0;
    uint8_t hmax = 1, vmax = 1;
    uint32_t mcus_wide = 0, mcus_high = 0;
    std::vector<Component> components;
};

// Blocks of refinement state kept at most, over all components (8 bytes
// each, 32 MiB in all): enough for a 4:2:0 picture of about 180 megapixels.
// Bigger progressive pictures have their refinement scans checked by
// structure only.
constexpr uint64_t max_state_blocks = uint64_t{1} << 22;

struct ScanComponent {
    Component* c = nullptr;
    const Huffman* dc = nullptr;
    const Huffman* ac = nullptr;
    // The largest magnitude each coefficient (by zigzag position) can have
    // as sent: a DCT of samples of the frame's precision, quantized, shifted
    // by the scan's point transform. Random bytes soon break these.
    std::array<int32_t, 64> most{};
};

struct Scan {
    std::vector<ScanComponent> components;
    int ss = 0, se = 63, ah = 0, al = 0;
};

struct ScanOutcome {
    bool ok = true;
    uint64_t bad_offset = 0;
    // Where the scan's data stopped at a marker (when ok, the marker after
    // the scan); nothing when the data ran to the limit.
    std::optional<uint64_t> marker;
};

class Decoder {
public:
    Decoder(Source& src, const Frame& frame, const Scan& scan, uint32_t restart)
        : src_(src), frame_(frame), scan_(scan), restart_(restart), br_(src)
    {
        max_dc_ = frame.precision > 8 ? 15 : 11;
        max_ac_ = frame.precision > 8 ? 14 : 10;
    }

    ScanOutcome run(uint64_t data_start)
    {
        br_.start(data_start);
        const bool interleaved = scan_.components.size() > 1;
        const Component& only = *scan_.components[0].c;
        const uint64_t mcus = interleaved ? uint64_t{frame_.mcus_wide} * frame_.mcus_high
                                          : uint64_t{only.blocks_wide} * only.blocks_high;
        const bool progressive = frame_.marker == 0xC2;
        const bool dc_scan = scan_.ss == 0;
        uint32_t next_rst = 0;
        for (uint64_t m = 0; m < mcus; ++m) {
            if (restart_ != 0 && m != 0 && m % restart_ == 0) {
                if (!br_.align_to_marker() || src_.at(br_.stop_pos() + 1) != static_cast<int>(0xD0 + next_rst))
                    return fail();
                next_rst = (next_rst + 1) & 7;
                br_.start(br_.stop_pos() + 2);
                eobrun_ = 0;
                dc_.fill(0);
            }
            bool good = true;
            if (interleaved) {
                for (size_t ci = 0; ci < scan_.components.size(); ++ci) {
                    const ScanComponent& sc = scan_.components[ci];
                    for (uint32_t i = 0; i < uint32_t{sc.c->h} * sc.c->v && good; ++i)
                        good = progressive ? (scan_.ah == 0 ? dc_first(sc, ci) : dc_refine()) : sequential(sc, ci);
                }
            } else {
                const ScanComponent& sc = scan_.components[0];
                if (!progressive)
                    good = sequential(sc, 0);
                else if (dc_scan)
                    good = scan_.ah == 0 ? dc_first(sc, 0) : dc_refine();
                else {
                    uint64_t* nz = nullptr;
                    if (!sc.c->nonzero.empty()) {
                        const uint64_t bx = m % only.blocks_wide, by = m / only.blocks_wide;
                        nz = &sc.c->nonzero[static_cast<size_t>(by * only.stride + bx)];
                    }
                    good = scan_.ah == 0 ? ac_first(sc, nz) : ac_refine(sc, nz);
                }
            }
            if (!good || br_.overrun())
                return fail();
        }
        // After the last MCU only the padding of its byte may be left, then a
        // marker that is not a restart.
        if (!br_.align_to_marker())
            return fail();
        const int code = src_.at(br_.stop_pos() + 1);
        if (code >= 0xD0 && code <= 0xD7)
            return fail();
        return ScanOutcome{true, 0, br_.stop_pos()};
    }

private:
    ScanOutcome fail()
    {
        ScanOutcome out;
        out.ok = false;
        out.bad_offset = br_.offset();
        return out;
    }

    bool dc(const ScanComponent& sc, size_t ci)
    {
        const int s = br_.decode(*sc.dc);
        if (s < 0 || s > max_dc_)
            return false;
        dc_[ci] += extend(br_.bits(s), s);
        return dc_[ci] <= sc.most[0] && dc_[ci] >= -sc.most[0];
    }

    bool sequential(const ScanComponent& sc, size_t ci)
    {
        if (!dc(sc, ci))
            return false;
        const Huffman& ac = *sc.ac;
        for (int k = 1; k < 64; ++k) {
            const int32_t whole = ac.fast_ac[br_.peek_fast()];
            if (whole != 0) {
                br_.skip(whole & 255);
                k += (whole >> 8) & 15;
                const int32_t v = whole >> 12;   // arithmetic: the value's sign stays
                if (k > 63 || v > sc.most[k] || v < -sc.most[k])
                    return false;
                continue;
            }
            const int rs = br_.decode(ac);
            if (rs < 0)
                return false;
            const int r = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (r != 15)
                    return true;   // end of block
                k += 15;
                if (k > 63)
                    return false;
                continue;
            }
            k += r;
            if (k > 63 || size > max_ac_)
                return false;
            const int32_t v = extend(br_.bits(size), size);
            if (v > sc.most[k] || v < -sc.most[k])
                return false;
        }
        return true;
    }

    bool dc_first(const ScanComponent& sc, size_t ci) { return dc(sc, ci); }

    bool dc_refine()
    {
        br_.bits(1);
        return true;
    }

    bool ac_first(const ScanComponent& sc, uint64_t* nz)
    {
        if (eobrun_ > 0) {
            --eobrun_;
            return true;
        }
        for (int k = scan_.ss; k <= scan_.se; ++k) {
            const int32_t whole = sc.ac->fast_ac[br_.peek_fast()];
            if (whole != 0) {
                br_.skip(whole & 255);
                k += (whole >> 8) & 15;
                const int32_t v = whole >> 12;
                if (k > scan_.se || v > sc.most[k] || v < -sc.most[k])
                    return false;
                if (nz)
                    *nz |= uint64_t{1} << k;
                continue;
            }
            const int rs = br_.decode(*sc.ac);
            if (rs < 0)
                return false;
            const int r = rs >> 4, s = rs & 15;
            if (s == 0) {
                if (r < 15) {
                    eobrun_ = (1u << r) + br_.bits(r) - 1;
                    return true;
                }
                k += 15;
                if (k > scan_.se)
                    return false;
                continue;
            }
            k += r;
            if (k > scan_.se || s > max_ac_)
                return false;
            const int32_t v = extend(br_.bits(s), s);
            if (v > sc.most[k] || v < -sc.most[k])
                return false;
            if (nz)
                *nz |= uint64_t{1} << k;
        }
        return true;
    }

    // Bits from..to of a block's nonzero map (from <= to <= 63).
    static uint64_t positions(int from, int to)
    {
        const uint64_t upto = to >= 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1;
        return upto & ~((uint64_t{1} << from) - 1);
    }

    bool ac_refine(const ScanComponent& sc, uint64_t* nz)
    {
        // Without the state of earlier scans the refinement bits cannot be
        // told from new coefficients; the scan is then checked by its
        // structure only (see the caller).
        if (nz == nullptr)
            return false;
        int k = scan_.ss;
        if (eobrun_ == 0) {
            for (; k <= scan_.se; ++k) {
                const int rs = br_.decode(*sc.ac);
                if (rs < 0)
                    return false;
                int r = rs >> 4;
                const int s = rs & 15;
                if (s != 0) {
                    if (s != 1)
                        return false;
                    br_.bits(1);
                } else if (r != 15) {
                    eobrun_ = (1u << r) + br_.bits(r);
                    break;
                }
                // Past coefficients already nonzero (each gets a correction
                // bit, whose value does not matter here) and r zero ones, to
                // the zero where the new coefficient goes.
                uint64_t zeros = ~*nz & positions(k, scan_.se);
                for (; r > 0 && zeros != 0; --r)
                    zeros &= zeros - 1;
                const int to = zeros != 0 ? std::countr_zero(zeros) : scan_.se + 1;
                if (to > k)
                    br_.skip_bits(std::popcount(*nz & positions(k, to - 1)));
                k = to;
                if (s != 0) {
                    if (k > scan_.se)
                        return false;
                    *nz |= uint64_t{1} << k;
                }
            }
        }
        if (eobrun_ > 0) {
            // A correction bit for each coefficient already nonzero.
            if (k <= scan_.se)
                br_.skip_bits(std::popcount(*nz & positions(k, scan_.se)));
            --eobrun_;
        }
        return true;
    }

    Source& src_;
    const Frame& frame_;
    const Scan& scan_;
    uint32_t restart_;
    BitReader br_;
    uint32_t eobrun_ = 0;
    std::array<int32_t, 4> dc_{};   // DC predictors, per scan component
    int max_dc_ = 11;
    int max_ac_ = 10;
};

// The first offset from `from` on where a marker other than a restart
// begins (an 0xFF not followed by a stuffed zero, a fill byte or RSTn), or
// nothing before the limit. With `restart` set, restart markers must come
// in order, and the first out of order is given as a failure in `bad`.
std::optional<uint64_t> next_marker(Source& src, uint64_t from, bool check_restarts, std::optional<uint64_t>* bad)
{
    uint32_t next_rst = 0;
    for (uint64_t at = from;; ++at) {
        const int c = src.at(at);
        if (c < 0)
            return std::nullopt;
        if (c != 0xFF)
            continue;
        const int d = src.at(at + 1);
        if (d < 0)
            return std::nullopt;
        if (d == 0 || d == 0xFF)
            continue;
        if (d >= 0xD0 && d <= 0xD7) {
            if (check_restarts && bad && !*bad && static_cast<uint32_t>(d - 0xD0) != next_rst)
                *bad = at;
            next_rst = (static_cast<uint32_t>(d - 0xD0) + 1) & 7;
            ++at;
            continue;
        }
        return at;
    }
}

// ---- the end rule ----------------------------------------------------------

bool is_sof(int m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Markers that may follow SOI directly in files found in the wild.
bool first_marker(int m)
{
    return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xFE || m == 0xDD || (m >= 0xC0 && m <= 0xC3);
}

bool jpeg_begins(std::span<const uint8_t> head)
{
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF || !first_marker(head[3]))
        return false;
    // The segments that lie within the head must chain: each length leads to
    // the next marker.
    size_t at = 2;
    while (at + 4 <= head.size()) {
        if (head[at] != 0xFF)
            return false;
        // Fill bytes may come before a marker.
        if (head[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        const int m = head[at + 1];
        if (m == 0xDA || m == 0xD9)
            return true;
        if (!(first_marker(m) || is_sof(m) || (m >= 0xF0 && m <= 0xFD) || m == 0xDC || m == 0xCC))
            return false;
        const size_t length = size_t{head[at + 2]} << 8 | head[at + 3];
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return true;
}

class JpegCarver {
public:
    explicit JpegCarver(CarveBytes& bytes) : src_(bytes) {}

    std::optional<CarveResult> run()
    {
        if (src_.at(0) != 0xFF || src_.at(1) != 0xD8)
            return std::nullopt;
        uint64_t at = 2;
        bool first = true;
        while (true) {
            // A marker: 0xFF, maybe more 0xFF fill bytes, then its code.
            if (src_.at(at) != 0xFF)
                return broken(at, first);
            uint64_t code_at = at + 1;
            while (src_.at(code_at) == 0xFF && code_at - at < 4096)
                ++code_at;
            const int m = src_.at(code_at);
            if (m < 0)
                return broken(src_.limit(), first);
            const uint64_t after_code = code_at + 1;
            if (m == 0xD9) {
                if (!scanned_)
                    return std::nullopt;   // tables only, or a thumbnail's tail: no picture
                return finish(after_code);
            }
            if (m == 0x01) {   // TEM stands alone
                at = after_code;
                continue;
            }
            if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m <= 0xBF || m == 0xFF)
                return broken(at, first);
            const int hi = src_.at(after_code), lo = src_.at(after_code + 1);
            if (hi < 0 || lo < 0)
                return broken(src_.limit(), first);
            const uint32_t length = static_cast<uint32_t>(hi << 8 | lo);
            if (length < 2)
                return broken(at, first);
            const uint64_t body = after_code + 2;
            const uint64_t end = after_code + length;
            if (end > src_.limit())
                return broken(src_.limit(), first);
            std::vector<uint8_t> segment;
            if (m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xDA || is_sof(m) || (m == 0xE1 && date_ == 0)) {
                segment.resize(length - 2);
                if (!src_.read(body, segment))
                    return broken(body, first);
            }
            bool good = true;
            switch (m) {
            case 0xC4: good = define_huffman(segment); break;
            case 0xDB: good = define_quant(segment); break;
            case 0xDD:
                good = segment.size() == 2;
                if (good)
                    restart_ = uint32_t{segment[0]} << 8 | segment[1];
                break;
            case 0xE1: read_exif(segment); break;
            default:
                if (is_sof(m))
                    good = define_frame(m, segment);
                break;
            }
            if (!good)
                return broken(at, first);
            first = false;
            if (m != 0xDA) {
                at = end;
                continue;
            }
            const auto next = scan(segment, end);
            if (!next)
                return cut();
            at = *next;
        }
    }

private:
    // The structure breaks at `at`: no JPEG at all if this is its first
    // segment, else cut there.
    std::optional<CarveResult> broken(uint64_t at, bool first)
    {
        if (first)
            return std::nullopt;
        note_bad(at);
        return cut();
    }

    void note_bad(uint64_t at)
    {
        if (!bad_)
            bad_ = std::min(at, src_.limit());
    }

    std::optional<CarveResult> cut()
    {
        CarveResult r;
        r.extension = "jpg";
        r.date = date_;
        r.state = CarveState::cut;
        r.bad_offset = bad_.value_or(src_.limit());
        r.length = r.bad_offset;
        return r;
    }

    std::optional<CarveResult> finish(uint64_t end)
    {
        CarveResult r;
        r.extension = "jpg";
        r.date = date_;
        r.length = end;
        if (bad_) {
            r.state = CarveState::damaged;
            r.bad_offset = *bad_;
        }
        return r;
    }

    void read_exif(std::span<const uint8_t> s)
    {
        static constexpr uint8_t tag[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (s.size() > 6 && std::memcmp(s.data(), tag, 6) == 0)
            date_ = exif_date(s.subspan(6));
    }

    bool define_huffman(std::span<const uint8_t> s)
    {
        size_t at = 0;
        while (at < s.size()) {
            if (s.size() - at < 17)
                return false;
            const int tc = s[at] >> 4, th = s[at] & 15;
            if (tc > 1 || th > 3)
                return false;
            size_t n = 0;
            for (int i = 0; i < 16; ++i)
                n += s[at + 1 + i];
            if (n > 256 || s.size() - at - 17 < n)
                return false;
            Huffman& h = tc == 0 ? dc_[th] : ac_[th];
            if (!build_huffman(h, &s[at + 1], &s[at + 17], n))
                return false;
            at += 17 + n;
        }
        return true;
    }

    bool define_quant(std::span<const uint8_t> s)
    {
        size_t at = 0;
        while (at < s.size()) {
            const int pq = s[at] >> 4, tq = s[at] & 15;
            if (pq > 1 || tq > 3)
                return false;
            const size_t n = pq ? 128 : 64;
            if (s.size() - at - 1 < n)
                return false;
            for (size_t k = 0; k < 64; ++k)
                quant_[tq][k] = pq ? static_cast<uint16_t>(s[at + 1 + 2 * k] << 8 | s[at + 2 + 2 * k]) : s[at + 1 + k];
            at += 1 + n;
        }
        return !s.empty();
    }

    bool define_frame(int m, std::span<const uint8_t> s)
    {
        if (frame_.present || s.size() < 6)
            return false;
        Frame f;
        f.present = true;
        f.marker = static_cast<uint8_t>(m);
        f.precision = s[0];
        f.height = uint32_t{s[1]} << 8 | s[2];
        f.width = uint32_t{s[3]} << 8 | s[4];
        const size_t n = s[5];
        if (f.width == 0 || n == 0 || n > 4 || s.size() != 6 + 3 * n)
            return false;
        const bool lossless = m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF;
        if (lossless ? (f.precision < 2 || f.precision > 16) : (f.precision != 8 && f.precision != 12))
            return false;
        for (size_t i = 0; i < n; ++i) {
            Component c;
            c.id = s[6 + 3 * i];
            c.h = s[7 + 3 * i] >> 4;
            c.v = s[7 + 3 * i] & 15;
            c.tq = s[8 + 3 * i];
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || (s[8 + 3 * i] > 3))
                return false;
            for (const Component& other : f.components)
                if (other.id == c.id)
                    return false;
            f.hmax = std::max(f.hmax, c.h);
            f.vmax = std::max(f.vmax, c.v);
            f.components.push_back(c);
        }
        f.mcus_wide = (f.width + 8u * f.hmax - 1) / (8u * f.hmax);
        f.mcus_high = (f.height + 8u * f.vmax - 1) / (8u * f.vmax);
        for (Component& c : f.components) {
            const uint32_t w = (f.width * c.h + f.hmax - 1) / f.hmax;
            const uint32_t h = (f.height * c.v + f.vmax - 1) / f.vmax;
            c.blocks_wide = (w + 7) / 8;
            c.blocks_high = (h + 7) / 8;
            c.stride = f.mcus_wide * c.h;
            c.rows = f.mcus_high * c.v;
        }
        frame_ = std::move(f);
        return true;
    }

    // The scan whose header is `s` and whose data begins at `data`: decoded
    // where this decoder can, else walked by structure. Gives where the
    // marker walk goes on, or nothing when the data ran to the limit.
    std::optional<uint64_t> scan(std::span<const uint8_t> s, uint64_t data)
    {
        scanned_ = true;
        Scan sc;
        bool good = s.size() >= 4 && frame_.present;
        const size_t n = good ? s[0] : 0;
        if (good && (n == 0 || n > 4 || s.size() != 4 + 2 * n))
            good = false;
        for (size_t i = 0; good && i < n; ++i) {
            ScanComponent c;
            for (Component& fc : frame_.components)
                if (fc.id == s[1 + 2 * i])
                    c.c = &fc;
            const int td = s[2 + 2 * i] >> 4, ta = s[2 + 2 * i] & 15;
            if (c.c == nullptr || td > 3 || ta > 3) {
                good = false;
                break;
            }
            c.dc = &dc_[td];
            c.ac = &ac_[ta];
            // A DCT coefficient of samples of P bits is at most 2^(P+2) in
            // magnitude; quantized by q it is at most that over q. A sixteenth
            // more, and two, leave room for encoders' rounding and inexact
            // transforms.
            const int32_t top = int32_t{1} << (frame_.precision + 2);
            for (size_t k = 0; k < 64; ++k) {
                const int32_t q = quant_[c.c->tq][k];
                c.most[k] = q == 0 ? top + top / 16 : (top + top / 16) / q + 2;
            }
            sc.components.push_back(c);
        }
        if (good) {
            sc.ss = s[1 + 2 * n];
            sc.se = s[2 + 2 * n];
            sc.ah = s[3 + 2 * n] >> 4;
            sc.al = s[3 + 2 * n] & 15;
            // The point transform sends coefficients shifted right by Al.
            if (sc.al < 16)
                for (ScanComponent& c : sc.components)
                    for (int32_t& m : c.most)
                        m = (m >> sc.al) + 1;
        }
        const bool huffman = frame_.marker == 0xC0 || frame_.marker == 0xC1 || frame_.marker == 0xC2;
        const bool progressive = frame_.marker == 0xC2;
        if (good && huffman && frame_.height != 0) {
            if (progressive) {
                if (sc.ss > 63 || sc.se > 63 || sc.ss > sc.se || sc.ah > 13 || sc.al > 13 ||
                    (sc.ss == 0 && sc.se != 0) || (sc.ss != 0 && n != 1))
                    good = false;
            } else if (sc.ss != 0 || sc.se != 63 || sc.ah != 0 || sc.al != 0) {
                good = false;
            }
            for (const ScanComponent& c : sc.components) {
                const bool needs_dc = sc.ss == 0 && sc.ah == 0;
                const bool needs_ac = sc.se != 0;
                if ((needs_dc && !c.dc->defined) || (needs_ac && !c.ac->defined))
                    good = false;
            }
        }
        if (!good) {
            // A scan header that does not fit the frame: the data cannot be
            // read; look for where it ends all the same.
            note_bad(data);
            return next_marker(src_, data, false, nullptr);
        }
        bool decodable = huffman && frame_.height != 0;
        if (decodable && progressive && sc.ss != 0) {
            Component& c = *sc.components[0].c;
            if (!c.nonzero_tried) {
                c.nonzero_tried = true;
                const uint64_t blocks = uint64_t{c.stride} * c.rows;
                if (state_blocks_ + blocks <= max_state_blocks) {
                    c.nonzero.assign(static_cast<size_t>(blocks), 0);
                    state_blocks_ += blocks;
                }
            }
            if (sc.ah != 0 && c.nonzero.empty())
                decodable = false;
        }
        if (!decodable) {
            // Lossless, arithmetic-coded, or too big to keep refinement state
            // for: check the data by its structure (stuffing, restart order).
            std::optional<uint64_t> bad;
            const auto end = next_marker(src_, data, restart_ != 0, &bad);
            if (bad)
                note_bad(*bad);
            if (!end)
                note_bad(src_.limit());
            return end;
        }
        Decoder d(src_, frame_, sc, restart_);
        const ScanOutcome out = d.run(data);
        if (out.ok)
            return out.marker;
        note_bad(out.bad_offset);
        // Past a decode error, look for the next marker: the file may still
        // end in its EOI, damaged on the way.
        return next_marker(src_, out.bad_offset, false, nullptr);
    }

    Source src_;
    Frame frame_;
    std::array<Huffman, 4> dc_{}, ac_{};
    // Quantization tables in zigzag order; 0 where none was given.
    std::array<std::array<uint16_t, 64>, 4> quant_{};
    uint32_t restart_ = 0;
    bool scanned_ = false;
    uint64_t state_blocks_ = 0;
    std::optional<uint64_t> bad_;
    double date_ = 0;
};

std::optional<CarveResult> jpeg_carve(CarveBytes& bytes)
{
    return JpegCarver(bytes).run();
}

// Entropy-coded data has every 0xFF followed by a stuffed zero, a restart
// marker or the end of the picture, and is not mostly zeros. Zeros decode
// as valid blocks with many tables, so they would not stop the decoding.
bool jpeg_foreign(std::span<const uint8_t> block)
{
    size_t zeros = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        if (block[i] == 0)
            ++zeros;
        else if (block[i] == 0xFF && i + 1 < block.size()) {
            const uint8_t next = block[i + 1];
            if (next != 0 && next != 0xD9 && (next < 0xD0 || next > 0xD7))
                return true;
        }
    }
    return zeros * 2 > block.size();
}

} // namespace

const CarveFormat jpeg_format{"JPEG", jpeg_begins, jpeg_carve, jpeg_foreign};

} // namespace fw::carve
