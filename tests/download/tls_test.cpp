// HTTPS transfers verify the server's certificate and name; QM_CA_BUNDLE
// names the bundle to trust (tests make their own authority).

#include <gtest/gtest.h>

#include <memory>

#include "download/downloader_curl.h"
#include "tests/download/mirror_fixture.h"

namespace qmtest {
namespace {

// `openssl s_server -www` on a loopback address with the given certificate.
class TlsServer {
 public:
  TlsServer(const std::string& address, const std::string& cert, const std::string& key) {
    std::vector<std::string> args = {
        "/usr/bin/openssl", "s_server", "-accept", address + ":0", "-cert", cert, "-key", key, "-www"};
    server_ = std::make_unique<Child>(args, "ACCEPT");
    const std::string& text = server_->output();
    size_t at = text.find("ACCEPT");
    size_t colon = at == std::string::npos ? at : text.find(':', at);
    if (colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 1);
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<Child> server_;
  int port_ = 0;
};

TEST(TlsTest, PeersAreVerifiedAgainstTheConfiguredBundle) {
  TempDir dir;
  std::string address = MirrorAddress(40);
  // Each certificate signs itself, so its .pem serves both as the server's certificate and as a
  // bundle that trusts it. The result is openssl's exit status.
  auto makeCert = [&](const std::string& name, const std::string& ip) {
    return RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=" + ip, "-addext", "subjectAltName=IP:" + ip, "-keyout", dir.Sub(name + ".key"), "-out",
                       dir.Sub(name + ".pem")});
  };
  ASSERT_EQ(makeCert("right", address), 0);
  ASSERT_EQ(makeCert("other", "127.0.0.1"), 0);
  TlsServer right(address, dir.Sub("right.pem"), dir.Sub("right.key"));
  ASSERT_GT(right.port(), 0);
  std::string url = "https://" + address + ":" + std::to_string(right.port()) + "/";
  // One engine makes all three transfers while QM_CA_BUNDLE changes between them, so the variable
  // has to take effect for each transfer, not once at construction.
  DownloaderCurl engine;
  {
    SCOPED_TRACE("no trust in the server's certificate");
    ScopedEnv bundle("QM_CA_BUNDLE", dir.Sub("other.pem").c_str());
    EXPECT_EQ(engine.HttpGetText(url), "error");
  }
  {
    SCOPED_TRACE("trusted certificate");
    ScopedEnv bundle("QM_CA_BUNDLE", dir.Sub("right.pem").c_str());
    std::string body = engine.HttpGetText(url);
    EXPECT_NE(body, "error");
    EXPECT_NE(body.find("s_server"), std::string::npos) << body.substr(0, 200);
  }
  {
    SCOPED_TRACE("trusted certificate for another name");
    TlsServer wrongName(address, dir.Sub("other.pem"), dir.Sub("other.key"));
    ASSERT_GT(wrongName.port(), 0);
    ScopedEnv bundle("QM_CA_BUNDLE", dir.Sub("other.pem").c_str());
    EXPECT_EQ(engine.HttpGetText("https://" + address + ":" + std::to_string(wrongName.port()) + "/"), "error");
  }
}

}  // namespace
}  // namespace qmtest
