/*
 * Turns found files and raw, possibly invalid byte strings into text for terminals, CSV and JSON,
 * and lines up tables. Each helper is built on utf8_sequence, which checks one UTF-8 sequence.
 * terminal_text escapes invalid bytes, control characters and bidirectional marks. csv_field adds
 * CSV quoting on top of terminal_text. valid_utf8 and append_json_string replace invalid bytes
 * with U+FFFD. utf8_length and aligned_table measure width in terminal columns, counting wide East
 * Asian characters twice.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdint>

namespace fw::cli {

// The flag bit is masked off a carved file's record number; other files print record_no as it is,
// e.g. "c:65".
std::string file_id(const FoundFile& f)
{
    // A carved file is named by the cluster it begins on: "c:f12345".
    if (is_carved(f))
        return std::string(1, f.drive_letter) + ":f" + std::to_string(f.record_no & ~carved_record_flag);
    return std::string(1, f.drive_letter) + ":" + std::to_string(f.record_no);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence(const std::string& s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    // The lead byte gives the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // stray continuation byte or 0xF8 and above gives 0; e.g. 0xC3 >> 5 is 6, so 2.
    size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // 0x7F >> n keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF; e.g. C0 80 decodes to 0, which
    // is below least[2] = 0x80, so it is invalid.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The code point of the valid n-byte sequence at s[i].
uint32_t code_point(const std::string& s, size_t i, size_t n)
{
    // Only called after utf8_sequence accepted n bytes, so the continuation bytes are not checked
    // again; n == 1 keeps all 7 ASCII bits.
    uint32_t cp = static_cast<unsigned char>(s[i]) & (n == 1 ? 0x7F : 0x7F >> n);
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// C0 controls, DEL and C1 controls, plus the Unicode bidirectional marks, embeddings, overrides
// and isolates, any of which can reorder or hide text on a terminal.
bool unsafe_on_terminal(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string terminal_text(const std::string& s)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Runs of printable ASCII are copied at once: a recovery prints a
        // line for every file.
        size_t run = i;
        while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F)
            ++run;
        if (run > i) {
            r.append(s, i, run - i);
            i = run;
            continue;
        }
        size_t n = utf8_sequence(s, i);
        uint32_t cp = n ? code_point(s, i, n) : 0;
        if (n != 0 && !unsafe_on_terminal(cp)) {
            r.append(s, i, n);
            i += n;
        } else if (n == 0 || cp < 0x80) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
            ++i;
        } else {
            r += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                r += hex[(cp >> shift) & 15];
            i += n;
        }
    }
    return r;
}

std::string csv_field(const std::string& text)
{
    std::string s = terminal_text(text);
    // A leading =, +, - or @ gets an apostrophe so a spreadsheet does not read the field as a
    // formula.
    if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@'))
        s.insert(s.begin(), '\'');
    // Quoting only when needed, with inner quotes doubled: a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string r = "\"";
    for (char c : s) {
        if (c == '"')
            r += '"';
        r += c;
    }
    return r + "\"";
}

// Each invalid byte becomes one U+FFFD and the scan moves on one byte, e.g. "a\xFFb" gives a,
// U+FFFD, b; nlohmann::json's dump rejects invalid UTF-8 by default.
std::string valid_utf8(const std::string& s)
{
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) {
            r += "\xEF\xBF\xBD";
            ++i;
        } else {
            r.append(s, i, n);
            i += n;
        }
    }
    return r;
}

void append_json_string(std::string& out, const std::string& s)
{
    constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Runs of bytes that need nothing are copied at once; a listing
        // writes a million names.
        size_t run = i;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                break;
            ++run;
        }
        out.append(s, i, run - i);
        i = run;
        if (i == s.size())
            break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else {
            size_t n = utf8_sequence(s, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
        }
    }
    out += '"';
}

namespace {

// East Asian wide and full-width characters take two columns of a terminal.
bool wide_character(uint32_t cp)
{
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

} // namespace

// Counts terminal columns, not bytes or code points: "日本" is 6 bytes but 4 columns; an invalid
// byte counts as one column.
size_t utf8_length(const std::string& s)
{
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) {
            ++width;
            ++i;
            continue;
        }
        width += wide_character(code_point(s, i, n)) ? 2 : 1;
        i += n;
    }
    return width;
}

// Cells are escaped first so widths are measured on what is printed. Each column is as wide as its
// widest cell, plus two spaces. Rows may differ in length. Example: rows {a, bb} and {ccc, d} make
// column 0 three wide, so the first line is "a", four spaces, then "bb".
std::string aligned_table(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::vector<std::string>> shown;
    shown.reserve(rows.size());
    for (const auto& r : rows) {
        shown.emplace_back();
        shown.back().reserve(r.size());
        for (const auto& cell : r)
            shown.back().push_back(terminal_text(cell));
    }
    std::vector<size_t> width;
    for (const auto& r : shown)
        for (size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], utf8_length(r[i]));
        }
    std::string out;
    for (const auto& r : shown) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            if (i + 1 < r.size())
                line += std::string(width[i] - utf8_length(r[i]) + 2, ' ');
        }
        // The last cell is not padded, but empty trailing cells still leave the padding of the
        // cells before them, which this removes.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

} // namespace fw::cli
