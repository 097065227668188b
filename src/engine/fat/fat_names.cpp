#include "engine/fat/fat_names.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace fw {

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

namespace {

std::string_view field_text(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return trim_blanks(std::string_view(reinterpret_cast<const char*>(p), len));
}

// Code page 850 to UTF-8; a byte that does not convert becomes "_".
std::string oem_to_utf8(std::string_view s)
{
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    if (ascii)
        return std::string(s);
    std::string out;
    iconv_t cd = ::iconv_open("UTF-8", "CP850");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char c : s)
            out += static_cast<unsigned char>(c) >= 0x80 ? '_' : c;
        return out;
    }
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
            continue;
        }
        char in_byte = c;
        char buf[8];
        char* in = &in_byte;
        size_t in_left = 1;
        char* o = buf;
        size_t o_left = sizeof buf;
        if (::iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1))
            out += '_';
        else
            out.append(buf, sizeof buf - o_left);
    }
    ::iconv_close(cd);
    return out;
}

} // namespace

std::string short_name(const FatDirEntry& e)
{
    uint8_t base_bytes[8];
    std::copy(std::begin(e.name), std::end(e.name), base_bytes);
    bool deleted = base_bytes[0] == fat_entry_deleted;
    // 0x05 stands for a name that really begins with 0xE5, the deleted mark.
    if (base_bytes[0] == fat_entry_kanji_e5)
        base_bytes[0] = 0xE5;
    std::string_view base = field_text(base_bytes, 8);
    std::string_view ext = field_text(e.ext, 3);
    std::string name;
    if (deleted && !base.empty() && static_cast<unsigned char>(base.front()) == fat_entry_deleted) {
        // The deleted mark took the place of the first character, which is lost.
        name = "_" + oem_to_utf8(base.substr(1));
    } else {
        name = oem_to_utf8(base);
    }
    if (!ext.empty())
        name += "." + oem_to_utf8(ext);
    return name;
}

std::string_view raw_base_name(const FatDirEntry& e) { return field_text(e.name, 8); }

void long_name_piece(const FatLongNameEntry& e, std::u16string& piece)
{
    auto run = [&piece](const Le16* chars, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char16_t c = static_cast<char16_t>(chars[i].get());
            if (c == 0)
                return;
            if (c != 0xFFFF)
                piece += c;
        }
    };
    run(e.name1, 5);
    run(e.name2, 6);
    run(e.name3, 2);
}

bool valid_name(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.find_first_of("\\/:*?\"<>|") != std::string_view::npos)
        return false;
    return name.front() != '\x14' && name.back() != '\x14';
}

bool valid_attributes(uint8_t attributes)
{
    if (attributes & fat_attr_reserved)
        return false;
    return !(attributes & fat_attr_volume_label) || attributes == fat_attr_long_name;
}

} // namespace fw
