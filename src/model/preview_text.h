// Whether a found file's first bytes are plain text, and the first lines of
// it the preview shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fw {

inline constexpr size_t preview_text_lines = 100;
inline constexpr size_t preview_text_bytes = 64 * 1024;

// Judged by the content of the first 4 KiB: no NUL byte and hardly any
// control characters other than tabs, line and page breaks. A known text
// extension (.txt, .log, .csv, source files, ...) lets a few more control
// characters pass, and an empty file with one counts as text; without one,
// bytes above 0x7F must form UTF-8 or stay a small share, as in Latin-1 text.
bool looks_like_text(std::span<const uint8_t> bytes, std::string_view name);

struct PreviewText {
    std::string text;    // lines ended by '\n' alone
    bool utf8 = true;    // else Latin-1
};
// The first `lines` lines, at most `max_bytes` bytes of them, with CR LF and
// lone CR made '\n'. A UTF-8 sequence cut by the end of the bytes is left
// out, so that a text cut short still reads as UTF-8.
PreviewText preview_text(std::span<const uint8_t> bytes, size_t lines = preview_text_lines,
                         size_t max_bytes = preview_text_bytes);

// How many leading bytes of `s` are whole UTF-8, when all of `s` is UTF-8
// but for a sequence cut at its end; std::string_view::npos when it is not
// UTF-8.
size_t utf8_prefix(std::string_view s);

} // namespace fw
