#pragma once
// Settings that only builds made for tests and the demo honour: they
// redirect trust (certificates, host names, the key store, the package
// cache) or run programs (the URL handler, pkexec). A build configured with
// QM_TEST_SETTINGS=OFF (the release) reads none of them: every lookup is
// empty, whatever the environment holds.
//
// The settings: QM_URL_HANDLER, QM_CA_BUNDLE, QM_RESOLVE, QM_REGISTRY_ROOT,
// QM_PROGRAM_FILES, QM_WINDOWS_VERSION, QM_PACKAGE_CACHE, QM_PKEXEC.

#include <optional>
#include <string>

namespace platform {

// Whether this build reads test settings at all.
bool TestSettingsEnabled();

// The value of the named test setting; nullopt when it is unset, empty, or
// the build ignores test settings.
std::optional<std::string> TestSetting(const char* name);

}  // namespace platform
