#include "model/lang_text.h"

#include <charconv>
#include <map>

namespace fw {

struct LangResource {
    std::string_view file;
    std::string_view data;
};
extern const LangResource lang_resources[];
extern const std::size_t lang_resource_count;

namespace {

// String id -> text, as the string table of the program holds it.
using StringTable = std::map<int32_t, std::string>;

// Parses one resource file: header lines "# base=N", text lines
// "N<TAB>\"text\"" (the text is everything between the first and the last quote).
void load_file(std::string_view data, StringTable& table)
{
    int32_t base = -1;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.rfind("# base=", 0) == 0) {
            std::string_view v = line.substr(7);
            if (std::from_chars(v.data(), v.data() + v.size(), base).ec != std::errc())
                base = -1;
            continue;
        }
        if (line.empty() || line[0] == '#' || base < 0)
            continue;
        size_t tab = line.find('\t');
        size_t q1 = line.find('"');
        size_t q2 = line.rfind('"');
        if (tab == std::string_view::npos || q1 == std::string_view::npos || q2 <= q1)
            continue;
        int n = -1;
        if (std::from_chars(line.data(), line.data() + tab, n).ec != std::errc() || n < 0)
            continue;
        // A language has only the window texts its table gives it; anything
        // past that count is never shown, so English is. The command line's
        // texts and the window texts added later lie past every count, and
        // each language has its own.
        const LanguageInfo* lang = language_by_base(base);
        const bool own_text = n >= first_cli_text && n < added_text_end;
        if (lang && n >= lang->text_count && !own_text)
            continue;
        table[base + n] = std::string(line.substr(q1 + 1, q2 - q1 - 1));
    }
}

const StringTable& string_table()
{
    static const StringTable table = [] {
        StringTable t;
        for (std::size_t i = 0; i < lang_resource_count; ++i)
            load_file(lang_resources[i].data, t);
        return t;
    }();
    return table;
}

} // namespace

const std::vector<LanguageInfo>& languages()
{
    static const std::vector<LanguageInfo> list = {
        {"en", "English", 10000, 116},    {"de", "German", 30000, 91},     {"fr", "French", 25000, 88},
        {"it", "Italian", 60000, 88},     {"es", "Spanish", 35000, 91},    {"el", "Greek", 47000, 91},
        {"fi", "Finnish", 23000, 114},    {"sv", "Swedish", 33000, 88},    {"da", "Danish", 27000, 88},
        {"nl", "Dutch", 63000, 88},       {"ru", "Russian", 20000, 116},   {"uk", "Ukrainian", 37000, 88},
        {"sr", "Serbian", 57000, 88},     {"bg", "Bulgarian", 50000, 88},  {"cs", "Czech", 0, 114},
        {"sk", "Slovak", 1500, 116},      {"hu", "Hungarian", 3000, 116},  {"ro", "Romanian", 15000, 88},
        {"pl", "Polish", 43000, 88},      {"zh_CN", "Chinese (Simplified)", 45000, 88},
        {"zh_TW", "Chinese (Traditional)", 55000, 88},                    {"ja", "Japanese", 40000, 91},
        {"af", "Afrikaans", 17000, 88},   {"pt", "Portuguese", 13000, 88}, {"tr", "Turkish", 7000, 91},
        {"he", "Hebrew", 5000, 88},       {"ar", "Arabic", 53000, 88},
    };
    return list;
}

const LanguageInfo* language_by_code(std::string_view code)
{
    for (const auto& l : languages())
        if (l.code == code)
            return &l;
    return nullptr;
}

const LanguageInfo* language_by_base(int32_t base)
{
    for (const auto& l : languages())
        if (l.base == base)
            return &l;
    return nullptr;
}

std::string lang_text(int32_t base, int n)
{
    if (n < 0)
        return {};
    const StringTable& t = string_table();
    auto it = t.find(base + n);
    if (it != t.end() && !it->second.empty())
        return it->second;
    it = t.find(english_base + n);
    return it != t.end() ? it->second : std::string();
}

} // namespace fw
