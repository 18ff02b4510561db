// Host overrides that move a service of a standard port to a loopback server.

#include "platform/host_resolve.h"
#include "tests/support/test_support.h"

namespace {

TEST(HostResolveTest, TargetPortEntriesBecomeConnectToEntries) {
  const auto entries = platform::ParseResolveOverrides(
      "stats.a.test:443:127.0.0.1:8443,bad.test:443:127.0.0.1:0,far.test:443:10.0.0.1:8443,"
      "dl.a.test:8080:127.0.0.9,x.test:443:127.0.0.1:70000");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].host, "stats.a.test");
  EXPECT_EQ(entries[0].port, 443);
  EXPECT_EQ(entries[0].address, "127.0.0.1");
  EXPECT_EQ(entries[0].targetPort, 8443);
  EXPECT_EQ(entries[1].targetPort, 0);

  // One variable feeds both lists: an entry with a target port goes to the first, one without to
  // the second.
  qmtest::ScopedEnv env("QM_RESOLVE", "stats.a.test:443:127.0.0.1:8443,dl.a.test:8080:127.0.0.9");
  EXPECT_EQ(platform::ConnectToEntries(), std::vector<std::string>{"stats.a.test:443:127.0.0.1:8443"});
  EXPECT_EQ(platform::ResolveOverrideEntries(), std::vector<std::string>{"dl.a.test:8080:127.0.0.9"});
}

}  // namespace
