/*
 * Translates between POSIX locale names, Windows-style language ids and English language names
 * through one constant table. The environment lookup picks a locale name and hands it to the
 * parser, which splits it and searches the table from the most specific match to the language's
 * default. The reverse lookup tries the whole id before the primary language alone. Nothing is
 * cached, so a changed environment shows in the next call.
 */
#include "platform/locale.h"

#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

constexpr uint16_t kEnglishUnitedStates = 0x0409;
constexpr uint16_t kUnspecifiedLocale = 0x1000;

// One locale known by language id. `territory` is empty for the language's
// default, or a territory ("TW"), or "@" and a modifier ("@latin"). The
// first entry of a language is its default. The English name is the one
// Windows gives the language.
struct LocaleEntry {
  const char* language;
  const char* territory;
  uint16_t id;
  const char* englishName;
};

// Searches run from the top and stop at the first match, so order matters where ids overlap.
// Croatian, Bosnian and Serbian share the primary language 0x1A, and an id of that group that is
// not listed gets the name of the first, Croatian.
constexpr LocaleEntry kLocales[] = {
    {"ar", "", 0x0401, "Arabic"},
    {"bg", "", 0x0402, "Bulgarian"},
    {"ca", "", 0x0403, "Catalan"},
    {"zh", "", 0x0804, "Chinese"},
    {"zh", "CN", 0x0804, "Chinese"},
    {"zh", "TW", 0x0404, "Chinese"},
    {"zh", "HK", 0x0C04, "Chinese"},
    {"zh", "SG", 0x1004, "Chinese"},
    {"zh", "MO", 0x1404, "Chinese"},
    {"cs", "", 0x0405, "Czech"},
    {"da", "", 0x0406, "Danish"},
    {"de", "", 0x0407, "German"},
    {"de", "CH", 0x0807, "German"},
    {"de", "AT", 0x0C07, "German"},
    {"de", "LU", 0x1007, "German"},
    {"de", "LI", 0x1407, "German"},
    {"el", "", 0x0408, "Greek"},
    {"en", "", 0x0409, "English"},
    {"en", "GB", 0x0809, "English"},
    {"en", "AU", 0x0C09, "English"},
    {"en", "CA", 0x1009, "English"},
    {"en", "NZ", 0x1409, "English"},
    {"en", "IE", 0x1809, "English"},
    {"en", "ZA", 0x1C09, "English"},
    {"en", "IN", 0x4009, "English"},
    {"es", "", 0x0C0A, "Spanish"},
    {"es", "MX", 0x080A, "Spanish"},
    {"es", "CO", 0x240A, "Spanish"},
    {"es", "AR", 0x2C0A, "Spanish"},
    {"es", "CL", 0x340A, "Spanish"},
    {"es", "US", 0x540A, "Spanish"},
    {"fi", "", 0x040B, "Finnish"},
    {"fr", "", 0x040C, "French"},
    {"fr", "BE", 0x080C, "French"},
    {"fr", "CA", 0x0C0C, "French"},
    {"fr", "CH", 0x100C, "French"},
    {"fr", "LU", 0x140C, "French"},
    {"he", "", 0x040D, "Hebrew"},
    {"hu", "", 0x040E, "Hungarian"},
    {"is", "", 0x040F, "Icelandic"},
    {"it", "", 0x0410, "Italian"},
    {"it", "CH", 0x0810, "Italian"},
    {"ja", "", 0x0411, "Japanese"},
    {"ko", "", 0x0412, "Korean"},
    {"nl", "", 0x0413, "Dutch"},
    {"nl", "BE", 0x0813, "Dutch"},
    {"nb", "", 0x0414, "Norwegian"},
    {"no", "", 0x0414, "Norwegian"},
    {"nn", "", 0x0814, "Norwegian (Nynorsk)"},
    {"pl", "", 0x0415, "Polish"},
    {"pt", "", 0x0416, "Portuguese"},
    {"pt", "PT", 0x0816, "Portuguese"},
    {"ro", "", 0x0418, "Romanian"},
    {"ru", "", 0x0419, "Russian"},
    {"hr", "", 0x041A, "Croatian"},
    {"bs", "", 0x141A, "Bosnian"},
    {"sr", "", 0x281A, "Serbian"},
    {"sr", "@latin", 0x241A, "Serbian"},
    {"sk", "", 0x041B, "Slovak"},
    {"sq", "", 0x041C, "Albanian"},
    {"sv", "", 0x041D, "Swedish"},
    {"sv", "FI", 0x081D, "Swedish"},
    {"th", "", 0x041E, "Thai"},
    {"tr", "", 0x041F, "Turkish"},
    {"ur", "", 0x0420, "Urdu"},
    {"id", "", 0x0421, "Indonesian"},
    {"uk", "", 0x0422, "Ukrainian"},
    {"be", "", 0x0423, "Belarusian"},
    {"sl", "", 0x0424, "Slovenian"},
    {"et", "", 0x0425, "Estonian"},
    {"lv", "", 0x0426, "Latvian"},
    {"lt", "", 0x0427, "Lithuanian"},
    {"fa", "", 0x0429, "Persian"},
    {"vi", "", 0x042A, "Vietnamese"},
    {"hy", "", 0x042B, "Armenian"},
    {"az", "", 0x042C, "Azerbaijani"},
    {"eu", "", 0x042D, "Basque"},
    {"mk", "", 0x042F, "Macedonian"},
    {"af", "", 0x0436, "Afrikaans"},
    {"ka", "", 0x0437, "Georgian"},
    {"hi", "", 0x0439, "Hindi"},
    {"ga", "", 0x083C, "Irish"},
    {"ms", "", 0x043E, "Malay"},
    {"kk", "", 0x043F, "Kazakh"},
    {"sw", "", 0x0441, "Kiswahili"},
    {"bn", "", 0x0445, "Bangla"},
    {"bn", "BD", 0x0845, "Bangla"},
    {"ta", "", 0x0449, "Tamil"},
    {"cy", "", 0x0452, "Welsh"},
    {"gl", "", 0x0456, "Galician"},
    {"fil", "", 0x0464, "Filipino"},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// An empty territory matches only a default entry; it does not stand for any territory. Null means
// no such pair.
const LocaleEntry* Find(std::string_view language, std::string_view territory) {
  for (const LocaleEntry& entry : kLocales) {
    if (EqualsIgnoringCase(entry.language, language) && EqualsIgnoringCase(entry.territory, territory)) return &entry;
  }
  return nullptr;
}

}  // namespace

