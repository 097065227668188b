// ZIP and the formats built on it (Office Open XML, OpenDocument, EPUB, JAR,
// APK). The local headers are walked entry by entry to the central
// directory, then the central directory's entries, then its end record
// (with the ZIP64 record and locator when there are). An entry whose sizes
// come after its data (a data descriptor) is ended by finding that
// descriptor: the first descriptor signature whose compressed size is the
// distance walked.
//
// Checked on the way: every entry's CRC-32 (stored data directly, deflated
// data inflated), within a budget per archive so that a large archive costs
// a bounded amount of decompression; every central entry's local header
// offset names a local header with the same name; the end record's entry
// count, directory offset and size.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"

namespace fw::carve {
namespace {

using namespace fields;

constexpr uint32_t local_sig = 0x04034b50;
constexpr uint32_t central_sig = 0x02014b50;
constexpr uint32_t end_sig = 0x06054b50;
constexpr uint32_t zip64_end_sig = 0x06064b50;
constexpr uint32_t zip64_locator_sig = 0x07064b50;
constexpr uint32_t descriptor_sig = 0x08074b50;
constexpr uint32_t signature_sig = 0x05054b50;

// Decompressed bytes' CRCs are checked for the first this many compressed
// bytes of an archive; entries beyond are checked by structure only.
constexpr uint64_t crc_budget = 64u << 20;
// The largest member read whole to find a date or a type in it.
constexpr uint64_t small_member = 1u << 20;

bool plausible_method(uint16_t m)
{
    return m <= 6 || m == 8 || m == 9 || m == 10 || m == 12 || m == 14 || m == 18 || m == 19 || (m >= 93 && m <= 99);
}

// The fields of a local header that can be judged from its 30 bytes and name.
bool plausible_local(const uint8_t* p, std::span<const uint8_t> name)
{
    const uint16_t flags = le16(p + 6);
    const uint16_t name_len = le16(p + 26);
    if ((le16(p + 4) & 0xFF) > 90 || (flags & 0xD780) || !plausible_method(le16(p + 8)) || name_len == 0 ||
        name_len > 4096)
        return false;
    for (uint8_t c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool zip_begins(std::span<const uint8_t> head)
{
    if (head.size() < 30 || le32(head.data()) != local_sig)
        return false;
    const size_t name_len = le16(head.data() + 26);
    const size_t shown = std::min(name_len, head.size() - 30);
    return plausible_local(head.data(), head.subspan(30, shown));
}

uint64_t name_hash(std::span<const uint8_t> name)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t c : name)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

bool name_is(std::span<const uint8_t> name, std::string_view s)
{
    return name.size() == s.size() && std::memcmp(name.data(), s.data(), s.size()) == 0;
}
bool name_starts(std::span<const uint8_t> name, std::string_view s)
{
    return name.size() >= s.size() && std::memcmp(name.data(), s.data(), s.size()) == 0;
}

// The ZIP64 extended information field of an extra block: the 64-bit
// values that replace the 32-bit fields set to all ones, in their order.
struct Zip64Values {
    uint64_t values[3] = {};
    int count = 0;
    bool present = false;
};
Zip64Values zip64_extra(std::span<const uint8_t> extra)
{
    Zip64Values z;
    size_t at = 0;
    while (extra.size() - at >= 4) {
        const uint16_t id = le16(extra.data() + at), len = le16(extra.data() + at + 2);
        if (len > extra.size() - at - 4)
            break;
        if (id == 0x0001) {
            z.present = true;
            for (size_t i = 0; i < 3 && (i + 1) * 8 <= len; ++i)
                z.values[z.count++] = le64(extra.data() + at + 4 + i * 8);
            break;
        }
        at += 4 + len;
    }
    return z;
}

// Reads blocks of CarveBytes forward for searching, with a few bytes of
// overlap so that a signature across two blocks is not missed.
class BlockScan {
public:
    explicit BlockScan(CarveBytes& bytes) : bytes_(bytes), buffer_(std::max<size_t>(buffer_for(bytes, 256 * 1024), 4)) {}

    // The first offset in [from, to) where `sig` (4 bytes) lies and `accept`
    // holds, or nothing.
    template <typename Accept>
    std::optional<uint64_t> find(uint64_t from, uint64_t to, const uint8_t* sig, Accept accept)
    {
        to = std::min(to, bytes_.limit());
        for (uint64_t block = from; block < to;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), to - block + 3));
            const size_t got = bytes_.read(block, std::span(buffer_.data(), want));
            if (got < 4)
                return std::nullopt;
            for (size_t i = 0; i + 4 <= got && block + i < to; ++i) {
                const void* hit = std::memchr(buffer_.data() + i, sig[0], got - 3 - i);
                if (!hit)
                    break;
                i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer_.data());
                if (block + i >= to)
                    break;
                if (std::memcmp(buffer_.data() + i, sig, 4) == 0 && accept(block + i))
                    return block + i;
            }
            block += got - 3;
        }
        return std::nullopt;
    }

