/*
 * Checks how a language id becomes a row of texts, a code, a log line and layout metrics, and that
 * the text tables agree with each other. The fixture gives each test an empty home folder and an
 * English locale, and collects log lines in a global list through the log callback. InitLanguage
 * sets process-wide state that the later lookups read, so a fixture test calls it before it asks
 * for texts or metrics. The table tests read the raw entries instead, where product name
 * placeholders are still unreplaced. The last group covers the step from locale names and
 * environment variables to ids.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/lang/tables.h"
#include "app/language.h"
#include "app/product_config.h"
#include "log/log.h"
#include "platform/locale.h"
#include "tests/support/test_support.h"

namespace {

// Global because the log callback is a plain function and has no object to store into. It outlives
// each test, so SetUp empties it.
std::vector<std::string> gLogged;
// Copies the text into a string, so the record does not depend on the logger keeping its buffer.
int RecordLog(const char* text) {
  gLogged.emplace_back(text);
  return 0;
}

// A user without a debug settings file unless a test writes one, and a
// locale the test chooses.
class LanguageTest : public ::testing::Test {
 protected:
  // The list is cleared before the callback goes in, so a test sees only lines logged after its
  // own start.
  void SetUp() override {
    gLogged.clear();
    SetLogCallback(RecordLog);
  }
  // Unhooks the recorder, so that tests outside this fixture do not add to the list.
  void TearDown() override { SetLogCallback(nullptr); }

  // The path lies under the temporary HOME, so the developer's own settings file is never touched.
  // The setting beats both the id given to InitLanguage and the locale: with 1049 written, a
  // German locale and id 0x0407 still give Russian.
  void WriteTestLanguage(int id) {
    qmtest::WriteFileBytes(home_.Sub("Documents/VyxDebugConfig.ini"),
                           "[root]\nsetup_test_language=" + std::to_string(id) + "\n");
  }

  // Must stay declared before homeEnv_, whose initializer reads its path. Members are destroyed in
  // reverse order, so HOME is restored before this object goes.
  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  qmtest::ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", nullptr};
  // LC_ALL and LC_MESSAGES take precedence over LANG. Left as the caller had them, they could
  // override the locale a test puts in LANG.
  qmtest::ScopedEnv lcAll_{"LC_ALL", nullptr};
  qmtest::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
  qmtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
};

TEST(LanguageBeforeInit, KnowsNoTextsAndNoMetrics) {
  // A fresh process: nothing in this binary may have chosen a language yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style starts the test binary again for the child and runs only this test
  // there, so the result does not depend on which tests ran earlier. Failed expectations inside
  // the child would not reach the parent, which is why the answer travels as the exit code: 0 for
  // all four conditions, 1 otherwise.
  EXPECT_EXIT(
      {
        const bool fresh = GetLangText(0) == "UnKnow" && GetLangText(9) == "UnKnow" && GetLayoutMetric(0) == 0 &&
                           GetLanguageCode().empty();
        std::exit(fresh ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The order of precedence is the debug setting, then the low 16 bits of the given id, then the
// system locale. Each row fixes all three inputs and checks the code, the first text and the log
// line together.
TEST_F(LanguageTest, ChoosesTheRowOfTheLanguageId) {
  struct Case {
    const char* systemLocale;
    uint32_t languageId;  // given to InitLanguage; 0 = the system's
    int testLanguage;     // "setup_test_language"; 0 = no override
    const char* code;
    const char* logLine;
    const char* text0;
  };
  // The log prints the id in decimal as it was resolved, not an id of the table picked. So 0x0404
  // and 0x0C04 share the CHT texts but log 1028 and 3076, and Turkish, which has no table here,
  // shows English texts while logging 1055.
  const Case cases[] = {
      {"zh_CN.UTF-8", 0, 0, "CHS", "Language is CHS(JianTi), id = 2052", "点击安装"},
      {"en_US.UTF-8", 0x0804, 0, "CHS", "Language is CHS(JianTi), id = 2052", "点击安装"},
      {"en_US.UTF-8", 0x0404, 0, "CHT", "Language is ZH(FanTi), id = 1028", "立即安裝"},
      {"zh_HK.UTF-8", 0, 0, "CHT", "Language is ZH(FanTi), id = 3076", "立即安裝"},
      {"en_US.UTF-8", 0x0C04, 0, "CHT", "Language is ZH(FanTi), id = 3076", "立即安裝"},
      {"en_US.UTF-8", 0x0403, 0, "ESP", "Language is CATALA(XiBanYa), id = 1027", "Instalar ahora"},
      {"en_US.UTF-8", 0x0C0A, 0, "ESP", "Language is SPANISH(XiBanYa), id = 3082", "Instalar ahora"},
      {"en_US.UTF-8", 0x0416, 0, "BRA", "Language is PT(PuTaoYa), id = 1046", "Instalar agora"},
      {"en_US.UTF-8", 0x0816, 0, "BRA", "Language is PT(PuTaoYa), id = 2070", "Instalar agora"},
      {"en_US.UTF-8", 0x0409, 0, "ENU", "Language is EN, id = 1033", "Click to Install"},
      {"ru_RU.UTF-8", 0, 1033, "ENU", "Language is EN, id = 1033", "Click to Install"},
      {"en_US.UTF-8", 0, 1049, "RUS", "Language is RU(ErLuoSi), id = 1049", "Установить"},
      {"de_DE.UTF-8", 0x0407, 1049, "RUS", "Language is RU(ErLuoSi), id = 1049", "Установить"},
      {"de_DE.UTF-8", 0, 0, "GER", "Language is DE(DeGuo), id = 1031", "Installieren"},
      {"en_US.UTF-8", 0x0405, 0, "CSY", "Language is CZ(JieKe), id = 1029", "Nainstalovat"},
      {"en_US.UTF-8", 0x040C, 0, "FRA", "Language is FR(FaGuo), id = 1036", "Cliquez pour installer"},
      {"en_US.UTF-8", 0x040E, 0, "HUN", "Language is HU(XiongYaLi), id = 1038", "Telepítés"},
      {"en_US.UTF-8", 0x0410, 0, "ITA", "Language is IT(YiDaLi), id = 1040", "Installa ora"},
      {"en_US.UTF-8", 0x0411, 0, "JPN", "Language is JP(RiBen), id = 1041", "今すぐインストール"},
      {"en_US.UTF-8", 0x0413, 0, "NLD", "Language is NL(HeLan), id = 1043", "Installeren"},
      {"nb_NO.UTF-8", 0, 0, "NOR", "Language is NO(NuoWei), id = 1044", "Installer nå"},
      {"en_US.UTF-8", 0x0415, 0, "POL", "Language is PL(BoLan), id = 1045", "Zainstaluj"},
      {"en_US.UTF-8", 0x041D, 0, "SVE", "Language is SVE(RuiDian), id = 1053", "Installera nu"},
      {"tr_TR.UTF-8", 0, 0, "ENU", "Language is EN, id = 1055", "Click to Install"},
      // Only the low 16 bits decide whether the system language is asked.
      {"de_DE.UTF-8", 0x10000, 0, "GER", "Language is DE(DeGuo), id = 1031", "Installieren"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.systemLocale) + " id " + std::to_string(c.languageId) + " override " +
                 std::to_string(c.testLanguage));
    // Replaces the fixture's LANG for this row only; the end of the loop body puts the old value
    // back.
    qmtest::ScopedEnv locale("LANG", c.systemLocale);
    // Has to come before InitLanguage, which picks up the setting.
    if (c.testLanguage != 0) WriteTestLanguage(c.testLanguage);
    // Drops the lines of the previous row, so the size check below counts what this one call
    // logged.
    gLogged.clear();
    EXPECT_TRUE(InitLanguage("Quillmoor", c.languageId));
    EXPECT_EQ(GetLanguageCode(), c.code);
    EXPECT_EQ(GetLangText(0), c.text0);
    // An ASSERT, because reading element 0 of an empty list would be undefined. It also demands
    // that one call logs exactly one line.
    ASSERT_EQ(gLogged.size(), 1u);
    EXPECT_EQ(gLogged[0], c.logLine);
    // Without this the override would stay in force for the rows after it. On rows that wrote no
    // file the call just fails, and its result is ignored.
    std::remove(home_.Sub("Documents/VyxDebugConfig.ini").c_str());
  }
}

// Six metrics exist, with indices 0 to 5. A second InitLanguage must replace the whole set, not
// just the texts.
TEST_F(LanguageTest, LayoutMetricsFollowTheLanguage) {
  InitLanguage("Quillmoor", 0x0409);
  // The extra parentheses are needed: the preprocessor would otherwise split the braces at their
  // commas and pass too many macro arguments.
  EXPECT_EQ((std::array{GetLayoutMetric(0), GetLayoutMetric(1), GetLayoutMetric(2), GetLayoutMetric(3),
                        GetLayoutMetric(4), GetLayoutMetric(5)}),
            (std::array{75, 165, 55, 320, 240, 180}));
  // An index on either side of the range gives 0 instead of reading past the table.
  EXPECT_EQ(GetLayoutMetric(-1), 0);
  EXPECT_EQ(GetLayoutMetric(6), 0);
  InitLanguage("Quillmoor", 0x0419);
  EXPECT_EQ((std::array{GetLayoutMetric(0), GetLayoutMetric(1), GetLayoutMetric(2), GetLayoutMetric(3),
                        GetLayoutMetric(4), GetLayoutMetric(5)}),
            (std::array{88, 360, 143, 400, 180, 180}));
}

// Product names are put in when a text is looked up, so these strings differ from the raw entries
// that the table tests compare.
TEST_F(LanguageTest, TextsCarryTheProductNameAndUnknownIdsSayUnKnow) {
  InitLanguage("Quillmoor", 0x0409);
  EXPECT_EQ(GetLangText(9), "Start Quillmoor");
  EXPECT_EQ(GetLangText(55), "Start Quillmoor when installation finishes");
  // Only the product name is filled in here. XXX comes back untouched, leaving the seconds to
  // whoever shows the countdown.
  EXPECT_EQ(GetLangText(53), "Installation will start automatically in XXX seconds.");
  EXPECT_EQ(GetLangText(89),
            "To install Quillmoor, you need to approve and select \"Yes\" on the UAC (User Account Control) popup "
            "dialog. ");
  // The id just after the main texts has no entry, although message texts with other ids do exist.
  EXPECT_EQ(GetLangText(lang::kHighestTextId + 1), "UnKnow");
  EXPECT_EQ(GetLangText(-1), "UnKnow");

  // No name keeps the one given before; a name holding the placeholder is
  // inserted once, the search going on after it.
  InitLanguage(nullptr, 0x0407);
  EXPECT_EQ(GetLangText(9), "Quillmoor starten");
  InitLanguage("__PRODUCT_NAME__ X", 0x0409);
  // The inserted name contains the placeholder itself. A search that began again at the start of
  // the result would find it each time and never finish.
  EXPECT_EQ(GetLangText(9), "Start __PRODUCT_NAME__ X");
}

// Ids 54, 58 and 59 are among the gaps listed in EveryTableHoldsItsIds. Id 19 is present in
// Norwegian, which shows that the fallback works per text and does not switch the whole language.
TEST_F(LanguageTest, NorwegianFallsBackToEnglishForTheIdsItLacks) {
  InitLanguage("Quillmoor", 0x0414);
  EXPECT_EQ(GetLangText(58), "Continue");
  EXPECT_EQ(GetLangText(54), "Downloading setup file...");
  // A text taken from the English table still gets the product name inserted.
  EXPECT_EQ(GetLangText(59), "Welcome to Quillmoor Setup");
  EXPECT_EQ(GetLangText(19), "Ja");
}

// Covers parallel readers only: the language is chosen before the threads start and does not
// change while they run.
TEST_F(LanguageTest, ConcurrentLookupsAgree) {
  InitLanguage("Quillmoor", 0x040C);
  const std::string expected9 = GetLangText(9);
  const std::string expected55 = GetLangText(55);
  std::vector<std::thread> threads;
  std::array<int, 4> mismatches{};
  for (size_t t = 0; t < mismatches.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    // Each thread writes only its own slot of mismatches, so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (GetLangText(9) != expected9 || GetLangText(55) != expected55) ++mismatches[t];
      }
    });
  }
  // Joining makes the counters readable here, and must happen before the locals captured by
  // reference go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, (std::array<int, 4>{}));
}

TEST_F(LanguageTest, JapaneseSystemFollowsTheLocale) {
  {
    // LC_ALL beats the fixture's English LANG. When the block closes it is taken away again, so
    // the next check sees English.
    qmtest::ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    EXPECT_TRUE(IsJapaneseSystem());
  }
  EXPECT_FALSE(IsJapaneseSystem());
}

// Compares whole id lists, so a missing, extra, duplicate or misplaced entry fails the test.
// Tables must therefore list their ids in ascending order.
TEST(LanguageTables, EveryTableHoldsItsIds) {
  // The ids that Norwegian may lack. Translating one of them means removing it here, since the
  // comparison is exact in both directions.
  const std::set<int> norwegianGaps = {29, 30, 54, 57, 58, 59, 75, 76, 80};
  for (const lang::NamedTable& named : lang::AllTables()) {
    SCOPED_TRACE(named.code);
    std::vector<int> ids;
    for (const lang::LangEntry& entry : *named.table) {
      ids.push_back(entry.id);
      EXPECT_NE(entry.text[0], '\0') << "id " << entry.id;
    }
    std::vector<int> expected;
    for (int id = 0; id <= lang::kHighestTextId; ++id) {
      if (std::string(named.code) != "NOR" || norwegianGaps.count(id) == 0) expected.push_back(id);
    }
    // The message texts have no permitted gaps, not even for Norwegian.
    for (int id = lang::kFirstMessageTextId; id <= lang::kLastMessageTextId; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);
  }
}

// Counts matches that do not overlap, by continuing after the end of each one: "XXX" occurs twice
// in "XXXXXX". The searched text must not be empty, because the position would then stop
// advancing.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

TEST(LanguageTables, TranslationsKeepThePlaceholders) {
  // "XXX" takes the countdown seconds, the vendor's domain in id 45 is
  // replaced by the configured site text.
  const std::string markers[] = {"__PRODUCT_NAME__", "XXX", "YYY", GetVendorDomain()};
  // Indexed directly by id, hence one more element than the last id. Ids without an English entry
  // stay empty and count as having no markers.
  std::vector<std::string> english(lang::kLastMessageTextId + 1);
  for (const lang::LangEntry& entry : lang::kEnglish) english[entry.id] = entry.text;
  for (const lang::NamedTable& named : lang::AllTables()) {
    for (const lang::LangEntry& entry : *named.table) {
      for (const std::string& marker : markers) {
        // Only the number of markers is compared, so a translation is free to move one to another
        // place in the sentence.
        EXPECT_EQ(Count(entry.text, marker), Count(english[entry.id], marker))
            << named.code << " id " << entry.id << " marker " << marker;
      }
    }
  }
}

// The folder chooser's title (17) tells the user which button to press; the
// chooser's accept button shows text 11, so 17 must name it in every language.
TEST(LanguageTables, ChooserTitleNamesTheChoosersButton) {
  for (const lang::NamedTable& named : lang::AllTables()) {
    std::string title, button;
    for (const lang::LangEntry& entry : *named.table) {
      // Both texts are collected over the full table before comparing, so the order of the two
      // entries does not matter.
      if (entry.id == 17) title = entry.text;
      if (entry.id == 11) button = entry.text;
    }
    SCOPED_TRACE(std::string(named.code) + ": " + title);
    // Searching for an empty string succeeds at position 0, so a missing button text would
    // otherwise pass the check below.
    ASSERT_FALSE(button.empty());
    EXPECT_NE(title.find(button), std::string::npos) << "the button reads \"" << button << "\"";
  }
}

// Compares raw table entries, so the product placeholder and the vendor's domain appear here as
// stored. Changing one of these wordings needs the same change in this list.
TEST(LanguageTables, EnglishShowsTheInstallerTexts) {
  const std::pair<int, const char*> shown[] = {
      {0, "Click to Install"},
      {1, "Custom"},
      {2, "Accept"},
      {3, "User License Agreement"},
      {4, "Create a desktop shortcut"},
      {7, "Join"},
      {8, "User Experience Improvement Program"},
      {9, "Start __PRODUCT_NAME__"},
      {11, "OK"},
      {14, "Try Again"},
      {17, "Select a folder from the list below, and then click OK."},
      {19, "Yes"},
      {20, "No"},
      {22, "Abort"},
      {33, "__PRODUCT_NAME__ does not support your current operating system."},
      {35, "There is not enough free space on the selected drive."},
      {36, "Oops! This version of __PRODUCT_NAME__ only works on 64-bit operating system. Please download and install "
           "the 32-bit version."},
      {45, "Download failed, please retry or download the offline installer from www.tallowcrest.example."},
      {48, "Checking data, please wait..."},
      {49, "Gathering download information..."},
      {53, "Installation will start automatically in XXX seconds."},
      {54, "Downloading setup file..."},
      {55, "Start __PRODUCT_NAME__ when installation finishes"},
      {56, "official"},
      {58, "Continue"},
      {89, "To install __PRODUCT_NAME__, you need to approve and select \"Yes\" on the UAC (User Account Control) "
           "popup dialog. "},
      {90, "__PRODUCT_NAME__ will access and save only for the installation files, it's safe and secure."},
      {91, "Would you like to continue to install __PRODUCT_NAME__ now?"},
      {92, "Are you sure to cancel the process? If so, the installation will be stopped."},
      {100, "The installation folder must be a full path that starts with \"/\" or \"~/\":"},
      {108, "__PRODUCT_NAME__ Setup is already running."},
  };
  std::vector<std::string> english(lang::kLastMessageTextId + 1);
  for (const lang::LangEntry& entry : lang::kEnglish) english[entry.id] = entry.text;
  for (const auto& [id, text] : shown) EXPECT_EQ(english[id], text) << "id " << id;
}

// An id holds the language in its low ten bits and the regional variant above them: de_AT is 3 *
// 0x400 + 0x07 = 0x0C07. An unlisted region such as de_BE falls back to the language's usual id,
// and an unknown language gives 0x1000. The encoding after the dot has no effect, whereas a
// modifier can matter, as for sr_RS@latin.
TEST(LocaleLanguage, LocaleNamesMapToLanguageIds) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_AT.UTF-8", 0x0C07}, {"de_BE.UTF-8", 0x0407}, {"zh_TW", 0x0404},
      {"zh_CN", 0x0804},       {"zh_HK.UTF-8", 0x0C04}, {"zh", 0x0804},          {"pt_BR", 0x0416},
      {"pt_PT.UTF-8", 0x0816}, {"nb_NO", 0x0414},       {"nn_NO.UTF-8", 0x0814}, {"ca_ES", 0x0403},
      {"ca_ES@valencia", 0x0403}, {"es_ES", 0x0C0A},    {"es_MX.UTF-8", 0x080A}, {"sr_RS@latin", 0x241A},
      {"en_GB.UTF-8", 0x0809}, {"ja_JP.eucJP", 0x0411}, {"C", 0x0409},           {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},     {"", 0x0409},            {"xx_YY.UTF-8", 0x1000},
  };
  for (const auto& [locale, id] : cases) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(platform::LanguageIdFromLocaleName(locale), id);
  }
}

// The order is LC_ALL, LC_MESSAGES, LANG. A variable set to an empty string is passed over just
// like an unset one, and if none is left the answer is English, 0x0409.
TEST(LocaleLanguage, FirstNonEmptyVariableWins) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint16_t id;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407}, {nullptr, "zh_TW.UTF-8", "de_DE.UTF-8", 0x0404},
      {"zh_CN.UTF-8", "fr_FR", "de_DE", 0x0804}, {"", "", "pt_BR.UTF-8", 0x0416},
      {"", "nb_NO.UTF-8", "", 0x0414},           {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
  };
  for (const Case& c : cases) {
    // The dash stands in for null, since building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + "/" + (c.lcMessages ? c.lcMessages : "-") + "/" +
                 (c.lang ? c.lang : "-"));
    // All three are set on each row, because a value inherited from the calling shell could
    // otherwise decide the result.
    qmtest::ScopedEnv lcAll("LC_ALL", c.lcAll);
    qmtest::ScopedEnv lcMessages("LC_MESSAGES", c.lcMessages);
    qmtest::ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(platform::SystemDefaultLanguageId(), c.id);
  }
}

// Regional variants share a name, so 0x0407 and 0x0C07 are both German. Croatian 0x101A has the
// same low ten bits as the Serbian id 0x241A above, so those bits alone cannot tell the two apart.
TEST(LocaleLanguage, EnglishNamesOfLanguages) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0407, "German"},     {0x0C07, "German"},    {0x0804, "Chinese"}, {0x0404, "Chinese"},
      {0x0816, "Portuguese"}, {0x0414, "Norwegian"}, {0x0409, "English"}, {0x0403, "Catalan"},
      {0x101A, "Croatian"},   {0x1000, "Unknown"},
  };
  for (const auto& [id, name] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(platform::EnglishLanguageName(id), name);
  }
}

}  // namespace
