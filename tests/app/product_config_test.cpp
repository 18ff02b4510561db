/*
 * Pins the product's fixed values and the rules that derive others from them: URLs, the statistics
 * host, colours, and the mapping of architecture and system codes. The values are read through
 * free functions and through the one shared configuration object. Small subclasses or a call to
 * the base version show which values follow from an override.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/product_config.h"

namespace {

TEST(ProductConfigTest, ProductValues) {
  const ProductConfigBase& c = GetProductConfig();
  // Both calls must return the same object, not equal copies.
  EXPECT_EQ(&c, &GetProductConfig());
  EXPECT_EQ(GetCompanyName(), "Tallowcrest");
  EXPECT_EQ(GetProductName(), "Quillmoor");
  EXPECT_EQ(c.GetDisplayName(), "Quillmoor");
  EXPECT_EQ(c.GetStoreFolderName(), "Quillmoor");
  EXPECT_EQ(GetProductIdX86(), "1091");
  EXPECT_EQ(GetProductIdX64(), "1092");
  EXPECT_EQ(GetUninstallKeyName(), "Quillmoor");
  EXPECT_EQ(GetMainExeX86(), "quillmoor.exe");
  EXPECT_EQ(GetMainExeX64(), "quillmoor64.exe");
  EXPECT_EQ(GetLowerProductName(), "quillmoor");
  EXPECT_EQ(GetFolderPair(), "Tallowcrest/Quillmoor");
  EXPECT_EQ(GetInstalledProductKey(), "");
  EXPECT_EQ(GetThankYouUrlOld(true), "");
  EXPECT_EQ(c.GetExtension(), nullptr);
  EXPECT_EQ(GetStatisticsUrl(), GetStatisticsEndpoint());
}

TEST(ProductConfigTest, ProcessListNamesTenImagesMainOnesFirst) {
  std::string list = GetProcessList();
  EXPECT_EQ(list.find(' '), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(list.rfind("quillmoor.exe,quillmoor64.exe,", 0), 0u);
  // Nine separators make ten names. With the check for spaces above, a name can be compared as it
  // stands after splitting at the commas.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 9);
}

TEST(ProductConfigTest, UrlsStayUnderTheReservedDomain) {
  const std::string site = "https://" + GetVendorDomain();
  EXPECT_TRUE(GetVendorDomain().ends_with(".example"));
  EXPECT_EQ(GetVendorDomain2(), GetVendorDomain());
  EXPECT_EQ(GetPrivacyUrl(), site + "/privacy-policy?s=downloader&v=");
  EXPECT_EQ(GetTermsUrl(), site + "/terms-of-use?s=downloader&v=");
  EXPECT_EQ(GetHomepageUrl(), site + "/?soft=quillmoor_client&ad=quillmoor_client&v=");
  // This form differs from GetThankYouUrl by the added downloadmode=1, and its argument makes no
  // difference to the result.
  EXPECT_EQ(GetThankYouUrlNew(false),
            site + "/thanks-for-installing-quillmoor?soft=quillmoor_client&ad=quillmoor_client_thankyou&downloadmode=1&v=");
  EXPECT_EQ(GetThankYouUrlNew(true), GetThankYouUrlNew(false));
  EXPECT_EQ(GetThankYouUrl(true),
            site + "/thanks-for-installing-quillmoor?soft=quillmoor_client&ad=quillmoor_client_thankyou&v=");
  EXPECT_EQ(GetStatisticsEndpoint(), "https://stats.tallowcrest.example/api/common_json_post/");
}

TEST(ProductConfigTest, StatisticsHostFollowsTheVendorDomain) {
  struct OtherVendor : quillmoorProductConfig {
    // Inside the initializer std::move(domain) names the parameter, which hides the member of the
    // same name.
    explicit OtherVendor(std::string domain) : domain(std::move(domain)) {}
    std::string GetVendorDomain() const override { return domain; }
    std::string domain;
  };
  for (const auto& [domain, endpoint] :
       {std::pair{"www.northfield.example", "https://stats.northfield.example/api/common_json_post/"},
        std::pair{"northfield.example", "https://stats.northfield.example/api/common_json_post/"}}) {
    SCOPED_TRACE(domain);
    const OtherVendor config(domain);
    EXPECT_EQ(config.GetStatisticsEndpoint(), endpoint);
    EXPECT_EQ(config.GetStatisticsUrl(), endpoint);
  }
}

TEST(ProductConfigTest, ColoursDifferFromBaseOnlyInTheFifth) {
  const auto product = GetSkinColours();
  // The qualified name runs the base version on the product's own object, bypassing any override,
  // so both sets can be compared.
  const auto base = GetProductConfig().ProductConfigBase::GetSkinColours();
  for (size_t i = 0; i < product.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 4 is the fifth colour, the one the product replaces. Changing another colour in the
    // product alone fails here.
    EXPECT_EQ(product[i], i == 4 ? 0xC7EDFFu : base[i]);
  }
  EXPECT_EQ(base[4], 0x048FF1u);
  EXPECT_EQ(base[11], 0xD700D7u);
  EXPECT_EQ(GetAccentColours(), (std::array<ColorRef, 4>{0xE58C19, 0xBFBFBF, 0x373737, 0x373737}));
}

TEST(ProductConfigTest, DerivedValues) {
  // With no company name the slash is left out too, so the result does not begin with a separator.
  EXPECT_EQ(FolderPairOf("", "Quillmoor"), "Quillmoor");
  EXPECT_EQ(FolderPairOf("Tallowcrest", "Quillmoor"), "Tallowcrest/Quillmoor");

  struct Arch { int code; bool system64; bool x64; int mode; };
  // Code 17 follows the system's bitness. Code 16 means 64-bit even when the system is not, and 15
  // means 32-bit even when it is; 0 behaves like 15.
  for (const Arch& a : {Arch{17, true, true, 2}, Arch{17, false, false, 2}, Arch{16, false, true, 1},
                        Arch{15, true, false, 0}, Arch{0, true, false, 0}}) {
    SCOPED_TRACE(a.code);
    EXPECT_EQ(IsX64InstallFor(a.code, a.system64), a.x64);
    EXPECT_EQ(ArchitectureModeFor(a.code), a.mode);
  }

  struct Mask { int flags; int mask; };
  // Bit 0x80 is dropped from 224 (0xE0, leaving 0x60) and from 0x81 (leaving 0x01), but the full
  // value 255 passes unchanged.
  for (const Mask& m : {Mask{255, 255}, Mask{224, 0x60}, Mask{0x41, 0x41}, Mask{0x81, 0x01}, Mask{0x3F, 0x3F}}) {
    SCOPED_TRACE(m.flags);
    EXPECT_EQ(SupportedOsMaskFor(m.flags), m.mask);
  }
  // 0x60 is 0x40 | 0x20, the two bits that OsBitFor below gives for version 10.0 with builds 22631
  // and 19045.
  EXPECT_EQ(GetSupportedOsMask(), 0x60);
  EXPECT_EQ(GetArchitectureMode(), 2);

  struct Os { uint32_t major, minor, build; int bit; };
  // For version 10.0 the build number picks the bit. The third row sets the top four bits of the
  // build, which must be ignored: what remains is 22000, and that gives 0x40 even though the
  // version reads 6.2. A version that matches nothing, such as 6.4, gives 0.
  for (const Os& o : {Os{10, 0, 22631, 0x40}, Os{10, 0, 19045, 0x20}, Os{6, 2, 0xF0000000u | 22000, 0x40},
                      Os{6, 3, 9600, 0x10}, Os{6, 2, 9200, 0x08}, Os{6, 1, 7601, 0x04}, Os{6, 0, 6002, 0x02},
                      Os{6, 4, 1, 0}, Os{5, 1, 2600, 0x01}}) {
    SCOPED_TRACE(testing::Message() << o.major << "." << o.minor << "." << o.build);
    EXPECT_EQ(OsBitFor(o.major, o.minor, o.build), o.bit);
  }
}

}  // namespace
