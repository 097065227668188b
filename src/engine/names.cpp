/*
 * Builds the texts made from volume data. safe_name_piece turns one raw name into a single usable
 * name, record_folder_pieces splits a record's "C:\..." path into such names, and compose_target
 * joins the folder, the optional folder names and the file name with '/'. size_text gives the
 * list's size wording with a chosen or locale decimal separator, and wide_to_ansi turns UTF-16
 * text into UTF-8. The functions keep no state and call only each other and the C library.
 */
#include "engine/names.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace fw {

std::string safe_name_piece(std::string_view piece)
{
    std::string s;
    s.reserve(piece.size());
    for (char c : piece)
        s += (c == '/' || c == '\0') ? '_' : c;
    if (s.empty() || s == ".")
        s = "_";
    else if (s == "..")
        s = "__";
    // Linux takes at most 255 bytes a name; never cut inside a UTF-8 sequence.
    if (s.size() > 255) {
        size_t cut = 255;
        // The loop backs up over UTF-8 continuation bytes, so the cut falls before a whole
        // character and the result may be shorter than 255 bytes.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut;
        s.resize(cut);
    }
    return s;
}

std::vector<std::string> record_folder_pieces(const FoundFile& file)
{
    std::vector<std::string> pieces;
    std::string_view rel(file.path);
    if (rel.size() <= 3)
        return pieces;
    rel.remove_prefix(3);   // "C:\"
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('\\', start);
        if (end == std::string_view::npos)
            end = rel.size();
        // A zero-length piece between backslashes is skipped rather than turned into "_".
        if (end > start)
            pieces.push_back(safe_name_piece(rel.substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

std::filesystem::path compose_target(const std::filesystem::path& target_folder, const FoundFile& file,
                                     bool keep_folder)
{
    std::string target = target_folder.native();
    // A '/' is added only between pieces, so a folder that already ends in '/' gets no doubled
    // separator.
    auto add = [&target](const std::string& piece) {
        if (!target.empty() && target.back() != '/')
            target += '/';
        target += piece;
    };
    if (keep_folder)
        for (const std::string& piece : record_folder_pieces(file))
            add(piece);
    add(safe_name_piece(file.name));
    return target;
}

std::string size_text(int64_t size, char decimal_separator)
{
    char buf[64];
    // Megabytes use decimal 1,000,000 units, while kilobytes use 1024 units: 2048 gives "2 Kb".
    if (size >= 1000000) {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(size) / 1000000.0);
        std::string s(buf);
        char locale_point = '.';
        if (const std::lconv* lc = std::localeconv(); lc && lc->decimal_point && lc->decimal_point[0])
            locale_point = lc->decimal_point[0];
        char want = decimal_separator ? decimal_separator : locale_point;
        // The decimal point printed under the current locale, or a plain '.', becomes the wanted
        // separator.
        for (char& c : s)
            if (c == locale_point || c == '.')
                c = want;
        return s + " Mb";
    }
    if (size < 1024)
        return std::to_string(size) + " b";
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(size) / 1024.0);
    return std::string(buf) + " Kb";
}

std::string wide_to_ansi(std::u16string_view text, uint16_t)
{
    std::string out;
    out.reserve(text.size());
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c == 0)
            break;
        // A lone surrogate, or a high one not followed by a low one, falls to the '?' branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFF) {
            out += '?';
        } else {
            put(c);
        }
    }
    return out;
}

} // namespace fw
