#include "app/language.h"

#include <array>
#include <map>
#include <mutex>
#include <string_view>

#include "app/lang/tables.h"
#include "log/log.h"
#include "platform/debug_settings.h"
#include "platform/locale.h"

namespace {

constexpr int kAnySubLanguage = -1;
constexpr uint16_t kPrimaryJapanese = 17;

// One user-interface language: which system languages choose it, its table,
// code, layout widths and the line logged when it is chosen.
struct LanguageRow {
  uint32_t primary;  // 0 = every language no other row takes
  int subLanguage;   // kAnySubLanguage or the one sub-language this row takes
  const lang::LangTable* table;
  const char* code;
  std::array<int, 6> metrics;
  const char* logText;
};

// The first matching row wins; the last one takes every other language.
// Chinese, Japanese: the option rows' boxes are one pixel wider than two
// ideographs of the label font need, so "接受" and "加入" are not clipped.
constexpr LanguageRow kRows[] = {
    {3, kAnySubLanguage, &lang::kSpanish, "ESP", {80, 280, 80, 460, 180, 180},
     "Language is CATALA(XiBanYa), id = %d"},
    {4, 2, &lang::kChineseSimplified, "CHS", {53, 95, 53, 170, 180, 180},
     "Language is CHS(JianTi), id = %d"},
    {4, kAnySubLanguage, &lang::kChineseTraditional, "CHT", {53, 95, 53, 170, 180, 180},
     "Language is ZH(FanTi), id = %d"},
    {5, kAnySubLanguage, &lang::kCzech, "CSY", {90, 270, 90, 360, 300, 180},
     "Language is CZ(JieKe), id = %d"},
    {7, kAnySubLanguage, &lang::kGerman, "GER", {105, 190, 105, 450, 180, 180},
     "Language is DE(DeGuo), id = %d"},
    {10, kAnySubLanguage, &lang::kSpanish, "ESP", {80, 280, 80, 460, 180, 180},
     "Language is SPANISH(XiBanYa), id = %d"},
    {12, kAnySubLanguage, &lang::kFrench, "FRA", {85, 220, 90, 420, 300, 180},
     "Language is FR(FaGuo), id = %d"},
    {14, kAnySubLanguage, &lang::kHungarian, "HUN", {100, 220, 110, 410, 180, 180},
     "Language is HU(XiongYaLi), id = %d"},
    {16, kAnySubLanguage, &lang::kItalian, "ITA", {90, 270, 105, 480, 180, 180},
     "Language is IT(YiDaLi), id = %d"},
    {17, kAnySubLanguage, &lang::kJapanese, "JPN", {53, 165, 53, 295, 320, 180},
     "Language is JP(RiBen), id = %d"},
    {19, kAnySubLanguage, &lang::kDutch, "NLD", {103, 260, 103, 360, 180, 180},
     "Language is NL(HeLan), id = %d"},
    {20, kAnySubLanguage, &lang::kNorwegian, "NOR", {65, 130, 75, 360, 200, 180},
     "Language is NO(NuoWei), id = %d"},
    {21, kAnySubLanguage, &lang::kPolish, "POL", {85, 260, 72, 300, 180, 180},
     "Language is PL(BoLan), id = %d"},
    {22, kAnySubLanguage, &lang::kPortuguese, "BRA", {75, 230, 85, 470, 180, 180},
     "Language is PT(PuTaoYa), id = %d"},
    {25, kAnySubLanguage, &lang::kRussian, "RUS", {88, 360, 143, 400, 180, 180},
     "Language is RU(ErLuoSi), id = %d"},
    {29, kAnySubLanguage, &lang::kSwedish, "SVE", {93, 160, 70, 320, 180, 180},
     "Language is SVE(RuiDian), id = %d"},
    {0, kAnySubLanguage, &lang::kEnglish, "ENU", {75, 165, 55, 320, 240, 180},
     "Language is EN, id = %d"},
};

const LanguageRow& RowFor(uint32_t languageId) {
  const uint32_t primary = languageId & 0x3FF;
  const int subLanguage = static_cast<int>(languageId >> 10);
  for (const LanguageRow& row : kRows) {
    if (row.primary == 0) return row;
    if (row.primary == primary && (row.subLanguage == kAnySubLanguage || row.subLanguage == subLanguage)) {
      return row;
    }
  }
  return kRows[std::size(kRows) - 1];
}

constexpr std::string_view kPlaceholder = "__PRODUCT_NAME__";

// The process-wide language state. Filled by InitLanguage, read by every
// thread; one lock covers it and the cache of substituted texts.
struct LanguageState {
  std::mutex lock;
  std::string productName = "Demo";
  std::map<int, const char*> texts;  // id -> text of the chosen language, English beneath
  std::map<int, std::string> cache;  // id -> text with the product name filled in
  const LanguageRow* row = nullptr;
};

LanguageState& State() {
  static LanguageState state;
  return state;
}

std::string Substitute(std::string text, const std::string& value) {
  size_t pos = 0;
  while ((pos = text.find(kPlaceholder, pos)) != std::string::npos) {
    text.replace(pos, kPlaceholder.size(), value);
    pos += value.size();
  }
  return text;
}

}  // namespace

bool InitLanguage(const char* productName, uint32_t languageId) {
  if ((languageId & 0xFFFF) == 0) languageId = platform::SystemDefaultLanguageId();
  const int testLanguage = platform::ReadDebugSetting("setup_test_language", 0);
  if (testLanguage != 0) languageId = static_cast<uint32_t>(testLanguage);

  const LanguageRow& row = RowFor(languageId);
  LogMessage(row.logText, static_cast<int>(languageId));

  LanguageState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (productName != nullptr) state.productName = productName;
  state.texts.clear();
  state.cache.clear();
  for (const lang::LangEntry& entry : lang::kEnglish) state.texts[entry.id] = entry.text;
  for (const lang::LangEntry& entry : *row.table) state.texts[entry.id] = entry.text;
  state.row = &row;
  return true;
}

std::string GetLangText(int id) {
  LanguageState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  const auto text = state.texts.find(id);
  if (text == state.texts.end()) return "UnKnow";
  auto cached = state.cache.find(id);
  if (cached == state.cache.end()) {
    cached = state.cache.emplace(id, Substitute(text->second, state.productName)).first;
  }
  return cached->second;
}

int GetLayoutMetric(int index) {
  LanguageState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.row == nullptr || index < 0 || index >= static_cast<int>(state.row->metrics.size())) return 0;
  return state.row->metrics[static_cast<size_t>(index)];
}

std::string GetLanguageCode() {
  LanguageState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.row == nullptr ? std::string() : state.row->code;
}

bool IsJapaneseSystem() { return (platform::SystemDefaultLanguageId() & 0x3FF) == kPrimaryJapanese; }
