/*
 * Supplies the product's values and the rules that turn its numeric codes into decisions. An
 * accessor asks GetProductConfig for the single configuration object, whose virtual methods build
 * the value anew and return it by value. The architecture and supported-system rules come in
 * pairs: the function ending in For works on its arguments alone, and its partner feeds it the
 * configured code.
 */
#include "app/product_config.h"

#include "system/os_info.h"

namespace {

// Deployment data: the vendor's web domain. The reserved ".example" domain
// never reaches an outside site.
constexpr const char kVendorDomain[] = "www.tallowcrest.example";
// The statistics endpoint is this host under the vendor's domain.
constexpr const char kStatisticsHostPrefix[] = "stats.";

std::string VendorSite() { return std::string("https://") + kVendorDomain; }

}  // namespace

// Values are 0x00BBGGRR, so 0x048FF1 is red 241, green 143, blue 4. Callers pick colours by
// position, so the order must stay.
std::array<ColorRef, 12> ProductConfigBase::GetSkinColours() const {
  return {0x048FF1, 0xFFFFFF, 0xFFFFFF, 0xD7D7D7, 0x048FF1, 0x048FF1,
          0x048FF1, 0x048FF1, 0xC7EDFF, 0x048FF1, 0x048FF1, 0xD700D7};
}

std::array<ColorRef, 4> ProductConfigBase::GetAccentColours() const { return {0xE58C19, 0xBFBFBF, 0x373737, 0x373737}; }

// GetVendorDomain is virtual, so this base version builds the address from the derived class's
// domain.
std::string ProductConfigBase::GetStatisticsEndpoint() const {
  // The web domain names the site's own host ("www."); the statistics host
  // sits beside it, on the domain itself.
  std::string domain = GetVendorDomain();
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return std::string("https://") + kStatisticsHostPrefix + domain + "/api/common_json_post/";
}

// Names are separated by commas without spaces. The two literals join into one string, so the
// comma ending the first line keeps its last name apart from the next. The main programs are
// spelled out here as well as in GetMainExeX86 and GetMainExeX64, so a rename must touch both
// places.
std::string quillmoorProductConfig::GetProcessList() const {
  return "quillmoor.exe,quillmoor64.exe,qmhelper.exe,qmupdater.exe,qmservice.exe,qmcrashreport.exe,"
         "qmconverter.exe,qmplayer.exe,qmrecorder.exe,qmtray.exe";
}

std::string quillmoorProductConfig::GetVendorDomain() const { return kVendorDomain; }
std::string quillmoorProductConfig::GetPrivacyUrl() const { return VendorSite() + "/privacy-policy?s=downloader&v="; }
std::string quillmoorProductConfig::GetTermsUrl() const { return VendorSite() + "/terms-of-use?s=downloader&v="; }
std::string quillmoorProductConfig::GetHomepageUrl() const {
  return VendorSite() + "/?soft=quillmoor_client&ad=quillmoor_client&v=";
}
// Differs from GetThankYouUrlX86 only by "downloadmode=1". The text ends in an open "v=", so
// whatever is appended becomes that parameter's value.
std::string quillmoorProductConfig::GetThankYouUrlNewX86() const {
  return VendorSite() + "/thanks-for-installing-quillmoor?soft=quillmoor_client&ad=quillmoor_client_thankyou&downloadmode=1&v=";
}
std::string quillmoorProductConfig::GetThankYouUrlX86() const {
  return VendorSite() + "/thanks-for-installing-quillmoor?soft=quillmoor_client&ad=quillmoor_client_thankyou&v=";
}
std::string quillmoorProductConfig::GetUninstallUrl() const { return VendorSite() + "/uninstallation"; }

// Changes a copy of the base palette: entry 4 goes from 0x048FF1 to 0xC7EDFF, and the other eleven
// follow any change made in the base.
std::array<ColorRef, 12> quillmoorProductConfig::GetSkinColours() const {
  auto colours = ProductConfigBase::GetSkinColours();
  colours[4] = 0xC7EDFF;
  return colours;
}

std::array<ColorRef, 4> quillmoorProductConfig::GetAccentColours() const { return ProductConfigBase::GetAccentColours(); }

std::string GetLegalNotice() { return "Copyright (C) 2025 Tallowcrest. All rights reserved."; }

// The static is initialised once even when several threads make the first call, and it keeps the
// object alive until static destruction at exit.
const ProductConfigBase& GetProductConfig() {
  static const std::shared_ptr<ProductConfigBase> holder = std::make_shared<quillmoorProductConfig>();
  return *holder;
}

