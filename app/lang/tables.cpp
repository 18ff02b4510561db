/*
 * Pairs each three-letter language code with a pointer to its text table, so code that must visit
 * all sixteen can loop over one list.
 */
#include "app/lang/tables.h"

#include <array>

namespace lang {

std::span<const NamedTable> AllTables() {
  static constexpr std::array<NamedTable, 16> kAll = {{
      {"ENU", &kEnglish},
      {"ESP", &kSpanish},
      {"CHS", &kChineseSimplified},
      {"CHT", &kChineseTraditional},
      {"CSY", &kCzech},
      {"GER", &kGerman},
      {"FRA", &kFrench},
      {"HUN", &kHungarian},
      {"ITA", &kItalian},
      {"JPN", &kJapanese},
      {"NLD", &kDutch},
      {"NOR", &kNorwegian},
      {"POL", &kPolish},
      {"BRA", &kPortuguese},
      {"RUS", &kRussian},
      {"SVE", &kSwedish},
  }};
  // The span stays valid after the return because kAll is static.
  return kAll;
}

}  // namespace lang