private:
    CarveBytes& bytes_;
    std::vector<uint8_t> buffer_;
};

// The CRC-32 of an entry's data, decompressing deflated data; nothing when
// the data cannot be decoded, with `bad` at about where it failed.
std::optional<uint32_t> data_crc(CarveBytes& bytes, uint64_t at, uint64_t size, uint16_t method, uint64_t& bad)
{
    std::vector<uint8_t> in(std::max<size_t>(buffer_for(bytes, 64 * 1024), 1));
    uLong crc = crc32(0L, Z_NULL, 0);
    if (method == 0) {
        for (uint64_t done = 0; done < size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), size - done));
            if (!read_exact(bytes, at + done, std::span(in.data(), n))) {
                bad = at + done;
                return std::nullopt;
            }
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            done += n;
        }
        return static_cast<uint32_t>(crc);
    }
    std::vector<uint8_t> out(64 * 1024);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    uint64_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), size - fed));
            if (n == 0 || !read_exact(bytes, at + fed, std::span(in.data(), n)))
                break;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
    }
    const uint64_t used = z.total_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        bad = at + std::min(used, size);
        return std::nullopt;
    }
    return static_cast<uint32_t>(crc);
}

// Whether the data at `at` starts as a deflate stream: the first 64 KiB of
// it inflate without an error. Checked before a search for a data
// descriptor, which has no end but limit(), so that bytes that only look
// like a local header cost one small read.
bool deflate_starts(CarveBytes& bytes, uint64_t at)
{
    std::vector<uint8_t> in(std::max<size_t>(buffer_for(bytes, 64 * 1024), 1)), out(64 * 1024);
    const size_t got = bytes.read(at, in);
    if (got == 0)
        return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_in > 0) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_out > 0)
            break;
    }
    inflateEnd(&z);
    return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
}

