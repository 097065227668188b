// How found files and drives are written out: JSON, CSV and aligned tables.
#pragma once
#include <string>
#include <vector>

#include "engine/records.h"

namespace fw::cli {

// "letter:record_no", e.g. "c:65".
std::string file_id(const FoundFile& f);

// RFC 4180 field: quoted when it holds a comma, a quote or a line break.
// Control characters and bidirectional overrides are escaped as
// terminal_text does, and a field beginning with =, +, - or @ gets a
// leading ' so that a spreadsheet never reads it as a formula.
std::string csv_field(const std::string& s);

// The text as it may be shown on a terminal: control characters (C0, DEL,
// C1), bidirectional controls (U+061C, U+200E/F, U+202A..E, U+2066..9)
// and bytes that are not UTF-8 are written as \xNN or \uNNNN, so a name
// from a volume can neither send escape sequences nor fake lines or
// reverse what it shows.
std::string terminal_text(const std::string& s);

// Columns of text padded to their widest cell (widths in terminal columns);
// every cell passes through terminal_text.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows);

// Appends `s` as a JSON string literal; bytes that are not valid UTF-8
// become U+FFFD, so the document always parses.
void append_json_string(std::string& out, const std::string& s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& s);

// Terminal columns a UTF-8 text takes: wide East Asian characters count two.
size_t utf8_length(const std::string& s);

} // namespace fw::cli
