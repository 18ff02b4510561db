/*
 * Defines the product's values in three layers and the free functions that read them. The
 * interface lists every value, the base class gives defaults for those a product may leave out,
 * and the concrete class fills in the rest. The classes hold no data, so reading a value needs no
 * lock and no set-up call. Several values are defined through others by virtual calls, so changing
 * one method can change what its dependants return.
 */
#pragma once
// Everything that names the product: this build carries one configuration,
// quillmoorProductConfig. Other code reads these values only through the
// accessors at the end of this file.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ColorRef = uint32_t;  // 0x00BBGGRR

// The trailing numbers count the methods from 0 in order of declaration, and ProductConfigBase
// goes on with 41. A method inserted in the middle would put every later number out of step.
class IProductConfig {
 public:
  virtual std::string GetCompanyName() const = 0;               // 0
  virtual std::string GetProductName() const = 0;               // 1
  virtual std::string GetDisplayName() const = 0;               // 2
  virtual std::string GetInstallFolderName() const = 0;         // 3
  virtual std::string GetDataFolderName() const = 0;            // 4
  virtual std::string GetStoreFolderName() const = 0;           // 5
  virtual std::string GetProductIdX86() const = 0;              // 6
  virtual std::string GetProductIdX64() const = 0;              // 7
  virtual std::string GetUninstallKeyOverride() const = 0;      // 8
  virtual std::string GetMainExeX86() const = 0;                // 9
  virtual std::string GetMainExeX64() const = 0;                // 10
  // 17 follows the system's own architecture, 16 always means 64-bit, and other values mean
  // neither; see IsX64InstallFor and ArchitectureModeFor.
  virtual int GetArchitectureCode() const = 0;                  // 11
  // A set of bits as returned by OsBitFor, except that 255 is passed on whole by
  // SupportedOsMaskFor.
  virtual int GetSupportedOsFlags() const = 0;                  // 12
  virtual std::string GetProcessList() const = 0;               // 13
  virtual std::string GetExtraProcessList() const = 0;          // 14
  virtual std::string GetLowerProductName() const = 0;          // 15
  virtual std::string GetVendorDomain() const = 0;              // 16
  virtual std::string GetStatisticsUrl() const = 0;             // 17
  virtual std::string GetVendorDomain2() const = 0;             // 18
  virtual std::string GetPrivacyUrl() const = 0;                // 19
  virtual std::string GetTermsUrl() const = 0;                  // 20
  virtual std::string GetHomepageUrl() const = 0;               // 21
  virtual std::string GetVendorDomain3() const = 0;             // 22
  virtual std::string GetInstalledProductKey() const = 0;       // 23
  virtual std::string GetThankYouUrlNewX86() const = 0;         // 24
  virtual std::string GetThankYouUrlNewX64() const = 0;         // 25
  virtual std::string GetThankYouUrlOldX86() const = 0;         // 26
  virtual std::string GetThankYouUrlOldX64() const = 0;         // 27
  virtual std::string GetThankYouUrlX86() const = 0;            // 28
  virtual std::string GetThankYouUrlX64() const = 0;            // 29
  virtual std::string GetThankYouUrlAltX86() const = 0;         // 30
  virtual std::string GetThankYouUrlAltX64() const = 0;         // 31
  virtual std::string GetOldVersionUrlX86() const = 0;          // 32
  virtual std::string GetOldVersionUrlX64() const = 0;          // 33
  virtual std::string GetUninstallUrl() const = 0;              // 34
  virtual bool UsesLargeUninstallWindow() const = 0;            // 35
  virtual std::vector<std::string> GetExtraItemsA() const = 0;  // 36
  virtual std::vector<std::string> GetExtraItemsB() const = 0;  // 37
  virtual std::array<ColorRef, 12> GetSkinColours() const = 0;  // 38
  virtual std::array<ColorRef, 4> GetAccentColours() const = 0; // 39
  virtual void* GetExtension() const = 0;                       // 40