// A small member's content, inflated when deflated; empty when it cannot be.
std::string member_text(CarveBytes& bytes, uint64_t at, uint64_t csize, uint64_t usize, uint16_t method)
{
    if (csize > small_member || usize > small_member || (method != 0 && method != 8))
        return {};
    std::vector<uint8_t> in(static_cast<size_t>(csize));
    if (!read_exact(bytes, at, in))
        return {};
    if (method == 0)
        return std::string(in.begin(), in.end());
    std::string out(static_cast<size_t>(usize), '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string{};
}

// "YYYY-MM-DDTHH:MM:SS" at the start of `s` (the seconds and time optional)
// as a day count; 0 when it is not one.
double iso_date(std::string_view s)
{
    auto num = [&](size_t at, size_t n, int& v) {
        if (s.size() < at + n)
            return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
        return 0;
    if (s.size() >= 16 && s[10] == 'T' && num(11, 2, h) && s[13] == ':' && num(14, 2, mi)) {
        if (s.size() >= 19 && s[16] == ':')
            num(17, 2, sec);
    }
    double days = 0;
    return encode_date_time(y, mo, d, h, mi, sec, days) ? days : 0;
}

// The text of the first element named `tag` in an XML document.
double element_date(const std::string& xml, std::string_view tag)
{
    const std::string open = "<" + std::string(tag);
    size_t at = xml.find(open);
    while (at != std::string::npos) {
        const char after = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
        if (after == '>' || after == ' ' || after == '/' || after == '\t' || after == '\n' || after == '\r') {
            const size_t close = xml.find('>', at);
            if (close == std::string::npos)
                return 0;
            size_t text = close + 1;
            while (text < xml.size() && (xml[text] == ' ' || xml[text] == '\n' || xml[text] == '\r' || xml[text] == '\t'))
                ++text;
            return iso_date(std::string_view(xml).substr(text));
        }
        at = xml.find(open, at + 1);
    }
    return 0;
}

struct LocalEntry {
    uint64_t offset;
    uint64_t name;
};

// What the member names say about the kind of archive.
struct Kind {
    bool content_types = false, word = false, xl = false, ppt = false;
    bool manifest = false, android = false;
    std::string mimetype;  // the first member, when it is "mimetype"
    std::string_view extension() const
    {
        if (content_types && word) return "docx";
        if (content_types && xl) return "xlsx";
        if (content_types && ppt) return "pptx";
        if (mimetype == "application/vnd.oasis.opendocument.text") return "odt";
        if (mimetype == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
        if (mimetype == "application/vnd.oasis.opendocument.presentation") return "odp";
        if (mimetype == "application/epub+zip") return "epub";
        if (android) return "apk";
        if (manifest) return "jar";
        return "zip";
    }
};

class ZipWalk {
public:
    explicit ZipWalk(CarveBytes& bytes) : bytes_(bytes), limit_(bytes.limit()), scan_(bytes) {}

    std::optional<CarveResult> run();

private:
    void damage(uint64_t at)
    {
        if (!damaged_) {
            damaged_ = true;
            bad_ = at;
        }
    }
    CarveResult cut(uint64_t at)
    {
        CarveResult r;
        r.state = CarveState::cut;
        r.length = std::min(at, limit_);
        r.bad_offset = damaged_ ? std::min(bad_, r.length) : r.length;
        r.extension = kind_.extension();
        r.date = date_;
        return r;
    }
    enum class Entry { sound, not_one, ran_out };
    Entry local_entry(uint64_t at, uint64_t& next);
    std::optional<uint64_t> find_descriptor(uint64_t data, bool zip64, uint64_t& csize, uint32_t& crc,
                                            uint64_t& usize);
    void note_member(std::span<const uint8_t> name, uint64_t data, uint64_t csize, uint64_t usize, uint16_t method,
                     bool first);

    CarveBytes& bytes_;
    const uint64_t limit_;
    BlockScan scan_;
    // The local headers walked, for the directory's entries to be checked
    // against; an archive of more entries than this has only its first
    // ones checked so.
    static constexpr size_t most_locals = size_t{1} << 22;
    std::vector<LocalEntry> locals_;
    bool locals_complete_ = true;
    uint64_t local_count_ = 0;
    Kind kind_;
    double date_ = 0;
    bool damaged_ = false;
    uint64_t bad_ = 0;
    uint64_t crc_checked_ = 0;
};

void ZipWalk::note_member(std::span<const uint8_t> name, uint64_t data, uint64_t csize, uint64_t usize,
                          uint16_t method, bool first)
{
    if (name_is(name, "[Content_Types].xml"))
        kind_.content_types = true;
    else if (name_starts(name, "word/"))
        kind_.word = true;
    else if (name_starts(name, "xl/"))
        kind_.xl = true;
    else if (name_starts(name, "ppt/"))
        kind_.ppt = true;
    else if (name_is(name, "META-INF/MANIFEST.MF"))
        kind_.manifest = true;
    else if (name_is(name, "AndroidManifest.xml") || name_is(name, "classes.dex"))
        kind_.android = true;
    else if (first && name_is(name, "mimetype") && csize <= 128)
        kind_.mimetype = member_text(bytes_, data, csize, usize, method);
    else if (name_is(name, "docProps/core.xml") && date_ == 0)
        date_ = element_date(member_text(bytes_, data, csize, usize, method), "dcterms:created");
    else if (name_is(name, "meta.xml") && date_ == 0)
        date_ = element_date(member_text(bytes_, data, csize, usize, method), "meta:creation-date");
}

// The data descriptor after data starting at `data`: the first descriptor
// signature followed by a compressed size that is the distance from `data`
// to it. (The signature is optional in the format, but the writers that
// leave it out are rare enough that such entries are left to end the walk.)
// Returns the offset after the descriptor.
std::optional<uint64_t> ZipWalk::find_descriptor(uint64_t data, bool zip64, uint64_t& csize, uint32_t& crc,
                                                 uint64_t& usize)
{
    const size_t width = zip64 ? 8 : 4;
    const uint64_t bound = zip64 ? limit_ : std::min(limit_, data + uint64_t{0xFFFFFFFF} + 4 + 2 * width);
    std::optional<uint64_t> after;
    auto accept = [&](uint64_t desc) {
        std::array<uint8_t, 20> d{};
        if (!read_exact(bytes_, desc + 4, std::span(d.data(), 4 + 2 * width)))
            return false;
        const uint64_t c = width == 8 ? le64(d.data() + 4) : le32(d.data() + 4);
        if (c != desc - data)
            return false;
        crc = le32(d.data());
        csize = c;
        usize = width == 8 ? le64(d.data() + 12) : le32(d.data() + 8);
        after = desc + 8 + 2 * width;
        return true;
    };
    const uint8_t sig[4] = {'P', 'K', 0x07, 0x08};
    if (scan_.find(data, bound, sig, accept))
        return after;
    return std::nullopt;
}

// One local header at `at` and its data; false when it is not one.
ZipWalk::Entry ZipWalk::local_entry(uint64_t at, uint64_t& next)
{
    std::array<uint8_t, 30> h{};
    if (!read_exact(bytes_, at, h) || le32(h.data()) != local_sig)
        return Entry::not_one;
    const uint16_t flags = le16(h.data() + 6), method = le16(h.data() + 8);
    const size_t name_len = le16(h.data() + 26), extra_len = le16(h.data() + 28);
    std::vector<uint8_t> names(name_len + extra_len);
    if (!read_exact(bytes_, at + 30, names))
        return Entry::not_one;
    const auto name = std::span<const uint8_t>(names).first(name_len);
    if (!plausible_local(h.data(), name))
        return Entry::not_one;
    const Zip64Values z = zip64_extra(std::span<const uint8_t>(names).subspan(name_len));
    uint32_t crc = le32(h.data() + 14);
    uint64_t csize = le32(h.data() + 18), usize = le32(h.data() + 22);
    if (z.present && (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) && z.count >= 2) {
        usize = z.values[0];
        csize = z.values[1];
    }
    const uint64_t data = at + 30 + name_len + extra_len;
    if (flags & 8) {
        if (method == 8 && !(flags & 1) && !deflate_starts(bytes_, data))
            return Entry::not_one;
        const auto after = find_descriptor(data, z.present, csize, crc, usize);
        if (!after)
            return Entry::ran_out;
        next = *after;
    } else {
        if (data > limit_ || csize > limit_ - data)
            return Entry::ran_out;
        next = data + csize;
    }
    if (locals_.size() < most_locals)
        locals_.push_back({at, name_hash(name)});
    else
        locals_complete_ = false;
    ++local_count_;
    note_member(name, data, csize, usize, method, local_count_ == 1);
    if (!(flags & 1) && (method == 0 || method == 8) && crc_checked_ + csize <= crc_budget) {
        crc_checked_ += csize;
        uint64_t bad = data;
        const auto got = data_crc(bytes_, data, csize, method, bad);
        if (!got)
            damage(bad);
        else if (*got != crc)
            damage(data);
    }
    return Entry::sound;
}

std::optional<CarveResult> ZipWalk::run()
{
    uint64_t at = 0;
    uint64_t sound_to = 0;   // past the last header found sound
    while (true) {
        uint64_t next = 0;
        std::array<uint8_t, 4> sig{};
        if (!read_exact(bytes_, at, sig))
            break;
        if (le32(sig.data()) != local_sig)
            break;
        const Entry got = local_entry(at, next);
        if (got == Entry::not_one && local_count_ == 0)
            return std::nullopt;
        if (got == Entry::ran_out)
            return cut(limit_);
        if (got == Entry::not_one)
            break;
        sound_to = at + 30;
        at = next;
    }
    if (local_count_ == 0)
        return std::nullopt;

    // The central directory.
    const uint64_t directory = at;
    uint64_t entries = 0;
    while (true) {
        std::array<uint8_t, 46> c{};
        if (!read_exact(bytes_, at, c) || le32(c.data()) != central_sig)
            break;
        const size_t name_len = le16(c.data() + 28), extra_len = le16(c.data() + 30), comment_len = le16(c.data() + 32);
        std::vector<uint8_t> names(name_len + extra_len);
        if (!read_exact(bytes_, at + 46, names))
            return cut(at);
        const auto name = std::span<const uint8_t>(names).first(name_len);
        uint64_t local = le32(c.data() + 42);
        if (local == 0xFFFFFFFF) {
            // The 64-bit values come in a fixed order, each only when its
            // 32-bit field is all ones.
            const Zip64Values z = zip64_extra(std::span<const uint8_t>(names).subspan(name_len));
            int i = (le32(c.data() + 24) == 0xFFFFFFFF) + (le32(c.data() + 20) == 0xFFFFFFFF);
            if (i < z.count)
                local = z.values[i];
        }
        const auto found = std::lower_bound(locals_.begin(), locals_.end(), local,
                                            [](const LocalEntry& e, uint64_t o) { return e.offset < o; });
        if (found == locals_.end() ? locals_complete_ : found->offset != local || found->name != name_hash(name))
            damage(at);
        ++entries;
        if (limit_ - at < 46 + name_len + extra_len + comment_len)
            return cut(at);
        sound_to = at + 46;
        at += 46 + name_len + extra_len + comment_len;
    }
    // A digital signature may close the directory.
    {
        std::array<uint8_t, 6> s{};
        if (read_exact(bytes_, at, s) && le32(s.data()) == signature_sig) {
            if (limit_ - at < 6u + le16(s.data() + 4))
                return cut(at);
            at += 6 + le16(s.data() + 4);
        }
    }
    const uint64_t directory_end = at;
    uint64_t want_entries = 0, want_offset = 0, want_size = 0;
    bool zip64 = false;
    std::array<uint8_t, 56> e{};
    if (read_exact(bytes_, at, std::span(e.data(), 4)) && le32(e.data()) == zip64_end_sig) {
        if (!read_exact(bytes_, at, e))
            return cut(at);
        const uint64_t record = le64(e.data() + 4);
        if (record < 44 || record > limit_ - at - 12)
            return cut(at);
        zip64 = true;
        want_entries = le64(e.data() + 32);
        want_size = le64(e.data() + 40);
        want_offset = le64(e.data() + 48);
        at += 12 + record;
        std::array<uint8_t, 20> loc{};
        if (!read_exact(bytes_, at, loc) || le32(loc.data()) != zip64_locator_sig)
            return cut(at);
        if (le64(loc.data() + 8) != directory_end)
            damage(at);
        at += 20;
    }
    std::array<uint8_t, 22> end{};
    if (!read_exact(bytes_, at, end) || le32(end.data()) != end_sig) {
        // The next header (an entry's, the directory's or the end record)
        // was not found where the one before says it begins.
        CarveResult r = cut(at);
        if (at < limit_ && sound_to < at) {
            r.expected_at = at;
            r.sound_to = sound_to;
            r.expected = "PK";
        }
        return r;
    }
    const uint64_t end_at = at;
    const uint64_t comment = le16(end.data() + 20);
    if (end_at + 22 + comment > limit_)
        return cut(end_at + 22);
    if (!zip64 || le16(end.data() + 10) != 0xFFFF)
        want_entries = le16(end.data() + 10);
    if (!zip64 || le32(end.data() + 12) != 0xFFFFFFFF)
        want_size = le32(end.data() + 12);
    if (!zip64 || le32(end.data() + 16) != 0xFFFFFFFF)
        want_offset = le32(end.data() + 16);
    if (want_entries != entries || want_offset != directory || want_size != directory_end - directory)
        damage(end_at);

    CarveResult r;
    r.length = end_at + 22 + comment;
    r.extension = kind_.extension();
    r.date = date_;
    if (damaged_) {
        r.state = CarveState::damaged;
        r.bad_offset = bad_;
    }
    return r;
}

std::optional<CarveResult> zip_carve(CarveBytes& bytes)
{
    ZipWalk walk(bytes);
    return walk.run();
}

} // namespace

const CarveFormat zip_format{"ZIP", zip_begins, zip_carve};

} // namespace fw::carve
