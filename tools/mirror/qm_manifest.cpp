// qm-manifest: writes the download manifest of a package, and optionally a
// seeded stand-in package itself.
//
//   qm-manifest --size N [--seed S] [--package OUT]   (stand-in package)
//   qm-manifest --file PACKAGE                          (an existing file)
//   common: --mirror BASE ... [--release 2025_1031] [--file-name quillmoor_1031.exe]
//
// Each BASE ("https://download1.example") becomes BASE/download/NAME, where
// NAME is "<release>_<first 8 hex digits of the MD5>/<file name>". The
// manifest goes to standard output: size, mirror list, the whole-file MD5 and
// one MD5 per 1 MiB chunk, upper-case.
//
// The stand-in bytes come from xorshift64* seeded with S, so the same
// arguments always give the same package.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 1048576;

std::string Hex(const unsigned char* digest, const char* format) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, format, digest[i]);
    out += two;
  }
  return out;
}

struct Md5 {
  Md5() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  void Update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  void Final(unsigned char* out) {
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
  }
  EVP_MD_CTX* ctx;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t size = 0, seed = 1;
  std::string package, file, release = "2025_1031", fileName = "quillmoor_1031.exe";
  std::vector<std::string> mirrors;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--size")
      size = std::strtoull(v.c_str(), nullptr, 10), ++i;
    else if (a == "--seed")
      seed = std::strtoull(v.c_str(), nullptr, 10), ++i;
    else if (a == "--package")
      package = v, ++i;
    else if (a == "--file")
      file = v, ++i;
    else if (a == "--mirror")
      mirrors.push_back(v), ++i;
    else if (a == "--release")
      release = v, ++i;
    else if (a == "--file-name")
      fileName = v, ++i;
    else {
      std::fprintf(stderr, "qm-manifest: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  FILE* in = nullptr;
  FILE* out = nullptr;
  if (!file.empty()) {
    in = std::fopen(file.c_str(), "rb");
    if (!in) return std::perror(file.c_str()), 1;
    std::fseek(in, 0, SEEK_END);
    size = static_cast<uint64_t>(std::ftell(in));
    std::fseek(in, 0, SEEK_SET);
  } else if (!package.empty()) {
    out = std::fopen(package.c_str(), "wb");
    if (!out) return std::perror(package.c_str()), 1;
  }

  Md5 whole;
  std::vector<std::string> chunks;
  std::vector<unsigned char> buffer(kChunk);
  uint64_t state = seed ? seed : 0x9E3779B97F4A7C15ull;
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
    if (in) {
      if (std::fread(buffer.data(), 1, n, in) != n) return std::fprintf(stderr, "qm-manifest: read failed\n"), 1;
    } else {
      for (size_t i = 0; i < n; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t word = state * 0x2545F4914F6CDD1Dull;
        for (size_t b = 0; b < 8 && i + b < n; ++b) buffer[i + b] = static_cast<unsigned char>(word >> (8 * b));
      }
      if (out && std::fwrite(buffer.data(), 1, n, out) != n)
        return std::fprintf(stderr, "qm-manifest: write failed\n"), 1;
    }
    whole.Update(buffer.data(), n);
    Md5 chunk;
    chunk.Update(buffer.data(), n);
    unsigned char digest[16];
    chunk.Final(digest);
    chunks.push_back(Hex(digest, "%02X"));
    done += n;
  }
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) return std::fprintf(stderr, "qm-manifest: write failed\n"), 1;
  unsigned char digest[16];
  whole.Final(digest);
  std::string name = release + "_" + Hex(digest, "%02x").substr(0, 8) + "/" + fileName;

  std::printf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  std::printf("<download size=\"%llu\" name=\"%s\" version=\"1\">\n", static_cast<unsigned long long>(size),
              name.c_str());
  std::printf("\t<url size=\"%zu\">\n", mirrors.size());
  for (size_t i = 0; i < mirrors.size(); ++i)
    std::printf("\t\t<item_%zu value=\"%s/download/%s\"/>\n", i, mirrors[i].c_str(), name.c_str());
  std::printf("\t</url>\n\t<hash size=\"%zu\">\n", chunks.size() + 1);
  std::printf("\t\t<item_0 value=\"%s\"/>\n", Hex(digest, "%02X").c_str());
  for (size_t i = 0; i < chunks.size(); ++i) std::printf("\t\t<item_%zu value=\"%s\"/>\n", i + 1, chunks[i].c_str());
  std::printf("\t</hash>\n</download>\n");
  return 0;
}
