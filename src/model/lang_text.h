// The numbered interface texts in 27 languages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr int32_t english_base = 10000;

// Texts from this number on belong to the command-line program. Every
// language has them, whatever its count of window texts.
inline constexpr int first_cli_text = 300;
inline constexpr int cli_text_end = 320;
// Window texts added after the numbered tables (the Deep Search and Carve
// options and their hints): every language has them too, whatever its count.
inline constexpr int first_added_text = 320;
inline constexpr int added_text_end = 340;
inline constexpr int text_deep_search = first_added_text;
inline constexpr int text_deep_search_hint = first_added_text + 1;
inline constexpr int text_carve = first_added_text + 2;
inline constexpr int text_carve_hint = first_added_text + 3;

struct LanguageInfo {
    std::string code;        // file stem under resources/lang, e.g. "fr"
    std::string english;     // English name of the language
    int32_t base = 0;
    int32_t text_count = 0;  // window texts present: numbers 0 .. text_count - 1
};

// The languages in the order of their buttons.
const std::vector<LanguageInfo>& languages();
// The language with this code or base, or nullptr.
const LanguageInfo* language_by_code(std::string_view code);
const LanguageInfo* language_by_base(int32_t base);

// Text number n of the language with this base; a missing or empty text is
// taken from English; empty when English lacks it too.
std::string lang_text(int32_t base, int n);

} // namespace fw
