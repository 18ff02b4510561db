/*
 * Computes MD5 digests through OpenSSL's EVP interface and writes them as hexadecimal text.
 * Streams, files and buffers all feed the same small context wrapper, whose result is upper case.
 * The stream functions run inside a helper that rewinds the caller's stream and puts its position
 * back.
 */
#include "download/md5_text.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// Good for one digest: Final ends the context, and nothing here starts it again. Copying is
// deleted because two owners would free the same context.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, size_t length) { EVP_DigestUpdate(ctx_, data, length); }
  std::string Final() {
    uint8_t digest[16];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    return Md5UpperText(digest);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string HexText(const uint8_t digest[16], const char* format) {
  char text[33];
  // Each call writes two digits and a NUL that the next pair overwrites; the last, at offset 30,
  // puts its NUL in text[32].
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, format, digest[i]);
  return std::string(text, 32);
}

// Runs `body` with the stream rewound, restoring the position afterwards.
template <typename Body>
bool FromStart(FILE* stream, Body body) {
  // A stream that cannot seek, such as a pipe, fails here before a byte is read.
  off_t saved = ftello(stream);
  if (saved < 0 || fseeko(stream, 0, SEEK_SET) != 0) return false;
  bool ok = body();
  // Clears the end-of-file and error marks the reading left for the caller, so `body` must test
  // ferror itself before it returns.
  clearerr(stream);
  return fseeko(stream, saved, SEEK_SET) == 0 && ok;
}

}  // namespace

std::string Md5UpperText(const uint8_t digest[16]) { return HexText(digest, "%02X"); }
std::string Md5LowerText(const uint8_t digest[16]) { return HexText(digest, "%02x"); }

bool Md5OfStream(FILE* stream, char* out, size_t outSize) {
  if (!stream || !out || outSize < 32) return false;
  return FromStart(stream, [&] {
    Md5 md5;
    std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    size_t n;
    while ((n = fread(buffer.get(), 1, kChunkSize, stream)) > 0) md5.Update(buffer.get(), n);
    if (ferror(stream)) return false;
    std::string text = md5.Final();
    text.copy(out, 32);
    // With exactly 32 characters of room the text is left without a terminating NUL.
    if (outSize > 32) out[32] = '\0';
    return true;
  });
}

bool Md5OfStreamBlocks(FILE* stream, size_t blockSize, std::vector<std::string>* digests) {
  if (!stream || !digests || blockSize == 0) return false;
  return FromStart(stream, [&] {
    std::unique_ptr<char[]> buffer(new char[blockSize]);
    for (;;) {
      size_t n = fread(buffer.get(), 1, blockSize, stream);
      if (n == 0) break;
      digests->push_back(Md5OfBuffer(buffer.get(), n));
      // A short block is the last one. In blocks of 1 MiB, a 2.5 MiB stream gives three digests,
      // the third over 512 KiB; an empty stream gives none and still succeeds. After a read error
      // the digests already appended stay.
      if (n < blockSize) break;
    }
    return !ferror(stream);
  });
}

std::string Md5OfBuffer(const void* data, size_t length) {
  Md5 md5;
  md5.Update(data, length);
  return md5.Final();
}

bool Md5OfFile(const std::string& path, std::string* digest) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  Md5 md5;
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) md5.Update(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  // `digest` is written only on success, and may be null when only readability matters.
  if (ok && digest) *digest = md5.Final();
  return ok;
}
