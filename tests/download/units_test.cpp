// The engine's small parts: the XML layer, MD5 texts, response checks, URL
// texts, host overrides, the named lock and the ICMP packet.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "download/downloader_curl.h"
#include "download/md5_text.h"
#include "download/range_check.h"
#include "download/xml_parse.h"
#include "platform/host_resolve.h"
#include "platform/icmp.h"
#include "platform/named_lock.h"
#include "tests/support/test_support.h"

namespace qmtest {
namespace {

TEST(XmlParseTest, AttributePathsAndReadDefaults) {
  // The last part of a dotted path names an attribute, the parts before it elements; <xmlattr> is
  // the key under which Boost's property tree keeps attributes.
  EXPECT_EQ(XmlAttributePath("download.url.size"), "download.url.<xmlattr>.size");
  EXPECT_EQ(XmlAttributePath("size"), "<xmlattr>.size");
  const char text[] =
      "<?xml version=\"1.0\"?>\n<a n=\" 42 \" neg=\"-3\" sentinel=\"-9999999\" u=\"999999\" s=\"x y\" "
      "f=\"1.5\" bad=\"zz\" str=\"{__see_it_is_read_string_failed_}\"><b c=\"7\"/></a>";
  XMLParse xml;
  ASSERT_TRUE(xml.ParseText(text, sizeof text));
  int i = 0;
  unsigned u = 0;
  uint64_t u64 = 0;
  float f = 0;
  std::string s = "unchanged";
  EXPECT_TRUE(xml.ReadInt("a.b.c", &i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(xml.ReadInt("a.neg", &i));
  EXPECT_EQ(i, -3);
  // An attribute that holds -9999999 reads as a failure, just like a missing one; 999999 does the
  // same for ReadUInt below.
  EXPECT_FALSE(xml.ReadInt("a.sentinel", &i));
  EXPECT_FALSE(xml.ReadInt("a.missing", &i));
  EXPECT_FALSE(xml.ReadInt("a.bad", &i));
  EXPECT_FALSE(xml.ReadUInt("a.u", &u));
  EXPECT_FALSE(xml.ReadUInt("a.neg", &u));
  EXPECT_TRUE(xml.ReadUInt64("a.b.c", &u64));
  EXPECT_EQ(u64, 7u);
  EXPECT_TRUE(xml.ReadFloat("a.f", &f));
  EXPECT_FLOAT_EQ(f, 1.5f);
  // ReadFloat differs from the other readers: a missing attribute still returns true and stores
  // -99999.9, so the return value alone does not show that the attribute exists.
  EXPECT_TRUE(xml.ReadFloat("a.missing", &f));
  EXPECT_FLOAT_EQ(f, -99999.9f);
  EXPECT_FALSE(xml.ReadString("a.missing", &s));
  EXPECT_FALSE(xml.ReadString("a.str", &s));
  // Both failed reads must leave the caller's string as it was.
  EXPECT_EQ(s, "unchanged");
  EXPECT_TRUE(xml.ReadString("a.s", &s));
  EXPECT_EQ(s, "x y");
  EXPECT_FALSE(xml.ParseText("<a><b></a>", 11));
  EXPECT_FALSE(xml.ParseText(nullptr, 0));
  // The text ends at its first NUL.
  const char withNul[] = "<a v=\"1\"/>\0<<<";
  // The size passed covers the "<<<" after the NUL, which would break the parse if it were read.
  EXPECT_TRUE(xml.ParseText(withNul, sizeof withNul));
}

TEST(XmlParseTest, WritesSaveAndLoadBack) {
  TempDir dir;
  XMLParse xml;
  EXPECT_TRUE(xml.WriteInt("download.version", 1));
  // 5000000000 does not fit in 32 bits (the limit is 4294967295), so a narrowing on the way out or
  // back would show.
  EXPECT_TRUE(xml.WriteUInt64("download.size", 5000000000ull));
  EXPECT_TRUE(xml.WriteString("download.url.item_0.value", "https://a/download/x"));
  EXPECT_TRUE(xml.WriteKeyList("download.keys", {{"k1", "v1"}, {"k2", "v2"}}));
  EXPECT_EQ(xml.SaveFile(dir.Sub("m.xml")), 1);
  // Saving does not create folders: a missing parent gives E_FAIL, where success gives 1.
  EXPECT_EQ(xml.SaveFile(dir.Sub("no/such/folder/m.xml")), E_FAIL);
  std::string saved = ReadFileBytes(dir.Sub("m.xml"));
  EXPECT_NE(saved.find("encoding=\"utf-8\""), std::string::npos);
  EXPECT_NE(saved.find("\n\t<url>\n\t\t<item_0 value="), std::string::npos) << saved;

  XMLParse back;
  ASSERT_TRUE(back.LoadFile(dir.Sub("m.xml")));
  EXPECT_TRUE(back.loaded());
  uint64_t size = 0;
  EXPECT_TRUE(back.ReadUInt64("download.size", &size));
  EXPECT_EQ(size, 5000000000ull);
  std::map<std::string, std::string> keys;
  EXPECT_TRUE(back.ReadKeyList("download.keys", &keys));
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"k1", "v1"}, {"k2", "v2"}}));
  // Only child elements count: url and keys make 2, while version and size are attributes of
  // download.
  EXPECT_EQ(back.Count("download"), 2);
  EXPECT_TRUE(back.Exists("download.version"));
  EXPECT_FALSE(back.LoadFile(dir.Sub("missing.xml")));
}

