#include "model/preview_text.h"

#include <algorithm>
#include <array>

#include "model/file_types.h"

namespace fw {

namespace {

constexpr size_t sample_bytes = 4096;

bool known_text_extension(std::string_view name)
{
    static constexpr std::array<std::string_view, 40> text_extensions = {
        ".TXT", ".TEXT", ".LOG", ".CSV", ".TSV", ".INI", ".CFG", ".CONF", ".INF", ".MD",  ".NFO", ".DIZ", ".ME",  ".SRT",
        ".XML", ".HTML", ".HTM", ".JSON", ".YAML", ".YML", ".CSS", ".JS",  ".TS",  ".C",   ".H",   ".CPP", ".HPP", ".CC",
        ".CS",  ".JAVA", ".PY",  ".PAS", ".BAS",  ".SH",  ".BAT", ".CMD", ".PS1", ".SQL", ".REG", ".TEX"};
    const std::string ext = file_extension(name);
    return std::find(text_extensions.begin(), text_extensions.end(), ext) != text_extensions.end();
}

// Control characters plain text is made of: tab, line feed, vertical tab,
// form feed, carriage return, and the DOS end-of-file mark.
bool text_control(uint8_t c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

} // namespace

size_t utf8_prefix(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return std::string_view::npos;
        }
        size_t k = 1;
        for (; k <= n && i + k < s.size(); ++k) {
            const auto d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return std::string_view::npos;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (k <= n)   // cut at the end
            return i;
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return std::string_view::npos;
        i += n + 1;
    }
    return i;
}

bool looks_like_text(std::span<const uint8_t> bytes, std::string_view name)
{
    const bool text_name = known_text_extension(name);
    if (bytes.empty())
        return text_name;
    const std::span<const uint8_t> sample = bytes.first(std::min(bytes.size(), sample_bytes));
    size_t odd = 0;
    size_t high = 0;
    for (uint8_t c : sample) {
        if (c == 0)
            return false;
        if ((c < 0x20 && !text_control(c)) || c == 0x7F)
            ++odd;
        if (c >= 0x80)
            ++high;
    }
    // At most 1 in 50 control characters, or 1 in 10 under a text name.
    if (odd * (text_name ? 10 : 50) > sample.size())
        return false;
    if (text_name || high == 0)
        return true;
    const std::string_view chars(reinterpret_cast<const char*>(sample.data()), sample.size());
    // Latin-1 text has a letter above 0x7F here and there, not one in four.
    return utf8_prefix(chars) != std::string_view::npos || high * 4 <= sample.size();
}

PreviewText preview_text(std::span<const uint8_t> bytes, size_t lines, size_t max_bytes)
{
    PreviewText out;
    const size_t n = std::min(bytes.size(), max_bytes);
    size_t ended = 0;
    for (size_t i = 0; i < n && ended < lines; ++i) {
        const auto c = static_cast<char>(bytes[i]);
        if (c == '\r') {
            out.text += '\n';
            ++ended;
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out.text += c;
            if (c == '\n')
                ++ended;
        }
    }
    // The last line shown needs no break after it.
    if (!out.text.empty() && out.text.back() == '\n')
        out.text.pop_back();
    const size_t whole = utf8_prefix(out.text);
    out.utf8 = whole != std::string_view::npos;
    if (out.utf8)
        out.text.resize(whole);
    return out;
}

} // namespace fw
