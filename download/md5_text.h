#pragma once
// MD5 (RFC 1321) digests as text: 32 upper-case hexadecimal digits ("%02X"
// per byte), the form the manifest carries and compares exactly.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr size_t kChunkSize = 1048576;

// Digest of an open stream from its start into `out` (at least 32 characters
// plus room for the terminating NUL when `outSize` > 32). Fails without a
// stream, with a smaller buffer or on a read error. The stream position is
// restored.
bool Md5OfStream(FILE* stream, char* out, size_t outSize);

// Digests of the stream's consecutive blocks of `blockSize` bytes (the last
// as long as what remains), appended to `digests`. The position is restored.
bool Md5OfStreamBlocks(FILE* stream, size_t blockSize, std::vector<std::string>* digests);

std::string Md5OfBuffer(const void* data, size_t length);

// Digest of the file at `path`, read in 1024-byte blocks; false when the file
// does not exist or cannot be read.
bool Md5OfFile(const std::string& path, std::string* digest);

// "%02x" of each of the 16 digest bytes.
std::string Md5LowerText(const uint8_t digest[16]);
std::string Md5UpperText(const uint8_t digest[16]);
