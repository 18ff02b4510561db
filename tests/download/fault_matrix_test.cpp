// Seeded fault matrix: every run draws one to five mirrors and perhaps a
// content-delivery mirror, each with a random fault (stall, reset, corrupt
// bytes, throttle, wrong length, full, a slow link, a silent spell, a refused
// connection, 404/500/503 answers, redirects to itself, to another mirror or
// in a loop, ranges ignored or misreported, flipped bits, a reset at a fixed
// byte, or none, sometimes slowed down as well); now and then every source
// falls silent at once, for a while or for longer than the engine keeps
// trying; a stale partial file may wait at the target, and the disk may fill
// up. Whatever happens, a run ends within a bound either with status 5 and
// the package's exact bytes (compared with the package file itself), or with
// status 4, event 4, a failure code and its reason in the log. It finishes
// whenever one source serves the package truthfully and the disk has room,
// corrupting mirrors or not: a bad chunk is repaired from the truthful ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "log/log.h"
#include "tests/download/mirror_fixture.h"

namespace qmtest {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr int kRuns = 30;
// Upper bound of one run: probes, 6 s stall hand-overs and slow mirrors
// together stay far below it, also under the sanitizers.
constexpr int kBoundSeconds = 240;
const char kCdnHost[] = "dl.quillmoor.test";

// Longer than every source may stay silent before the engine gives up
// (stall checks and rests of kMaxFailures failures), shorter than the bound.
constexpr uint64_t kLongOutageMs = 100000;

enum class Fault {
  kNone,
  kStall,
  kReset,
  kCorrupt,
  kThrottle,
  kWrongLength,
  kFull,
  kSlowLink,
  kOutage,
  kRefused,
  kStatus,
  kRedirectSelf,
  kRedirectOther,
  kRedirectLoop,
  kIgnoreRange,
  kBadRange,
  kFlipBits,
  kResetAt,
};
constexpr int kFaults = 18;

struct MirrorPlan {
  Fault fault = Fault::kNone;
  std::vector<std::string> args;
  bool slowed = false;
  std::string text;
};

// Whether a source with this fault serves the package truthfully to an
// engine that follows redirects and may take a whole-file stream.
bool Truthful(Fault fault, bool cdn) {
  switch (fault) {
    case Fault::kNone:
    case Fault::kThrottle:
    case Fault::kSlowLink:
    case Fault::kOutage:
    case Fault::kRedirectSelf:
    case Fault::kRedirectOther:
    case Fault::kIgnoreRange:
      return true;
    case Fault::kFull:
      return cdn;  // the content-delivery mirror is never asked about capacity
    default:
      return false;
  }
}

// The engine's log lines, caught through the log callback.
std::mutex g_logLock;
std::vector<std::string> g_log;

int CatchLog(const char* text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.emplace_back(text);
  return 0;
}

MirrorPlan DrawMirror(std::mt19937_64& rng, uint64_t size) {
  auto below = [&](uint64_t n) { return n ? rng() % n : 0; };
  MirrorPlan plan;
  plan.fault = static_cast<Fault>(below(kFaults));
  std::ostringstream text;
  switch (plan.fault) {
    case Fault::kNone:
      text << "none";
      break;
    case Fault::kStall: {
      uint64_t n = below(size / 3);
      plan.args = {"--stall-after", std::to_string(n)};
      text << "stall after " << n;
      break;
    }
    case Fault::kReset: {
      uint64_t n = below(size / 3);
      plan.args = {"--reset-after", std::to_string(n)};
      text << "reset after " << n;
      break;
    }
    case Fault::kCorrupt: {
      text << "corrupt";
      for (uint64_t k = 0, count = 1 + below(3); k < count; ++k) {
        uint64_t first = below(size);
        uint64_t last = std::min(size - 1, first + below(5000));
        plan.args.push_back("--corrupt");
        plan.args.push_back(std::to_string(first) + "-" + std::to_string(last));
        text << " " << first << "-" << last;
      }
      break;
    }
    case Fault::kThrottle:
      plan.slowed = true;
      break;
    case Fault::kWrongLength:
      plan.args = {"--wrong-length"};
      text << "wrong length";
      break;
    case Fault::kFull:
      plan.args = {"--full"};
      text << "full";
      break;
    case Fault::kSlowLink: {
      uint64_t rate = 131072 + below(131072);
      plan.args = {"--throttle", std::to_string(rate)};
      text << "slow link " << rate;
      break;
    }
    case Fault::kOutage: {
      uint64_t from = 500 + below(2500), length = 3000 + below(7000);
      plan.args = {"--outage", std::to_string(from) + "-" + std::to_string(from + length)};
      text << "silent " << from << "-" << from + length << " ms";
      break;
    }
    case Fault::kRefused:
      text << "refused (nothing listens)";
      break;
    case Fault::kStatus: {
      static const int kCodes[] = {404, 500, 503};
      const int code = kCodes[below(3)];
      const bool getOnly = below(2) == 0;
      plan.args = {getOnly ? "--get-status" : "--status", std::to_string(code)};
      text << "answers " << code << (getOnly ? " to GET" : "");
      break;
    }
    case Fault::kRedirectSelf:
      plan.args = {"--redirect", ""};
      text << "redirects to itself";
      break;
    case Fault::kRedirectOther:
      text << "redirects to another mirror";  // the target is added when it runs
      break;
    case Fault::kRedirectLoop:
      plan.args = {"--redirect-loop"};
      text << "redirects in a loop";
      break;
    case Fault::kIgnoreRange:
      plan.args = {"--ignore-range"};
      text << "ignores ranges";
      break;
    case Fault::kBadRange:
      plan.args = {"--bad-range"};
      text << "misreports ranges";
      break;
    case Fault::kFlipBits: {
      uint64_t every = 4096 + below(size);
      plan.args = {"--flip-every", std::to_string(every)};
      text << "flips a byte every " << every;
      break;
    }
    case Fault::kResetAt: {
      uint64_t at = below(size);
      plan.args = {"--reset-at", std::to_string(at)};
      text << "reset at byte " << at;
      break;
    }
  }
  // Any mirror may also be slow; a throttled one always is.
  if (plan.fault != Fault::kSlowLink && (plan.slowed || below(3) == 0)) {
    uint64_t rate = 262144 + below(2 * kMiB);
    plan.slowed = true;
    plan.args.push_back("--throttle");
    plan.args.push_back(std::to_string(rate));
    text << (plan.fault == Fault::kThrottle ? "throttle " : ", throttle ") << rate;
  }
  plan.text = text.str();
  return plan;
}

class FaultMatrixTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_logLock);
      g_log.clear();
    }
    SetLogCallback(CatchLog);
  }
  void TearDown() override { SetLogCallback(nullptr); }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_log;
  }

  TempDir dir_;
};

