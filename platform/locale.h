#pragma once
// The user's language as the installer sees it: a Windows-style language id
// (primary language in the low ten bits, sub-language above them) taken from
// the POSIX locale environment, and the English name of that language.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Language id of the locale in effect for messages: the first non-empty of
// LC_ALL, LC_MESSAGES and LANG, as the C library picks it. "C", "POSIX", an
// empty or missing setting give 0x0409 (English, United States); a language
// the table does not know gives 0x1000 (a locale without a language id).
uint16_t SystemDefaultLanguageId();

// Language id of one locale name "language[_TERRITORY][.codeset][@modifier]",
// for example "de_DE.UTF-8" -> 0x0407, "zh_TW" -> 0x0404, "pt_PT" -> 0x0816.
// A language without a territory, or with a territory the table does not
// list, gets the language's default sub-language.
uint16_t LanguageIdFromLocaleName(std::string_view locale);

// English name of the language of `id` ("German", "Chinese", "Portuguese");
// only the primary language counts. "Unknown" for ids the table does not know.
std::string EnglishLanguageName(uint16_t id);

}  // namespace platform
