// PDF: the header, then the body walked token by token as the format writes
// it at top level: indirect objects ("N G obj ... endobj", a stream's data
// skipped by its direct /Length or else by looking for "endstream"), xref
// tables, trailers, startxref and comments. The file ends after the last
// "%%EOF" (and its line end) that the walk reached; the walk stops at the
// first thing that is none of these: another file's bytes, or a "%PDF-"
// header of the next file.
//
// Bound: there is no size bound; the walk is content-based. It also stops
// at a run of more than 64 KiB of white space or a comment line longer than
// 64 KiB: writers separate objects by a line break or a few spaces, and the
// free space after a file is often zeros (white space to PDF), which must
// not be read to its end.
//
// An update appended to the file adds objects and another "%%EOF"; when
// objects follow the last "%%EOF" and the walk breaks before another one,
// the update was cut off and the file is cut there.
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/carve/carve_fields.h"
#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"

namespace fw::carve {
namespace {

using namespace fields;

constexpr uint64_t white_bound = 64 * 1024;
constexpr uint64_t object_text_bound = 64u << 20;  // an object's text outside its stream

bool pdf_header(std::span<const uint8_t> p)
{
    if (p.size() < 8 || std::memcmp(p.data(), "%PDF-", 5) != 0 || p[6] != '.')
        return false;
    return (p[5] == '1' && p[7] >= '0' && p[7] <= '7') || (p[5] == '2' && p[7] == '0');
}

bool pdf_begins(std::span<const uint8_t> head) { return pdf_header(head); }

bool is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delim(uint8_t c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}
bool is_regular(uint8_t c) { return !is_white(c) && !is_delim(c); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

class PdfWalk {
public:
    explicit PdfWalk(CarveBytes& bytes) : bytes_(bytes), cur_(bytes, buffer_for(bytes, 256 * 1024)) {}
    std::optional<CarveResult> run();

private:
    // Reads a run of regular characters (a keyword or number), up to 32.
    std::string word()
    {
        std::string w;
        while (w.size() < 32) {
            const auto c = cur_.peek();
            if (!c || !is_regular(*c))
                break;
            w.push_back(static_cast<char>(*c));
            cur_.skip(1);
        }
        return w;
    }
    bool skip_white(uint64_t bound = white_bound)
    {
        const uint64_t from = cur_.offset();
        while (true) {
            const auto c = cur_.peek();
            if (!c || !is_white(*c))
                return true;
            if (cur_.offset() - from > bound)
                return false;
            cur_.skip(1);
        }
    }
    bool skip_line()
    {
        const uint64_t from = cur_.offset();
        while (true) {
            const auto c = cur_.next();
            if (!c)
                return false;
            if (*c == '\n' || *c == '\r')
                return true;
            if (cur_.offset() - from > white_bound)
                return false;
        }
    }
    void skip_eol()
    {
        auto c = cur_.peek();
        if (c == '\r') {
            cur_.skip(1);
            c = cur_.peek();
        }
        if (c == '\n')
            cur_.skip(1);
    }
    bool looking_at(std::string_view s)
    {
        std::array<uint8_t, 16> b{};
        const uint64_t at = cur_.offset();
        const bool ok = cur_.take(std::span(b.data(), s.size())) && std::memcmp(b.data(), s.data(), s.size()) == 0;
        cur_.seek(at);
        return ok;
    }
    std::optional<uint64_t> number()
    {
        const std::string w = word();
        if (w.empty() || w.size() > 19)
            return std::nullopt;
        uint64_t v = 0;
        for (char c : w) {
            if (!is_digit(static_cast<uint8_t>(c)))
                return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return v;
    }
    bool literal_string();
    bool hex_string();
    void creation_date();
    bool stream(uint64_t length);
    std::optional<uint64_t> find_endstream(uint64_t from);
    bool object_body(bool in_trailer);
    bool xref_table();

    CarveBytes& bytes_;
    ByteCursor cur_;
    double date_ = 0;
    std::optional<uint64_t> startxref_;
};

bool PdfWalk::literal_string()
{
    // At the opening parenthesis; strings nest and escape with backslash.
    cur_.skip(1);
    int depth = 1;
    const uint64_t from = cur_.offset();
    while (depth > 0) {
        const auto c = cur_.next();
        if (!c || cur_.offset() - from > object_text_bound)
            return false;
        if (*c == '\\')
            cur_.skip(1);
        else if (*c == '(')
            ++depth;
        else if (*c == ')')
            --depth;
    }
    return true;
}

bool PdfWalk::hex_string()
{
    cur_.skip(1);
    while (true) {
        const auto c = cur_.next();
        if (!c)
            return false;
        if (*c == '>')
            return true;
        if (!is_white(*c) && !std::isxdigit(*c))
            return false;
    }
}

// "/CreationDate (D:YYYYMMDDHHmmSS...)": the parts after the year are
// optional; the time is the one written, its zone offset left aside.
void PdfWalk::creation_date()
{
    if (!skip_white() || cur_.peek() != '(')
        return;
    std::array<uint8_t, 17> b{};
    const uint64_t at = cur_.offset();
    const size_t got = bytes_.read(at + 1, b);
    size_t i = got >= 2 && b[0] == 'D' && b[1] == ':' ? 2 : 0;
    int parts[6] = {0, 1, 1, 0, 0, 0};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        if (i + widths[k] > got || !is_digit(b[i]) || !is_digit(b[i + widths[k] - 1]))
            break;
        int v = 0;
        bool digits = true;
        for (int j = 0; j < widths[k]; ++j) {
            digits = digits && is_digit(b[i + j]);
            v = v * 10 + (b[i + j] - '0');
        }
        if (!digits)
            break;
        parts[k] = v;
        i += widths[k];
        if (k == 0 && v == 0)
            return;
    }
    double days = 0;
    if (parts[0] > 0 && encode_date_time(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], days))
        date_ = days;
}

// At the data after "stream" and its line end: skips the data and
// "endstream".
bool PdfWalk::stream(uint64_t length)
{
    const uint64_t data = cur_.offset();
    if (length != UINT64_MAX && length <= bytes_.limit() - std::min(bytes_.limit(), data)) {
        cur_.seek(data + length);
        for (int i = 0; i < 3 && cur_.peek() && is_white(*cur_.peek()); ++i)
            cur_.skip(1);
        if (looking_at("endstream")) {
            cur_.skip(9);
            return true;
        }
    }
    // No usable length: the first "endstream" ends the data.
    const auto found = find_endstream(data);
    if (!found)
        return false;
    cur_.seek(*found + 9);
    return true;
}

// The first "endstream" at or after `from`, searched block by block.
std::optional<uint64_t> PdfWalk::find_endstream(uint64_t from)
{
    static constexpr std::string_view word = "endstream";
    std::vector<uint8_t> block(std::max<size_t>(buffer_for(bytes_, 256 * 1024), word.size()));
    for (uint64_t at = from; at < bytes_.limit();) {
        const size_t got = bytes_.read(at, block);
        if (got < word.size())
            return std::nullopt;
        const uint8_t* p = block.data();
        const uint8_t* end = block.data() + got - word.size() + 1;
        while (p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
            if (!p)
                break;
            if (std::memcmp(p, word.data(), word.size()) == 0)
                return at + static_cast<uint64_t>(p - block.data());
            ++p;
        }
        at += got - word.size() + 1;
    }
    return std::nullopt;
}

// The text of an object after "obj" to its "endobj" (or of a trailer's
// dictionary to its closing ">>").
bool PdfWalk::object_body(bool in_trailer)
{
    const uint64_t from = cur_.offset();
    uint64_t stream_bytes = 0;  // not counted in the object's text
    int depth = 0;
    // The stream's length when given directly (all ones when not).
    uint64_t length = UINT64_MAX;
    while (cur_.offset() - from - stream_bytes < object_text_bound) {
        if (!skip_white())
            return false;
        const auto c = cur_.peek();
        if (!c)
            return false;
        if (*c == '(') {
            if (!literal_string())
                return false;
        } else if (*c == '<') {
            if (looking_at("<<")) {
                cur_.skip(2);
                ++depth;
            } else if (!hex_string()) {
                return false;
            }
        } else if (*c == '>') {
            if (!looking_at(">>"))
                return false;
            cur_.skip(2);
            if (--depth <= 0 && in_trailer)
                return true;
        } else if (*c == '%') {
            if (!skip_line())
                return false;
        } else if (*c == '/') {
            cur_.skip(1);
            const std::string name = word();
            if (name == "Length") {
                if (!skip_white())
                    return false;
                const auto n = number();
                const uint64_t after = cur_.offset();
                length = n ? *n : UINT64_MAX;
                // "N G R" is a reference: the length is elsewhere.
                if (n && skip_white() && number() && skip_white() && cur_.peek() == 'R')
                    length = UINT64_MAX;
                cur_.seek(after);
            } else if (name == "CreationDate") {
                creation_date();
            }
        } else if (*c == '[' || *c == ']' || *c == '{' || *c == '}') {
            cur_.skip(1);
        } else if (*c == ')') {
            return false;
        } else {
            const std::string w = word();
            if (w == "endobj")
                return !in_trailer;
            if (w == "obj" || w == "endstream" || w == "xref" || w == "trailer" || w == "startxref")
                return false;
            if (w == "stream") {
                if (in_trailer)
                    return false;
                skip_eol();
                const uint64_t data = cur_.offset();
                if (!stream(length))
                    return false;
                stream_bytes += cur_.offset() - data;
                length = UINT64_MAX;
            }
            if (w.empty())
                cur_.skip(1);
        }
    }
    return false;
}

// After "xref": its subsections, each "first count" and count entries of
// 20 bytes ("nnnnnnnnnn ggggg n" and a two-byte line end).
bool PdfWalk::xref_table()
{
    while (true) {
        if (!skip_white())
            return false;
        const auto c = cur_.peek();
        if (!c || !is_digit(*c))
            return true;
        const auto first = number();
        if (!first || !skip_white())
            return false;
        const auto count = number();
        if (!count)
            return false;
        skip_white(2);
        for (uint64_t i = 0; i < *count; ++i) {
            std::array<uint8_t, 20> e{};
            if (!cur_.take(e))
                return false;
            if (!is_digit(e[0]) || !is_digit(e[9]) || e[10] != ' ' || !is_digit(e[11]) || e[16] != ' ' ||
                (e[17] != 'n' && e[17] != 'f') || !(is_white(e[18]) && is_white(e[19])))
                return false;
        }
    }
}

std::optional<CarveResult> PdfWalk::run()
{
    std::array<uint8_t, 8> h{};
    if (!read_exact(bytes_, 0, h) || !pdf_header(h))
        return std::nullopt;
    const uint64_t limit = bytes_.limit();
    cur_.seek(8);
    skip_line();

    uint64_t eof_end = 0;
    std::optional<uint64_t> eof_startxref;
    uint64_t startxref_at = 0, eof_startxref_at = 0;
    bool startxref_seen = false;
    bool structure_after_eof = false;
    uint64_t stop = 0;
    while (true) {
        stop = cur_.offset();
        if (!skip_white())
            break;
        stop = cur_.offset();
        const auto c = cur_.peek();
        if (!c)
            break;
        if (*c == '%') {
            if (looking_at("%%EOF")) {
                // With no startxref before it, the damage shows at the %%EOF.
                eof_startxref_at = startxref_seen ? startxref_at : stop;
                cur_.skip(5);
                skip_eol();
                eof_end = cur_.offset();
                eof_startxref = startxref_;
                structure_after_eof = false;
                continue;
            }
            if (looking_at("%PDF-") || !skip_line())
                break;
            continue;
        }
        const std::string w = word();
        if (!w.empty() && is_digit(static_cast<uint8_t>(w[0]))) {
            cur_.seek(stop);
            const auto num = number();
            if (!num || !skip_white() || !number() || !skip_white() || word() != "obj" || !object_body(false))
                break;
        } else if (w == "xref") {
            if (!xref_table())
                break;
        } else if (w == "trailer") {
            if (!skip_white() || !looking_at("<<") || !object_body(true))
                break;
        } else if (w == "startxref") {
            startxref_at = stop;
            startxref_seen = true;
            if (!skip_white())
                break;
            startxref_ = number();
            if (!startxref_)
                break;
        } else {
            break;
        }
        structure_after_eof = true;
    }

    CarveResult r;
    r.extension = "pdf";
    r.date = date_;
    if (eof_end == 0 || structure_after_eof) {
        r.state = CarveState::cut;
        r.length = std::min(stop, limit);
        r.bad_offset = r.length;
        return r;
    }
    r.length = eof_end;
    // The last startxref must point at a cross-reference table or stream.
    bool points = false;
    if (eof_startxref && *eof_startxref < eof_end) {
        std::array<uint8_t, 32> t{};
        const size_t got = bytes_.read(*eof_startxref, t);
        const std::string_view s(reinterpret_cast<const char*>(t.data()), got);
        if (s.starts_with("xref")) {
            points = true;
        } else {
            // "N G obj"
            size_t i = 0;
            auto digits = [&] {
                const size_t from = i;
                while (i < s.size() && is_digit(static_cast<uint8_t>(s[i])))
                    ++i;
                return i > from;
            };
            auto white = [&] {
                const size_t from = i;
                while (i < s.size() && is_white(static_cast<uint8_t>(s[i])))
                    ++i;
                return i > from;
            };
            points = digits() && white() && digits() && white() && s.substr(i).starts_with("obj");
        }
    }
    if (!points) {
        r.state = CarveState::damaged;
        r.bad_offset = eof_startxref && *eof_startxref < eof_end ? *eof_startxref : eof_startxref_at;
    }
    return r;
}

std::optional<CarveResult> pdf_carve(CarveBytes& bytes)
{
    PdfWalk walk(bytes);
    return walk.run();
}

} // namespace

const CarveFormat pdf_format{"PDF", pdf_begins, pdf_carve};

} // namespace fw::carve
