// Names of directory entries: the 8.3 name, the pieces of a long name, and
// the tests that decide whether an entry's name and attributes can be used.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fat/fat_layout.h"

namespace fw {

// Removes leading and trailing characters with codes up to 32.
std::string_view trim_blanks(std::string_view s);

// The 8.3 name of an entry as UTF-8: base, then "." and the extension when
// there is one, each cut at its first zero byte and trimmed. A deleted entry's
// first byte (0xE5) is shown as "_"; bytes from 0x80 up are code page 850,
// the OEM code page these names are written in.
std::string short_name(const FatDirEntry& e);

// The first eight bytes of an entry cut at the first zero byte and trimmed,
// as they stand: "." for the first entry of every subdirectory.
std::string_view raw_base_name(const FatDirEntry& e);

// Appends the characters of one long-name entry (three runs of 5, 6 and 2
// UTF-16 characters, each ending at its first 0x0000) to `piece`, leaving out
// the 0xFFFF padding that follows a name's end.
void long_name_piece(const FatLongNameEntry& e, std::u16string& piece);

// False for an empty name, one that holds any of \ / : * ? " < > |, or one
// that begins or ends with the character 0x14.
bool valid_name(std::string_view name);

// False when a reserved bit (0x40, 0x80) is set, or the volume-label bit
// (0x08) is set on anything but a long-name entry.
bool valid_attributes(uint8_t attributes);

} // namespace fw
