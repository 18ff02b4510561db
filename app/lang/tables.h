#pragma once
// The sixteen text tables. Each is a constant array of (id, text) pairs built
// at compile time; texts are UTF-8 and may hold "__PRODUCT_NAME__" and, in
// id 53, "XXX" for the countdown seconds.

#include <cstddef>
#include <span>

namespace lang {

// Every table holds the ids 0 to this one (Norwegian has a few gaps).
inline constexpr int kHighestTextId = 94;
// And the ids of the folder, disk and already-running messages, in every table.
inline constexpr int kFirstMessageTextId = 100;
inline constexpr int kLastMessageTextId = 108;

struct LangEntry {
  int id;
  const char* text;
};

using LangTable = std::span<const LangEntry>;

extern const LangTable kEnglish;
extern const LangTable kSpanish;
extern const LangTable kChineseSimplified;
extern const LangTable kChineseTraditional;
extern const LangTable kCzech;
extern const LangTable kGerman;
extern const LangTable kFrench;
extern const LangTable kHungarian;
extern const LangTable kItalian;
extern const LangTable kJapanese;
extern const LangTable kDutch;
extern const LangTable kNorwegian;
extern const LangTable kPolish;
extern const LangTable kPortuguese;
extern const LangTable kRussian;
extern const LangTable kSwedish;

// Every table by its language code, English first, for checks over all.
struct NamedTable {
  const char* code;
  const LangTable* table;
};
std::span<const NamedTable> AllTables();

}  // namespace lang
