#pragma once
// The installer's texts in sixteen languages. InitLanguage picks the language
// once; afterwards every part asks for a text by its number. Safe to call from
// any thread: texts are returned by value.

#include <cstdint>
#include <string>

// Sets the product name substituted for "__PRODUCT_NAME__" (when not null),
// chooses the language from `languageId` (when its low 16 bits are 0, the
// system default from the locale), lets "setup_test_language" of the debug
// settings override it, logs the choice and loads the language's texts over
// the English ones. Returns true.
bool InitLanguage(const char* productName, uint32_t languageId);

// Text `id` of the chosen language with every "__PRODUCT_NAME__" replaced by
// the product name ("Demo" until InitLanguage names one); "UnKnow" for ids
// the tables do not hold and for every id before InitLanguage.
std::string GetLangText(int id);

// The chosen language's layout numbers, index 0..5: widths of the "Accept"
// box, the licence link, the "Join" box, the programme link, the install
// button, and a spare width. 0 for other indexes and before InitLanguage.
int GetLayoutMetric(int index);

// Code of the chosen language for the statistics: "ENU", "CHS", "GER", ...
// Empty before InitLanguage.
std::string GetLanguageCode();

// Whether the system default language is Japanese; the window picks its
// fonts by it.
bool IsJapaneseSystem();
