// Reading the manifest: every refusal with its error code and status, the
// URL list bound, the target path's bound, and the shipped manifest's
// consistency.

#include <gtest/gtest.h>

#include "download/downloader_curl.h"
#include "download/manifest_reader.h"
#include "download/md5_text.h"
#include "download/xml_parse.h"
#include "tests/download/mirror_fixture.h"

namespace qmtest {
namespace {

// Root is pasted as raw attributes and the other two as whole elements, so a case leaves out an
// attribute or element simply by not passing it; an empty hashes string gives a document with no
// hash element at all.
std::string Manifest(const std::string& root, const std::string& urls, const std::string& hashes) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<download " + root + ">\n" + urls + hashes + "</download>\n";
}

// The declared count matches the single item, so a case that uses this list can only be refused
// for what it changes elsewhere.
const char kUrls[] = "\t<url size=\"1\">\n\t\t<item_0 value=\"http://127.0.0.1:9/download/a/b.exe\"/>\n\t</url>\n";
// Item 0 is the whole-file hash and item 1 the hash of the first chunk, which is enough for the
// 5-byte sizes used here. The values are far shorter than real digests, yet reading accepts them.
const char kHashes[] = "\t<hash size=\"2\">\n\t\t<item_0 value=\"00\"/>\n\t\t<item_1 value=\"11\"/>\n\t</hash>\n";

// Each text goes through a complete engine start rather than the reader alone, so the test also
// proves that a refusal reaches the callback and leaves the engine idle.
TEST(ManifestTest, RefusedManifestsEndWithTheirCodeAndStatus) {
  struct Case {
    const char* name;
    std::string text;
    int error;
    int status;
  };
  // The first three texts yield no usable root element and end with kStatusFailed. The others are
  // well-formed with one field absent or unacceptable, and end with kStatusConfigError. In the
  // missing URL item case, for example, the list declares 3 entries but holds only item_0 and
  // item_1, so the lookup of item_2 fails.
  const Case cases[] = {
      {"not XML", "<download size=\"1\"", ConfigLoadError, kStatusFailed},
      {"empty text", "", ConfigLoadError, kStatusFailed},
      {"no root element", "<?xml version=\"1.0\"?>\n<!-- nothing -->", ConfigLoadError, kStatusFailed},
      {"no version", Manifest("size=\"5\"", kUrls, kHashes), ConfigLoadVersionError, kStatusConfigError},
      {"version 2", Manifest("size=\"5\" version=\"2\"", kUrls, kHashes), NeedUpdateDownload, kStatusConfigError},
      {"no size", Manifest("version=\"1\"", kUrls, kHashes), ConfigLoadFileSizeError, kStatusConfigError},
      {"size not a number", Manifest("size=\"big\" version=\"1\"", kUrls, kHashes), ConfigLoadFileSizeError,
       kStatusConfigError},
      {"negative size", Manifest("size=\"-5\" version=\"1\"", kUrls, kHashes), ConfigLoadFileSizeError,
       kStatusConfigError},
      {"no url count", Manifest("size=\"5\" version=\"1\"", "\t<url/>\n", kHashes), ConfigLoadUrlSizeError,
       kStatusConfigError},
      {"url item missing",
       Manifest("size=\"5\" version=\"1\"",
                "\t<url size=\"3\">\n\t\t<item_0 value=\"a\"/>\n\t\t<item_1 value=\"b\"/>\n\t</url>\n", kHashes),
       ConfigLoadUrlError, kStatusConfigError},
      {"no hash count", Manifest("size=\"5\" version=\"1\"", kUrls, ""), ConfigLoadHashSizeError, kStatusConfigError},
      {"hash item missing",
       Manifest("size=\"5\" version=\"1\"", kUrls, "\t<hash size=\"2\">\n\t\t<item_0 value=\"00\"/>\n\t</hash>\n"),
       ConfigLoadHashError, kStatusConfigError},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each case keeps the error code, status and events of one refusal from
    // passing for those of the next.
    DownloadRun run;
    run.Start(c.text, dir.Sub("target.exe"));
    ASSERT_TRUE(run.WaitForEnd(60));
    EXPECT_EQ(run.engine().GetErrorCode(), c.error);
    EXPECT_EQ(run.engine().GetErrorName(), DownloadErrorName(c.error));
    EXPECT_EQ(run.engine().GetStatus(), c.status);
    // A refusal must report exactly one failure event with both values zero; a second end event
    // would break this comparison too.
    EXPECT_EQ(run.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{kEventFailed, 0, 0}}));
    EXPECT_FALSE(FileExists(dir.Sub("target.exe")));
  }
}

// Without a document the refusal comes straight back as the return value, so there is nothing to
// wait for; the error code must be set all the same.
TEST(ManifestTest, ReadManifestWithoutDocumentIsALoadError) {
  DownloaderCurl engine;
  EXPECT_EQ(engine.ReadManifest(nullptr, "/tmp/x"), E_INVALIDARG);
  EXPECT_EQ(engine.GetErrorCode(), ConfigLoadError);
}

