// Texts made from volume data: sizes as the list shows them, UTF-16 names,
// and the safe file and folder names a recovery writes under.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace fw {

// The " b" / " Kb" / " Mb" text of a size, with the given decimal separator
// (0: the locale's).
std::string size_text(int64_t size, char decimal_separator = 0);

// UTF-16LE text to the system code page (UTF-8): stops at a NUL; unpaired
// surrogates and 0xFFFF become "?".
std::string wide_to_ansi(std::u16string_view text, uint16_t code_page = 0);

// One piece of a path made from volume data, safe to use as one file or
// folder name here: no "/", no NUL, never ".", ".." or empty, at most 255 bytes.
std::string safe_name_piece(std::string_view piece);

// The record's folders below its drive root ("C:\a\b\" gives a, b), each
// made safe as one name.
std::vector<std::string> record_folder_pieces(const FoundFile& file);

// The file a recovery would write to when no name is taken: target folder,
// optionally the record's folders, then its name; every piece made safe.
std::filesystem::path compose_target(const std::filesystem::path& target_folder, const FoundFile& file,
                                     bool keep_folder);

} // namespace fw