TEST_P(FaultMatrixTest, EndsVerifiedOrFailedWithACode) {
  const int seed = GetParam();
  std::mt19937_64 rng(0x51ED0000u + static_cast<uint64_t>(seed));
  const uint64_t size = 2 * kMiB + rng() % (2 * kMiB);
  Package package = MakePackage(dir_.Sub("package.exe"), size, 700 + seed);
  ASSERT_EQ(package.bytes.size(), size);
  const std::string target = dir_.Sub("Quillmoor(1.0.3.1).exe");

  const int mirrorCount = 1 + static_cast<int>(rng() % 5);
  const bool withCdn = rng() % 2 == 0;
  std::vector<MirrorPlan> plans;
  for (int i = 0; i < mirrorCount + (withCdn ? 1 : 0); ++i) plans.push_back(DrawMirror(rng, size));
  // Now and then every source falls silent at once: for a while, or (more
  // rarely) for longer than the engine keeps trying.
  const uint64_t spell = rng() % 16;
  bool longOutage = false;
  if (spell < 4 || spell == 15) {
    longOutage = spell == 15;
    uint64_t from = 500 + rng() % 2000, length = longOutage ? kLongOutageMs + rng() % 30000 : 3000 + rng() % 7000;
    for (auto& plan : plans) {
      plan.args.push_back("--outage");
      plan.args.push_back(std::to_string(from) + "-" + std::to_string(from + length));
      plan.text += ", all silent " + std::to_string(from) + "-" + std::to_string(from + length) + " ms";
    }
  }
  // A partial file left by an earlier run: garbage, a true beginning with
  // garbage after it, or the whole file with one byte wrong.
  const uint64_t stale = rng() % 8;
  std::string staleText = "no partial file";
  if (stale < 3) {
    std::string bytes;
    if (stale == 0) {
      bytes.resize(rng() % (size + kMiB));
      for (char& c : bytes) c = static_cast<char>(rng());
      staleText = "stale partial file of garbage";
    } else if (stale == 1) {
      bytes = package.bytes.substr(0, rng() % size);
      bytes.resize(size - rng() % kMiB, 'x');
      staleText = "stale partial file, true for " + std::to_string(bytes.size()) + " bytes";
    } else {
      bytes = package.bytes;
      bytes[rng() % size] ^= 0x20;
      staleText = "stale partial file, one byte wrong";
    }
    WriteFileBytes(target + ".part", bytes);
  }
  // A disk that fills up before the package fits: the run fails, unless all
  // that is left to write lies below the limit (a stale file of full length
  // holds the rest).
  const bool diskFull = rng() % 10 == 0;
  const uint64_t room = diskFull ? 1 + rng() % (size - 1) : 0;

  std::ostringstream trace;
  trace << "seed " << seed << ", " << size << " bytes, " << staleText;
  if (diskFull) trace << ", disk full after " << room << " bytes";
  std::vector<std::unique_ptr<Mirror>> mirrors;
  std::vector<std::unique_ptr<Mirror>> targets;  // where redirects lead, not in the manifest
  std::vector<std::string> bases;
  std::unique_ptr<ScopedEnv> resolve;
  // A source that serves the package truthfully and is used by the engine:
  // a mirror not reporting itself full (the engine leaves those out), or the
  // content-delivery mirror, which is never asked about its capacity.
  bool truthfulSource = false;
  for (size_t i = 0; i < plans.size(); ++i) {
    MirrorPlan& plan = plans[i];
    bool cdn = withCdn && i + 1 == plans.size();
    if (plan.fault == Fault::kRedirectOther) {
      std::vector<std::string> targetArgs;
      if (longOutage) targetArgs.assign(plan.args.end() - 2, plan.args.end());
      targets.push_back(std::make_unique<Mirror>(MirrorAddress(10 + static_cast<int>(i)), package.path, targetArgs));
      ASSERT_GT(targets.back()->port(), 0);
      plan.args.insert(plan.args.begin(), {"--redirect", targets.back()->base()});
    }
    mirrors.push_back(std::make_unique<Mirror>(MirrorAddress(static_cast<int>(i)), package.path, plan.args));
    ASSERT_GT(mirrors.back()->port(), 0);
    if (plan.fault == Fault::kRefused) mirrors.back()->Kill();  // its port stays, nothing listens
    if (cdn) {
      const Mirror& m = *mirrors.back();
      resolve = std::make_unique<ScopedEnv>(
          "QM_RESOLVE", (std::string(kCdnHost) + ":" + std::to_string(m.port()) + ":" + m.address()).c_str());
      bases.push_back("http://" + std::string(kCdnHost) + ":" + std::to_string(m.port()));
    } else {
      bases.push_back(mirrors.back()->base());
    }
    truthfulSource = truthfulSource || Truthful(plan.fault, cdn);
    trace << "; " << (cdn ? "content-delivery mirror: " : "mirror " + std::to_string(i) + ": ") << plan.text;
  }
  if (longOutage || diskFull) truthfulSource = false;
  SCOPED_TRACE(trace.str());
  std::printf("%s\n", trace.str().c_str());

  DownloadRun run;
  const std::string manifest = ManifestFor(package, bases);
  // The file size limit of this process stands for the full disk; writing
  // past it fails with EFBIG instead of ending the process.
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  if (diskFull) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  run.Start(manifest, target);
  const bool ended = run.WaitForEnd(kBoundSeconds);
  if (diskFull) setrlimit(RLIMIT_FSIZE, &before);
  // QM_FAULT_LOG=1 shows the engine's log of every run (a sweep by hand).
  if (!ended || std::getenv("QM_FAULT_LOG")) {
    std::string text;
    for (const auto& line : LogLines()) text += line;
    if (!ended)
      ADD_FAILURE() << "the engine's log so far:\n" << text;
    else
      std::printf("the engine's log:\n%s", text.c_str());
  }
  ASSERT_TRUE(ended) << "no end within " << kBoundSeconds << " s";

  auto events = run.EndEvents();
  ASSERT_EQ(events.size(), 1u) << "exactly one end event";
  const int status = run.engine().GetStatus();
  if (status == kStatusFinished) {
    EXPECT_EQ(std::get<0>(events[0]), kEventFinished);
    const std::string onDisk = ReadFileBytes(target);
    const std::string served = ReadFileBytes(package.path);
    ASSERT_EQ(served.size(), size);
    EXPECT_EQ(onDisk.size(), served.size()) << "finished with a file of another size";
    EXPECT_TRUE(onDisk == served) << "finished with a wrong file";
    EXPECT_EQ(run.engine().GetErrorCode(), NoError);
  } else {
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(std::get<0>(events[0]), kEventFailed);
    const int code = run.engine().GetErrorCode();
    // A full disk may end a run with an error of its own.
    EXPECT_TRUE(code == DownloadCheckUrlError || code == DispatchFailError || code == RepairFailError ||
                (diskFull && code != NoError))
        << "failure code " << code << " (" << run.engine().GetErrorName() << ")";
    EXPECT_FALSE(truthfulSource) << "failed although a source served the package truthfully";
    // The log says why.
    bool explained = false;
    for (const auto& line : LogLines()) {
      if (line.find("Error : BeginDownload") != std::string::npos ||
          line.find("Download_Dispatch : download error fail") != std::string::npos ||
          line.find("CheckHash download failed") != std::string::npos ||
          line.find("GetBestURL error") != std::string::npos ||
          (diskFull && (line.find("write failed") != std::string::npos || line.find("errno 27") != std::string::npos)))
        explained = true;
    }
    EXPECT_TRUE(explained) << "no failure line in the log";
  }
  // Every segment thread ends when the downloader goes.
  run.Destroy();
  if (HasFailure()) {
    std::string text;
    for (const auto& line : LogLines()) text += line;
    ADD_FAILURE() << "the engine's log:\n" << text;
  }
}

// QM_FAULT_SEEDS="FIRST-LAST" runs other seeds (a longer sweep by hand).
std::vector<int> Seeds() {
  int first = 0, last = kRuns - 1;
  if (const char* range = std::getenv("QM_FAULT_SEEDS")) std::sscanf(range, "%d-%d", &first, &last);
  std::vector<int> seeds;
  for (int seed = first; seed <= last; ++seed) seeds.push_back(seed);
  return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultMatrixTest, ::testing::ValuesIn(Seeds()));

}  // namespace
}  // namespace qmtest