 protected:
  // Protected and not virtual, so outside code cannot delete an object through an IProductConfig
  // pointer; ProductConfigBase is the level from which deletion works.
  ~IProductConfig() = default;
};

// Stays abstract: names, ids, programs, codes and most links have no default here, so a new
// product class does not compile as a usable type until it supplies them.
class ProductConfigBase : public IProductConfig {
 public:
  virtual ~ProductConfigBase() = default;

  // Calls a method this class leaves pure, so the name comes from the concrete product.
  std::string GetStoreFolderName() const override { return GetProductName(); }
  // Empty makes GetUninstallKeyName fall back to the product name.
  std::string GetUninstallKeyOverride() const override { return {}; }
  std::string GetInstalledProductKey() const override { return {}; }
  std::string GetThankYouUrlOldX86() const override { return {}; }
  std::string GetThankYouUrlOldX64() const override { return {}; }
  std::string GetOldVersionUrlX86() const override { return {}; }
  std::string GetOldVersionUrlX64() const override { return {}; }
  std::string GetUninstallUrl() const override { return {}; }
  bool UsesLargeUninstallWindow() const override { return false; }
  // Only the A list has a default; GetExtraItemsB must be supplied by each concrete class.
  std::vector<std::string> GetExtraItemsA() const override { return {}; }
  std::array<ColorRef, 12> GetSkinColours() const override;
  std::array<ColorRef, 4> GetAccentColours() const override;
  void* GetExtension() const override { return nullptr; }

  // 41: "https://" + the statistics host of the vendor domain ("stats." on the
  // domain without its "www.") + the JSON post path.
  virtual std::string GetStatisticsEndpoint() const;
};

// Where a product value is changed. Some overrides repeat the base default, so editing the default
// in the base does not affect them here.
class quillmoorProductConfig : public ProductConfigBase {
 public:
  std::string GetCompanyName() const override { return "Tallowcrest"; }
  std::string GetProductName() const override { return "Quillmoor"; }
  std::string GetDisplayName() const override { return GetProductName(); }
  std::string GetInstallFolderName() const override { return "Quillmoor"; }
  std::string GetDataFolderName() const override { return "Quillmoor"; }
  std::string GetStoreFolderName() const override { return GetProductName(); }
  // Ids are text, not numbers, and each architecture has its own.
  std::string GetProductIdX86() const override { return "1091"; }
  std::string GetProductIdX64() const override { return "1092"; }
  std::string GetUninstallKeyOverride() const override { return {}; }
  std::string GetMainExeX86() const override { return "quillmoor.exe"; }
  std::string GetMainExeX64() const override { return "quillmoor64.exe"; }
  // With 17, IsX64Install gives the answer of Is64BitSystem, and GetArchitectureMode gives 2.
  int GetArchitectureCode() const override { return 17; }
  // 224 becomes the mask 0x60, which holds the OsBitFor bits for major version 10 and for builds
  // from 22000; version 6.1, bit 0x04, falls outside it.
  int GetSupportedOsFlags() const override { return 224; }
  std::string GetProcessList() const override;
  std::string GetExtraProcessList() const override { return {}; }
  std::string GetLowerProductName() const override { return "quillmoor"; }
  std::string GetVendorDomain() const override;
  // The same address as method 41, so both statistics accessors always agree for this product.
  std::string GetStatisticsUrl() const override { return GetStatisticsEndpoint(); }
  // This and GetVendorDomain3 follow GetVendorDomain, so one edit there moves all three.
  std::string GetVendorDomain2() const override { return GetVendorDomain(); }
  std::string GetPrivacyUrl() const override;
  std::string GetTermsUrl() const override;
  std::string GetHomepageUrl() const override;
  std::string GetVendorDomain3() const override { return GetVendorDomain(); }
  std::string GetInstalledProductKey() const override { return {}; }
  std::string GetThankYouUrlNewX86() const override;
  // One page serves both architectures, so the x64 argument of GetThankYouUrlNew makes no
  // difference here.
  std::string GetThankYouUrlNewX64() const override { return GetThankYouUrlNewX86(); }
  // With both old links empty, GetThankYouUrlOld returns an empty string for either architecture,
  // and callers must allow for that.
  std::string GetThankYouUrlOldX86() const override { return {}; }
  std::string GetThankYouUrlOldX64() const override { return {}; }
  std::string GetThankYouUrlX86() const override;
  std::string GetThankYouUrlX64() const override { return GetThankYouUrlX86(); }
  std::string GetThankYouUrlAltX86() const override { return GetThankYouUrlX86(); }
  // Goes through GetThankYouUrlX64 to GetThankYouUrlX86, so all four plain and alternative links
  // come from that one method.
  std::string GetThankYouUrlAltX64() const override { return GetThankYouUrlX64(); }
  std::string GetOldVersionUrlX86() const override { return {}; }
  std::string GetOldVersionUrlX64() const override { return {}; }
  std::string GetUninstallUrl() const override;
  bool UsesLargeUninstallWindow() const override { return false; }
  std::vector<std::string> GetExtraItemsA() const override { return {}; }
  std::vector<std::string> GetExtraItemsB() const override { return {}; }
  std::array<ColorRef, 12> GetSkinColours() const override;
  std::array<ColorRef, 4> GetAccentColours() const override;
  void* GetExtension() const override { return nullptr; }
};