TEST(Md5TextTest, DigestsOfBuffersStreamsAndFiles) {
  EXPECT_EQ(Md5OfBuffer("", 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5OfBuffer("abc", 3), "900150983CD24FB0D6963F7D28E17F72");
  const uint8_t digest[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                              0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  // Md5OfBuffer writes upper-case digits and this one lower-case, so their texts for the same
  // digest differ in a plain comparison.
  EXPECT_EQ(Md5LowerText(digest), "900150983cd24fb0d6963f7d28e17f72");

  TempDir dir;
  // Two full blocks and a tail of 5 bytes, so the block digests below must number three, the last
  // one over the tail alone.
  std::string bytes(2 * kChunkSize + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFileBytes(dir.Sub("f"), bytes);
  FILE* f = fopen(dir.Sub("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Starting at 123 shows two things: the digest covers the stream from its first byte wherever it
  // stands, and the position is put back afterwards.
  fseek(f, 123, SEEK_SET);
  char text[33];
  // The text needs 33 bytes, 32 digits and the NUL; a buffer of 31 is refused.
  EXPECT_FALSE(Md5OfStream(f, text, 31));
  ASSERT_TRUE(Md5OfStream(f, text, sizeof text));
  EXPECT_EQ(std::string(text), Md5OfBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(ftell(f), 123);
  std::vector<std::string> chunks;
  ASSERT_TRUE(Md5OfStreamBlocks(f, kChunkSize, &chunks));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2], Md5OfBuffer(bytes.data() + 2 * kChunkSize, 5));
  EXPECT_EQ(ftell(f), 123);
  fclose(f);
  EXPECT_FALSE(Md5OfStream(nullptr, text, sizeof text));
  std::string whole;
  ASSERT_TRUE(Md5OfFile(dir.Sub("f"), &whole));
  EXPECT_EQ(whole, std::string(text));
  EXPECT_FALSE(Md5OfFile(dir.Sub("missing"), &whole));
}

TEST(RangeCheckTest, OnlyTheBytesAskedForAreAccepted) {
  // First and last byte are both included, so 100 to 199 asks for 100 bytes of a file of 1000.
  const RangeRequest part{100, 199, 1000, true};
  const RangeRequest whole{0, 999, 1000, true};
  struct Case {
    const char* name;
    long status;
    std::string contentRange;
    int64_t length;
    RangeRequest request;
    bool ok;
  };
  // A partial answer must start at the byte asked for, end no later than asked, and have a length
  // that fits its own range: 100-150 is 51 bytes, so 51 passes and 100 does not. A length of -1 or
  // a total of "*" is left unchecked. Status 200 passes only when the request spans the whole file
  // and the length is the file's size.
  const Case cases[] = {
      {"exact range", 206, "bytes 100-199/1000", 100, part, true},
      {"unknown total", 206, "bytes 100-199/*", -1, part, true},
      {"upper-case unit", 206, "BYTES 100-199/1000", 100, part, true},
      {"range starts later", 206, "bytes 101-200/1000", 100, part, false},
      {"range shorter, from the first byte", 206, "bytes 100-150/1000", 51, part, true},
      {"range shorter, length of the range asked", 206, "bytes 100-150/1000", 100, part, false},
      {"range longer", 206, "bytes 100-200/1000", 101, part, false},
      {"other file size", 206, "bytes 100-199/999", 100, part, false},
      {"length disagrees", 206, "bytes 100-199/1000", 99, part, false},
      {"no content range", 206, "", 100, part, false},
      {"garbage content range", 206, "bytes 1x0-199/1000", 100, part, false},
      {"whole file for a part", 200, "", 1000, part, false},
      {"whole file asked and given", 200, "", 1000, whole, true},
      {"whole file, wrong length", 200, "", 1001, whole, false},
      {"not found", 404, "", 10, part, false},
      {"range not satisfiable", 416, "bytes */1000", 0, part, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    uint64_t last = 0;
    EXPECT_EQ(CheckRangeResponse(c.status, c.contentRange, c.length, c.request, &why, &last), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    } else if (c.status == 206) {
      // An accepted answer may be shorter than the request, so the last byte reported has to come
      // from the answer: 150 for "bytes 100-150/1000", not the 199 asked for.
      uint64_t first = 0, named = 0, total = 0;
      bool hasTotal = false;
      ASSERT_TRUE(ParseContentRange(c.contentRange, &first, &named, &total, &hasTotal));
      EXPECT_EQ(last, named) << "the last byte the answer holds";
    }
  }
}

TEST(UrlTextTest, HostsAndContentDeliveryMarkers) {
  struct Case {
    const char* url;
    const char* host;
    bool cdn;
  };
  const Case cases[] = {
      {"https://download1.tallowcrest.example/download/a/b.exe", "download1.tallowcrest.example", false},
      {"http://127.0.0.2:8080/download/a/b.exe", "127.0.0.2:8080", false},
      {"https://dl.tallowcrest.example/download/a/b.exe", "dl.tallowcrest.example", true},
      {"https://d111.cloudfront.net/download/a", "d111.cloudfront.net", true},
      {"https://s3.amazonaws.com/download/a", "s3.amazonaws.com", true},
      {"https://mirror.example/files/a.exe", "", false},
      {"ftp://x/download/a", "", false},
      {"/download/https://x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(DownloaderCurl::GetHost(c.url), c.host);
    EXPECT_EQ(DownloaderCurl::IsCdnUrl(c.url), c.cdn);
  }
}

TEST(HostResolveTest, OnlyWellFormedLoopbackEntriesAreKept) {
  auto entries = platform::ParseResolveOverrides(
      "dl.a.test:8080:127.0.0.9,bad,outside.test:80:10.0.0.1,noport.test::127.0.0.1,x.test:99999:127.0.0.1,"
      "b.test:443:127.1.2.3");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].host, "dl.a.test");
  EXPECT_EQ(entries[0].port, 8080);
  EXPECT_EQ(entries[0].address, "127.0.0.9");
  EXPECT_EQ(entries[1].address, "127.1.2.3");
  ScopedEnv env("QM_RESOLVE", "dl.a.test:8080:127.0.0.9,evil.test:80:192.168.1.1");
  // The kept entries come back as host:port:address, the form libcurl takes for CURLOPT_RESOLVE.
  EXPECT_EQ(platform::ResolveOverrideEntries(), std::vector<std::string>{"dl.a.test:8080:127.0.0.9"});
  EXPECT_EQ(platform::ResolveOverrideAddress("dl.a.test"), "127.0.0.9");
  EXPECT_EQ(platform::ResolveOverrideAddress("evil.test"), "");
}

TEST(NamedLockTest, SerialisesThreadsAndProcesses) {
  // The process id keeps test runs that overlap from sharing one lock file.
  std::string name = "qm-test-lock-" + std::to_string(getpid());
  std::string path = platform::NamedLockPath(name);
  platform::NamedLock lock(name);
  ASSERT_TRUE(lock.shared());
  // Another process (flock(1) on the same file) cannot take a held lock.
  std::vector<std::string> tryLock = {"/usr/bin/flock", "-n", path, "/bin/true"};
  // With -n, flock fails at once instead of waiting. Success here shows that constructing the lock
  // does not take it, and that the later failure is due to lock().
  EXPECT_EQ(RunProgram(tryLock), 0);
  lock.lock();
  EXPECT_NE(RunProgram(tryLock), 0);
  std::atomic<bool> threadGotIt{false};
  std::thread t([&] {
    platform::NamedLock same(name);
    same.lock();
    threadGotIt = true;
    same.unlock();
  });
  // The thread gets 100 ms to take the lock wrongly. A slow start can hide a failure but not cause
  // one.
  for (int i = 0; i < 5; ++i) usleep(20000);
  EXPECT_FALSE(threadGotIt);
  // The unlock has to come before the join, or the thread would wait for the lock for ever.
  lock.unlock();
  t.join();
  EXPECT_TRUE(threadGotIt);
  EXPECT_EQ(RunProgram(tryLock), 0);
  unlink(path.c_str());
}

TEST(NamedLockTest, LockFilesOfOtherUsersAndLinksAreRefused) {
  // As root the test can plant what another local user could: a lock file
  // of theirs, or a link to one, that they hold locked.
  if (getuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file of another user");
    std::string name = "qm-test-planted-" + std::to_string(getpid()) + (link ? "-link" : "-file");
    std::string path = platform::NamedLockPath(name);
    ASSERT_FALSE(path.empty());
    TempDir dir;
    // For a link, the other user's file lies in the temporary folder and the lock path points to
    // it; otherwise the file sits at the lock path itself.
    std::string planted = link ? dir.Sub("theirs.lock") : path;
    WriteFileBytes(planted, "");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    if (link) {
      ASSERT_EQ(symlink(planted.c_str(), path.c_str()), 0);
    }
    // The shell gets the planted path as $0 and prints "held" only once it has the lock. The exec
    // makes sleep inherit descriptor 9 in the same process, so the lock lasts until Kill.
    Child holder({"/bin/sh", "-c", "exec 9>>\"$0\"; flock 9; echo held; exec sleep 60", planted}, "held\n");
    platform::NamedLock lock(name);
    // The planted file is refused, yet the object must still work as a lock, only without being
    // shared.
    EXPECT_FALSE(lock.shared());
    std::atomic<bool> got{false};
    std::thread t([&] {
      lock.lock();
      got = true;
      lock.unlock();
    });
    for (int i = 0; i < 100 && !got; ++i) usleep(20000);
    EXPECT_TRUE(got) << "the planted lock held this user's lock";
    // The holder is killed before the join: if the thread did wait on the planted lock, this frees
    // it, so the test fails instead of hanging.
    holder.Kill();
    t.join();
    unlink(path.c_str());
  }
}

TEST(IcmpTest, EchoRequestLayoutAndChecksum) {
  // Type 8 and zeros elsewhere sum to 0x0800 in network order, whose complement is 0xF7FF. Looking
  // at the bytes in memory avoids depending on the host's byte order.
  uint8_t zero[platform::kEchoRequestSize] = {8};
  uint16_t sum = platform::InternetChecksum(zero, sizeof zero);
  uint8_t bytes[2];
  memcpy(bytes, &sum, 2);
  EXPECT_EQ(bytes[0], 0xF7);
  EXPECT_EQ(bytes[1], 0xFF);
  const uint8_t odd[3] = {0x01, 0x02, 0x03};
  uint16_t oddSum = platform::InternetChecksum(odd, 3);
  // The odd last byte counts as a word padded with zero: 0x0201 + 0x0003 = 0x0204, complement
  // 0xFDFB. The words are written as a little-endian host reads them.
  EXPECT_EQ(oddSum, static_cast<uint16_t>(~(0x0201 + 0x03)));

  uint8_t packet[platform::kEchoRequestSize];
  platform::BuildEchoRequest(packet, 0x1234, 7, 0xAABBCCDD);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ(platform::InternetChecksum(packet, sizeof packet), 0) << "a filled packet sums to zero";
  uint16_t id, seq;
  uint32_t time;
  memcpy(&id, packet + 4, 2);
  memcpy(&seq, packet + 6, 2);
  memcpy(&time, packet + 8, 4);
  // Identifier, sequence and time are stored in host byte order; the peer echoes them unchanged,
  // so no conversion is needed.
  EXPECT_EQ(id, 0x1234);
  EXPECT_EQ(seq, 7);
  EXPECT_EQ(time, 0xAABBCCDDu);
  for (size_t i = 12; i < sizeof packet; ++i) EXPECT_EQ(packet[i], 0);
}

TEST(IcmpTest, OnlyTheMatchingReplyIsTaken) {
  // An IPv4 header of 20 bytes (TTL 64) before the ICMP message.
  auto datagram = [](uint8_t type, uint16_t id, uint16_t seq, uint32_t sent) {
    std::vector<uint8_t> d(20 + platform::kEchoRequestSize, 0);
    // Version 4 and a header of 5 words of 4 bytes, hence the 20 bytes skipped; byte 8 is the TTL.
    d[0] = 0x45;
    d[8] = 64;
    platform::BuildEchoRequest(d.data() + 20, id, seq, sent);
    // The type changes after the checksum was filled in, so a reply of type 0 carries a checksum
    // that no longer fits. It must match all the same: MatchEchoReply does not test the checksum.
    d[20] = type;
    return d;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool match;
  };
  std::vector<uint8_t> truncated = datagram(0, 5, 9, 1000);
  // Cutting to 30 bytes leaves 10 of the ICMP message, which ends inside the send time at offsets
  // 8 to 11.
  truncated.resize(30);
  const Case cases[] = {
      {"the reply", datagram(0, 5, 9, 1000), true},
      {"another process", datagram(0, 6, 9, 1000), false},
      {"another request", datagram(0, 5, 10, 1000), false},
      {"our own request", datagram(8, 5, 9, 1000), false},
      {"truncated", truncated, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::EchoReply reply;
    // The reply was sent at 1000 and is matched at 1025, which gives the round trip of 25 ms.
    EXPECT_EQ(platform::MatchEchoReply(c.data.data(), c.data.size(), 5, 9, 1025, &reply), c.match);
    if (c.match) {
      EXPECT_EQ(reply.roundTripMs, 25u);
      EXPECT_EQ(reply.ttl, 64);
      EXPECT_EQ(reply.sequence, 9);
      EXPECT_EQ(reply.bytes, 32u);
    }
  }
}

TEST(IcmpTest, LoopbackAnswersAndNamesAreRefused) {
  platform::IcmpPinger pinger;
  ASSERT_TRUE(pinger.valid());
  platform::EchoReply reply;
  EXPECT_TRUE(pinger.Ping("127.0.0.1", &reply, 2000));
  EXPECT_LT(reply.roundTripMs, 2000u);
  // Ping takes numeric addresses only; a name is refused even when it would resolve.
  EXPECT_FALSE(pinger.Ping("localhost", &reply, 2000));
  EXPECT_FALSE(pinger.Ping(nullptr, &reply, 2000));
  DownloaderCurl engine;
  // The start value lies above the limit, so the check below also proves that CheckPing wrote a
  // time.
  uint32_t ms = 99999;
  EXPECT_TRUE(engine.CheckPing("http://127.0.0.1:8080/download/a.exe", &ms));
  EXPECT_LT(ms, 2000u);
  EXPECT_FALSE(engine.CheckPing("http://127.0.0.1:8080/files/a.exe", &ms));
}

TEST(IcmpTest, OrdinaryUserStillPings) {
  // Without raw-socket rights the pinger uses a ping socket where the system
  // allows one, else the system's ping program.
  auto pingAsUser = [] {
    // The result becomes the child's exit status: 0 for a good ping, 1 for a failed one, 2 if a
    // raw socket was still available; 3 below means the rights could not be dropped.
    platform::IcmpPinger pinger;
    platform::EchoReply reply;
    if (pinger.method() == platform::IcmpPinger::Method::kRawSocket) return 2;
    return pinger.Ping("127.0.0.1", &reply, 2000) && reply.roundTripMs < 2000 ? 0 : 1;
  };
  if (getuid() != 0) {
    EXPECT_EQ(pingAsUser(), 0);
    return;
  }
  // Dropping root cannot be undone, so a child does it and the later tests keep their rights.
  pid_t child = fork();
  if (child == 0) {
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. _exit keeps the child from running the test program's own exit handlers.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(pingAsUser());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qmtest
