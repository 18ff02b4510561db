// The progress channel between the installer and the package installer.

#include "system/progress_channel.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/process.h"
#include "system/registry.h"
#include "tests/support/test_support.h"

namespace {

// A channel name of this test process, so parallel runs never meet.
std::string TestChannelName(const char* what) {
  // `what` separates the tests of one process and the pid separates processes. The joined text
  // goes through ProgressChannelName, so the tests use names of the same form as the product's.
  return ProgressChannelName(std::string("Quillmoor test ") + what + " " + std::to_string(getpid()));
}

TEST(ProgressChannelTest, NameIsTheUpperCaseMd5OfTheProductName) {
  EXPECT_EQ(ProgressChannelName("Quillmoor"), "97FEAD7CF17871B9ACE1B4A14C4EE27C");
  EXPECT_EQ(ProgressChannelName(""), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(ProgressChannelTest, OnlyOneChannelOfANameAtATime) {
  const std::string name = TestChannelName("exclusive");
  ProgressChannel first;
  // Reading with no channel gives the same empty text as an open channel that nobody has written
  // to, so a reader cannot tell the two apart by the text.
  EXPECT_EQ(first.ReadProgressChannel(), "");
  ASSERT_TRUE(first.CreateProgressChannel(name));
  EXPECT_EQ(first.ReadProgressChannel(), "");
  // An object that already holds the channel cannot create it again. The failed call leaves the
  // open block in place: the writer's text still arrives through `first` below.
  EXPECT_FALSE(first.CreateProgressChannel(name));
  ProgressChannel second;
  EXPECT_FALSE(second.CreateProgressChannel(name));
  EXPECT_FALSE(second.IsOpen());

  // The writer's side sees the same block.
  platform::SharedMemory writer;
  ASSERT_TRUE(writer.Open(name, kProgressChannelSize));
  // Seven bytes are the six characters of "pos:42" and the terminating zero that ends the text for
  // the reader.
  std::memcpy(writer.data(), "pos:42", 7);
  EXPECT_EQ(first.ReadProgressChannel(), "pos:42");
  // A text that fills the whole block is cut at 4095 bytes.
  std::memset(writer.data(), 'x', kProgressChannelSize);
  EXPECT_EQ(first.ReadProgressChannel(), std::string(kProgressChannelSize - 1, 'x'));

  first.CloseProgressChannel();
  EXPECT_EQ(first.ReadProgressChannel(), "");
  // `writer` still maps the old block, full of 'x', at this point. Creation succeeds and the text
  // is empty, so closing gives up the name and the new channel does not take over the old bytes.
  ASSERT_TRUE(second.CreateProgressChannel(name));
  EXPECT_EQ(second.ReadProgressChannel(), "") << "a new channel starts zero-filled";
}

TEST(ProgressChannelTest, ChannelLeftByAnEndedInstallerIsReplaced) {
  const std::string name = TestChannelName("abandoned");
  const pid_t pid = fork();
  if (pid == 0) {
    ProgressChannel* leaked = new ProgressChannel;
    _exit(leaked->CreateProgressChannel(name) ? 0 : 1);  // ends without closing
  }
  int status = 0;
  // The child must have ended before the create below. With a living owner the name would still be
  // taken, as in the test above.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ProgressChannel channel;
  EXPECT_TRUE(channel.CreateProgressChannel(name));
}

TEST(ProgressChannelTest, ChannelTextsMoveTheProgress) {
  struct Case {
    const char* text;
    bool applied;
    int permille;  // starting from 100
  };
  // `applied` tells that the text has the right form, not that the number was used: "pos:1500"
  // returns true yet leaves 100. Empty pieces between colons are skipped, so "::pos::7" counts as
  // two parts. 4294967296523 is 1000 * 2^32 + 523, so cutting it to 32 bits before the range check
  // would wrongly give 523.
  const Case cases[] = {
      {"pos:523", true, 523},   {"pos:0", true, 0},
      {"pos:1000", true, 1000}, {"pos:1500", true, 100},
      {"pos:-5", true, 100},    {"523", false, 100},
      {"a:b:c", false, 100},    {"pos:", false, 100},
      {"", false, 100},         {"::pos::7", true, 7},
      {"pos:12abc", true, 12},  {"pos:abc", true, 0},
      {"pos: 9", true, 9},      {"pos:4294967296523", true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InstallProgress progress;
    // A start other than 0 tells a value left alone from one set to 0, as "pos:0" and "pos:abc"
    // do.
    progress.permille = 100;
    EXPECT_EQ(ApplyProgressText(c.text, &progress), c.applied);
    EXPECT_EQ(progress.permille, c.permille);
    EXPECT_FALSE(progress.succeeded);
  }
  InstallProgress done;
  EXPECT_TRUE(done.SetProgress(1, 0));
  EXPECT_EQ(done.permille, 1000);
  EXPECT_TRUE(done.succeeded);
}

// The stand-in package installer writes into a real channel that this
// process reads, step by step: it holds at 523 until the test opens the gate.
TEST(ProgressChannelTest, PackageInstallerReportsThroughTheChannel) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv registry("QM_REGISTRY_ROOT", dir.Sub("registry").c_str());
  qmtest::ScopedEnv steps("QM_PACKAGE_STEPS", "523,1000");
  qmtest::ScopedEnv gate("QM_PACKAGE_GATE", dir.path().c_str());
  const std::string name = TestChannelName("package");
  ProgressChannel channel;
  ASSERT_TRUE(channel.CreateProgressChannel(name));

  platform::LaunchSpec spec;
  spec.program = qmtest::BuiltProgram("tools/package_installer/qm-package-installer");
  spec.args = {"/start_mode_online", "/very_silent", "/output_progress:" + name, "/desktop",
               "/install_path" + dir.Sub("Quill moor")};
  platform::Process package;
  ASSERT_EQ(platform::StartProcess(spec, &package), 0);

  InstallProgress progress;
  std::string text;
  // The block is empty until the first step is written. The limit of 6000 polls of 10 ms, about 60
  // s, keeps a package that never reports from hanging the test.
  for (int i = 0; i < 6000 && (text = channel.ReadProgressChannel()).empty(); ++i) usleep(10000);
  EXPECT_EQ(text, "pos:523");
  EXPECT_TRUE(ApplyProgressText(text, &progress));
  EXPECT_EQ(progress.permille, 523);

  // The gate is a file named after the step. It must exist before Wait(), or the package would
  // hold at 523 and never end.
  qmtest::WriteFileBytes(dir.Sub("523"), "");
  EXPECT_EQ(package.Wait(), 0);
  EXPECT_TRUE(ApplyProgressText(channel.ReadProgressChannel(), &progress));
  EXPECT_EQ(progress.permille, 1000);

  for (const char* file : {"quillmoor.exe", "quillmoor64.exe", "uninstall.exe"}) {
    EXPECT_EQ(access(dir.Sub(std::string("Quill moor/") + file).c_str(), X_OK), 0) << file;
  }
  std::string location;
  EXPECT_TRUE(GetInstallLocation("Quillmoor (x64)", &location));
  EXPECT_EQ(location, dir.Sub("Quill moor"));
  // All bits are set beforehand, so the 3 must come from the store. The result 1 alone would not
  // show that, since a missing value can give it too.
  uint32_t flags = 0xFFFFFFFF;
  EXPECT_EQ(GetUninstallDword("Quillmoor (x64)", "cfg_flag", &flags), 1);
  EXPECT_EQ(flags, 3u);
}

}  // namespace