// Constants kept beside the configuration.
inline constexpr const char kInstallerProductVersion[] = "1.0.0.0";
inline constexpr bool kShowProductNameBeforeVersion = false;
std::string GetLegalNotice();

// The one configuration, created on first use.
const ProductConfigBase& GetProductConfig();

// Accessors: the only way other code reads product values.
std::string GetCompanyName();
std::string GetProductName();
std::string GetInstallFolderName();
std::string GetDataFolderName();
std::string GetProductIdX86();
std::string GetProductIdX64();
// Never empty while the product name is set.
std::string GetUninstallKeyName();  // the override, else the product name
std::string GetMainExeX86();
std::string GetMainExeX64();
std::string GetProcessList();
std::string GetLowerProductName();
std::string GetVendorDomain();
std::string GetVendorDomain2();
std::string GetStatisticsUrl();
std::string GetStatisticsEndpoint();
std::string GetPrivacyUrl();
std::string GetTermsUrl();
std::string GetHomepageUrl();
std::string GetInstalledProductKey();
// The flag picks the 64-bit or 32-bit link; it is the caller's to pass and is not taken from
// IsX64Install.
std::string GetThankYouUrlNew(bool x64);
std::string GetThankYouUrlOld(bool x64);
std::string GetThankYouUrl(bool x64);
std::array<ColorRef, 12> GetSkinColours();
std::array<ColorRef, 4> GetAccentColours();

// Company name, "/", data folder name; the data folder alone without a company.
std::string GetFolderPair();
// Works on its arguments alone, so it also suits names other than the configured ones. It only
// joins text and creates no folder.
std::string FolderPairOf(const std::string& company, const std::string& dataFolder);

// 17 → the system is 64-bit; 16 → true; otherwise false.
bool IsX64Install();
// Reads neither the configuration nor the system, so each combination can be tried on one machine.
bool IsX64InstallFor(int architectureCode, bool system64);
// 17 → 2, 16 → 1, otherwise 0.
int GetArchitectureMode();
// Tells "follow the system" (2) from "always 64-bit" (1), which the plain yes or no of
// IsX64InstallFor cannot.
int ArchitectureModeFor(int architectureCode);
// 255 → 255; otherwise the low six bits plus bit 0x40.
int GetSupportedOsMask();
// Bit 0x80 survives only in the value 255: 254 gives 0x7E.
int SupportedOsMaskFor(int flags);
// The supported-systems bit of a system with these version numbers.
int OsBitFor(uint32_t major, uint32_t minor, uint32_t build);