std::string GetCompanyName() { return GetProductConfig().GetCompanyName(); }
std::string GetProductName() { return GetProductConfig().GetProductName(); }
std::string GetInstallFolderName() { return GetProductConfig().GetInstallFolderName(); }
std::string GetDataFolderName() { return GetProductConfig().GetDataFolderName(); }
std::string GetProductIdX86() { return GetProductConfig().GetProductIdX86(); }
std::string GetProductIdX64() { return GetProductConfig().GetProductIdX64(); }
// An empty override means none is set, so the key then follows the product name.
std::string GetUninstallKeyName() {
  std::string key = GetProductConfig().GetUninstallKeyOverride();
  return key.empty() ? GetProductName() : key;
}
std::string GetMainExeX86() { return GetProductConfig().GetMainExeX86(); }
std::string GetMainExeX64() { return GetProductConfig().GetMainExeX64(); }
std::string GetProcessList() { return GetProductConfig().GetProcessList(); }
std::string GetLowerProductName() { return GetProductConfig().GetLowerProductName(); }
std::string GetVendorDomain() { return GetProductConfig().GetVendorDomain(); }
std::string GetVendorDomain2() { return GetProductConfig().GetVendorDomain2(); }
std::string GetStatisticsUrl() { return GetProductConfig().GetStatisticsUrl(); }
std::string GetStatisticsEndpoint() { return GetProductConfig().GetStatisticsEndpoint(); }
std::string GetPrivacyUrl() { return GetProductConfig().GetPrivacyUrl(); }
std::string GetTermsUrl() { return GetProductConfig().GetTermsUrl(); }
std::string GetHomepageUrl() { return GetProductConfig().GetHomepageUrl(); }
std::string GetInstalledProductKey() { return GetProductConfig().GetInstalledProductKey(); }
std::string GetThankYouUrlNew(bool x64) {
  return x64 ? GetProductConfig().GetThankYouUrlNewX64() : GetProductConfig().GetThankYouUrlNewX86();
}
std::string GetThankYouUrlOld(bool x64) {
  return x64 ? GetProductConfig().GetThankYouUrlOldX64() : GetProductConfig().GetThankYouUrlOldX86();
}
std::string GetThankYouUrl(bool x64) {
  return x64 ? GetProductConfig().GetThankYouUrlX64() : GetProductConfig().GetThankYouUrlX86();
}
std::array<ColorRef, 12> GetSkinColours() { return GetProductConfig().GetSkinColours(); }
std::array<ColorRef, 4> GetAccentColours() { return GetProductConfig().GetAccentColours(); }

// "A" and "B" give "A/B"; an empty company gives "B", without a leading slash.
std::string FolderPairOf(const std::string& company, const std::string& dataFolder) {
  return company.empty() ? dataFolder : company + "/" + dataFolder;
}

std::string GetFolderPair() { return FolderPairOf(GetCompanyName(), GetDataFolderName()); }

// Only code 17 looks at the system: (17, false) is false, while (16, false) is true.
bool IsX64InstallFor(int code, bool system64) { return code == 17 ? system64 : code == 16; }
bool IsX64Install() { return IsX64InstallFor(GetProductConfig().GetArchitectureCode(), Is64BitSystem()); }

int ArchitectureModeFor(int code) { return code == 17 ? 2 : code == 16 ? 1 : 0; }
int GetArchitectureMode() { return ArchitectureModeFor(GetProductConfig().GetArchitectureCode()); }

// Apart from 255, this keeps the low seven bits and drops 0x80: 224 is 0xE0, which gives 0x20 |
// 0x40 = 0x60.
int SupportedOsMaskFor(int flags) { return flags == 255 ? 255 : (flags & 0x3F) | (flags & 0x40); }
int GetSupportedOsMask() { return SupportedOsMaskFor(GetProductConfig().GetSupportedOsFlags()); }

// Returns a single bit, or 0 for version 6 with a minor above 3. The build is tested first because
// Windows 11 still reports major version 10: 10.0.19045 gives 0x20, but 10.0.22631 gives 0x40.
// Moving the major test up would make the 0x40 case unreachable for it. Majors below 10 other than
// 6 end at 0x01.
int OsBitFor(uint32_t major, uint32_t minor, uint32_t build) {
  if ((build & 0xFFFF) >= 22000) return 0x40;
  if (major >= 10) return 0x20;
  if (major == 6) {
    switch (minor) {
      case 3: return 0x10;
      case 2: return 0x08;
      case 1: return 0x04;
      case 0: return 0x02;
      default: return 0;
    }
  }
  return 0x01;
}
