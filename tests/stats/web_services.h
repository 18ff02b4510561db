#pragma once
// The loopback profile service and statistics endpoint (tools/webservices)
// for the statistics tests: a real HTTPS server with a certificate of a test
// CA made for this run. While the object lives, QM_CA_BUNDLE names that CA
// and QM_RESOLVE sends the vendor's host names to the server.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "stats/json_object.h"
#include "tests/support/test_support.h"

namespace qmtest {

class WebServices {
 public:
  WebServices();
  ~WebServices();
  WebServices(const WebServices&) = delete;
  WebServices& operator=(const WebServices&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string ProfileUrl() const;
  std::string StatsUrl() const;

  // One action per request, the last repeating (see qm-webservices).
  void SetProfilePlan(const std::vector<std::string>& actions);
  void SetStatsPlan(const std::vector<std::string>& actions);
  // The "data" object of an "ok" profile answer.
  void SetProfileData(const std::string& json);

  // Every request so far, in arrival order.
  std::vector<CJsonObject> Requests() const;
  std::vector<CJsonObject> Requests(const std::string& role) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<ScopedEnv> caBundle_;
  std::unique_ptr<ScopedEnv> resolve_;
};

// A header's value in a request record ("" when missing).
std::string RecordHeader(const CJsonObject& record, const std::string& name);
// The form parts of a request record.
std::vector<CJsonObject> RecordParts(const CJsonObject& record);
// The "value" of the named text part ("" when missing).
std::string PartValue(const CJsonObject& record, const std::string& name);

// The "install" blocks of the installer's statistics reports so far, in
// arrival order; with a `status`, only those whose "install_status" it is.
std::vector<CJsonObject> InstallReports(const WebServices& services, const std::string& status = "");
// The last of them that is not the opening report ("start"); empty when none.
CJsonObject FinalInstallReport(const WebServices& services);

}  // namespace qmtest