// Twelve URLs are declared and present. The surplus is not an error: reading succeeds and the
// first kMaxUrls entries are kept in manifest order.
TEST(ManifestTest, ReaderKeepsTenUrlsAndRefusesLongTargets) {
  std::string urls = "\t<url size=\"12\">\n";
  for (int i = 0; i < 12; ++i)
    urls += "\t\t<item_" + std::to_string(i) + " value=\"http://m/download/" + std::to_string(i) + ".exe\"/>\n";
  urls += "\t</url>\n";
  XMLParse xml;
  std::string text = Manifest("size=\"5\" version=\"1\"", urls, kHashes);
  // The length passed includes the terminating zero, as it does when DownloadRun starts an engine.
  ASSERT_TRUE(xml.ParseText(text.c_str(), text.size() + 1));

  ManifestRead read = ReadManifestConfig(xml, "/tmp/target.exe");
  ASSERT_EQ(read.error, NoError);
  const DownloadConfig& config = read.config;
  EXPECT_EQ(config.size, 5u);
  EXPECT_STREQ(config.targetPath, "/tmp/target.exe");
  EXPECT_EQ(config.threadsPerUrl, 2);
  for (int i = 0; i < kMaxUrls; ++i) {
    EXPECT_TRUE(config.urls[i].present);
    EXPECT_EQ(std::string(config.urls[i].url), "http://m/download/" + std::to_string(i) + ".exe");
  }
  // The hash list is split on reading: item 0 becomes the whole-file hash and chunk hashes start
  // at item 1, so chunk n is found at index n of chunkHashes.
  EXPECT_EQ(config.wholeHash, "00");
  EXPECT_EQ(config.chunkHashes, std::vector<std::string>{"11"});

  // A target path is never cut: a cut path names another file.
  EXPECT_EQ(ReadManifestConfig(xml, std::string(kPathChars - 1, 'a')).error, NoError);
  // One character more than the longest accepted path. The fault lies in the target and not in the
  // manifest, hence kStatusFailed here instead of kStatusConfigError.
  ManifestRead tooLong = ReadManifestConfig(xml, std::string(kPathChars, 'a'));
  EXPECT_EQ(tooLong.error, DownloadExeError);
  EXPECT_EQ(tooLong.status, kStatusFailed);
}

// A code without a name comes back as its decimal number. The checks sit on both edges of the
// unnamed gap from 22 to 29, just past the last named code, and below zero.
TEST(ManifestTest, ErrorNamesCoverEveryCode) {
  EXPECT_EQ(DownloadErrorName(0), "NoError");
  EXPECT_EQ(DownloadErrorName(11), "DownloadCheckUrlError");
  EXPECT_EQ(DownloadErrorName(21), "CheckHashError");
  EXPECT_EQ(DownloadErrorName(22), "22");
  EXPECT_EQ(DownloadErrorName(29), "29");
  EXPECT_EQ(DownloadErrorName(30), "DiskFullError");
  EXPECT_EQ(DownloadErrorName(31), "LocalWriteError");
  EXPECT_EQ(DownloadErrorName(32), "32");
  EXPECT_EQ(DownloadErrorName(-1), "-1");
}

TEST(ManifestTest, ShippedManifestIsConsistent) {
  XMLParse xml;
  ASSERT_TRUE(xml.LoadFile(std::string(QM_SOURCE_DIR) + "/resources/manifest.xml"));
  int version = 0, size = 0, urlCount = 0, hashCount = 0;
  ASSERT_TRUE(xml.ReadInt("download.version", &version));
  ASSERT_TRUE(xml.ReadInt("download.size", &size));
  ASSERT_TRUE(xml.ReadInt("download.url.size", &urlCount));
  // The count covers the whole-file digest as well as the chunks: a package of 2.5 MiB would need
  // three chunks and so four hashes.
  ASSERT_TRUE(xml.ReadInt("download.hash.size", &hashCount));
  EXPECT_EQ(version, 1);
  EXPECT_EQ(urlCount, 10);
  // One whole-file digest and one per MiB chunk, the last chunk shorter.
  EXPECT_EQ(static_cast<uint64_t>(hashCount), 1 + (static_cast<uint64_t>(size) + kChunkSize - 1) / kChunkSize);
  std::string name, whole;
  ASSERT_TRUE(xml.ReadString("download.name", &name));
  ASSERT_TRUE(xml.ReadString("download.hash.item_0.value", &whole));
  std::string lower = whole;
  // Digests are stored in upper case, as checked at the end of this test, while the name carries
  // them in lower case. The cast matters because tolower is undefined for negative char values.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The first eight digits of the whole-file digest must close a directory part of the name, which
  // ties the download path to the package content: a new package under an old path fails here.
  EXPECT_NE(name.find("_" + lower.substr(0, 8) + "/"), std::string::npos) << name;
  int cdn = 0;
  for (int i = 0; i < urlCount; ++i) {
    std::string url;
    ASSERT_TRUE(xml.ReadString("download.url.item_" + std::to_string(i) + ".value", &url));
    EXPECT_EQ(url.find("https://"), 0u) << url;
    EXPECT_NE(url.find(".tallowcrest.example/download/" + name), std::string::npos) << url;
    // The bool adds 0 or 1, so the sum counts the URLs the engine would treat as content-delivery
    // ones; exactly one is required.
    cdn += DownloaderCurl::IsCdnUrl(url);
  }
  EXPECT_EQ(cdn, 1);
  for (int i = 0; i < hashCount; ++i) {
    std::string digest;
    ASSERT_TRUE(xml.ReadString("download.hash.item_" + std::to_string(i) + ".value", &digest));
    // Length and alphabet together demand 32 upper-case hex digits, for the whole-file digest as
    // well as for each chunk.
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
  }
}

}  // namespace
}  // namespace qmtest