// Cuts the name from the right and then looks it up. "sr_RS.UTF-8@latin" splits into language
// "sr", territory "RS" and modifier "latin", and gives 0x241A; without the modifier it gives
// 0x281A.
uint16_t LanguageIdFromLocaleName(std::string_view locale) {
  // Names such as "C.UTF-8" count as plain C too. The comparison respects case, so a lower-case
  // "c" goes on to the table and ends as 0x1000.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return kEnglishUnitedStates;

  std::string_view modifier;
  // The modifier is cut first because a name may have no codeset: in "de_AT@euro" it would
  // otherwise stay attached to the territory, and "AT" would not be found.
  if (const size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale;
  std::string_view territory;
  if (const size_t underscore = locale.find('_'); underscore != std::string_view::npos) {
    language = locale.substr(0, underscore);
    territory = locale.substr(underscore + 1);
  }

  const LocaleEntry* entry = nullptr;
  // A listed modifier outranks the territory. The table marks such entries with "@", which is
  // skipped in the comparison.
  if (!modifier.empty()) {
    for (const LocaleEntry& candidate : kLocales) {
      if (EqualsIgnoringCase(candidate.language, language) && candidate.territory[0] == '@' &&
          EqualsIgnoringCase(candidate.territory + 1, modifier)) {
        entry = &candidate;
        break;
      }
    }
  }
  // Also reached when the modifier is not listed: "de_AT@euro" finds AT and gives 0x0C07.
  if (entry == nullptr && !territory.empty()) entry = Find(language, territory);
  // Many common names end here, since default territories are mostly not listed: "de_DE" has no
  // entry of its own and gets 0x0407.
  if (entry == nullptr) entry = Find(language, "");
  return entry == nullptr ? kUnspecifiedLocale : entry->id;
}

uint16_t SystemDefaultLanguageId() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even if its language is unknown: LC_ALL set to "xx"
    // gives 0x1000 although LANG may name a listed language.
    if (value != nullptr && value[0] != '\0') return LanguageIdFromLocaleName(value);
  }
  return kEnglishUnitedStates;
}

std::string EnglishLanguageName(uint16_t id) {
  // The whole id goes first because some languages share a primary language: 0x141A must give
  // Bosnian, and 0x0814 Norwegian (Nynorsk), not the group's first name.
  for (const LocaleEntry& entry : kLocales) {
    if (entry.id == id) return entry.englishName;
  }
  for (const LocaleEntry& entry : kLocales) {
    // Drops the sub-language and takes a default entry: 0x2009 is not listed, but its low ten bits
    // are 0x009, so it gives English.
    if ((entry.id & 0x3FF) == (id & 0x3FF) && entry.territory[0] == '\0') return entry.englishName;
  }
  return "Unknown";
}

}  // namespace platform
