/*
 * Looks up resources by type and id, first in a stamp appended to the executable and then in the
 * compiled-in table. BuildStamp writes the stamp as records followed by a trailer with count, body
 * length and magic; ParseStamp finds it from the end of the file, so the program in front needs no
 * change. The stamp is loaded on first use under a mutex and kept in one shared state, into which
 * FindResource hands out views.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <strings.h>

#include "platform/resource_table.h"

namespace platform {
namespace {

// The trailer holds a 4-byte count, an 8-byte body length and the magic.
constexpr size_t kTrailerSize = 4 + 8 + sizeof(kStampMagic);
// A record starts with 8 bytes of type, 4 of id and 8 of data length, 20 in all.
constexpr size_t kRecordHeader = 8 + 4 + 8;

template <typename T>
T ReadLE(const char* p) {
  T v = 0;
  // Going through unsigned char prevents sign extension, which would make a byte such as 0x80 set
  // all higher bits. The bytes 34 12 read as 0x1234 on machines of either byte order.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

template <typename T>
void AppendLE(std::string* out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct StampState {
  std::mutex lock;
  bool loaded = false;
  std::string source = "/proc/self/exe";
  std::vector<StampEntry> entries;
};

StampState& State() {
  static StampState state;
  return state;
}

// The stamp is read once; entries never change afterwards, so callers may
// keep views into them.
const std::vector<StampEntry>& StampEntries() {
  StampState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.loaded) return s.entries;
  // Set before reading, so a missing or damaged stamp leaves the list empty and is not tried again
  // on each lookup.
  s.loaded = true;
  [&s] {
    std::ifstream in(s.source, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < static_cast<std::streamoff>(kTrailerSize)) return;
    // The small trailer is read first; its length field then tells how much of the file's tail to
    // load, so the program itself stays out of memory.
    std::string trailer(kTrailerSize, '\0');
    in.seekg(size - static_cast<std::streamoff>(kTrailerSize));
    in.read(trailer.data(), kTrailerSize);
    if (std::memcmp(trailer.data() + 12, kStampMagic, sizeof(kStampMagic)) != 0) return;
    const uint64_t body = ReadLE<uint64_t>(trailer.data() + 4);
    // Checked before the allocation below, because a damaged length could ask for far more than
    // the file holds.
    if (body > static_cast<uint64_t>(size) - kTrailerSize) return;
    std::string image(body + kTrailerSize, '\0');
    in.seekg(size - static_cast<std::streamoff>(image.size()));
    in.read(image.data(), static_cast<std::streamsize>(image.size()));
    if (!in) return;
    size_t programLength = 0;
    std::vector<StampEntry> entries;
    // Parsing into a local list keeps the records of a half-read stamp out of the shared state.
    if (ParseStamp(image, &programLength, &entries)) s.entries = std::move(entries);
  }();
  return s.entries;
}

}  // namespace

// An image without the magic is valid and has no entries. After false, `entries` may hold the
// records read before the damage, and `programLength` is still the whole image.
bool ParseStamp(std::string_view image, size_t* programLength, std::vector<StampEntry>* entries) {
  entries->clear();
  *programLength = image.size();
  if (image.size() < kTrailerSize ||
      std::memcmp(image.data() + image.size() - sizeof(kStampMagic), kStampMagic, sizeof(kStampMagic)) != 0) {
    return true;
  }
  const char* trailer = image.data() + image.size() - kTrailerSize;
  const uint32_t count = ReadLE<uint32_t>(trailer);
  const uint64_t body = ReadLE<uint64_t>(trailer + 4);
  if (body > image.size() - kTrailerSize) return false;
  // For a 1000-byte program and one entry with 5 bytes of data, the body is 25 bytes and `start`
  // is 1000.
  const size_t start = image.size() - kTrailerSize - body;
  size_t pos = start;
  const size_t limit = image.size() - kTrailerSize;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes limit, so the subtraction cannot wrap; comparing the remainder also avoids
    // an overflow that pos + len could cause.
    if (limit - pos < kRecordHeader) return false;
    StampEntry e;
    const char* rec = image.data() + pos;
    // A type of eight characters fills its field without a terminator, hence the bounded length.
    e.type.assign(rec, strnlen(rec, 8));
    e.id = static_cast<int>(ReadLE<uint32_t>(rec + 8));
    const uint64_t len = ReadLE<uint64_t>(rec + 12);
    pos += kRecordHeader;
    if (len > limit - pos) return false;
    e.data.assign(image.data() + pos, len);
    pos += len;
    entries->push_back(std::move(e));
  }
  // The records must fill the body exactly; leftover bytes mean that count and length disagree.
  if (pos != limit) return false;
  *programLength = start;
  return true;
}

std::string BuildStamp(const std::vector<StampEntry>& entries) {
  std::string body;
  for (const StampEntry& e : entries) {
    std::string type = e.type.substr(0, 8);
    // Pads short types with zero bytes, so XML takes three characters and five zeros; longer ones
    // were cut to eight above.
    type.resize(8, '\0');
    body += type;
    AppendLE<uint32_t>(&body, static_cast<uint32_t>(e.id));
    AppendLE<uint64_t>(&body, e.data.size());
    body += e.data;
  }
  // Taken before the trailer is appended, since the length covers the records alone.
  const uint64_t bodySize = body.size();
  AppendLE<uint32_t>(&body, static_cast<uint32_t>(entries.size()));
  AppendLE<uint64_t>(&body, bodySize);
  body.append(kStampMagic, sizeof(kStampMagic));
  return body;
}

void SetStampSourceForTesting(const std::string& path) {
  StampState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.source = path;
  s.loaded = false;
  // Views that FindResource returned from the earlier stamp are invalid after this.
  s.entries.clear();
}

std::optional<std::string_view> FindResource(std::string_view type, int id) {
  auto sameType = [type](std::string_view other) {
    // Sizes are compared first because the views need not end in a zero byte; the comparison
    // itself ignores case.
    return other.size() == type.size() && strncasecmp(other.data(), type.data(), type.size()) == 0;
  };
  // The stamp is searched first, so an entry there replaces a compiled-in resource with the same
  // type and id.
  for (const StampEntry& e : StampEntries()) {
    if (e.id == id && sameType(e.type)) return std::string_view(e.data);
  }
  for (const detail::EmbeddedResource* r = detail::kEmbeddedResources; r->type; ++r) {
    if (r->id == id && sameType(r->type)) {
      return std::string_view(reinterpret_cast<const char*>(r->begin), static_cast<size_t>(r->end - r->begin));
    }
  }
  return std::nullopt;
}

}  // namespace platform
