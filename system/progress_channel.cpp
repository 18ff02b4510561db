/*
 * Names, maps and reads a shared block of text, and turns that text into progress figures. A
 * caller creates the channel, passes each ReadProgressChannel result to ApplyProgressText, and
 * closes the channel when done.
 */
#include "system/progress_channel.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "system/files.h"

std::string ProgressChannelName(std::string_view productName) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(productName.data(), productName.size(), digest, &length, EVP_md5(), nullptr);
  std::string name;
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof(hex), "%02X", digest[i]);
    name += hex;
  }
  return name;
}

bool ProgressChannel::CreateProgressChannel(const std::string& name) {
  return memory_.Create(name, kProgressChannelSize);
}

void ProgressChannel::CloseProgressChannel() { memory_.Close(); }

std::string ProgressChannel::ReadProgressChannel() const {
  if (!memory_.IsOpen()) return {};
  // The package installer writes while this copies; a torn text only spoils one sample.
  char copy[kProgressChannelSize];
  std::memcpy(copy, memory_.data(), sizeof(copy));
  // The bound of 4095 bytes leaves the last byte out, so a text without a terminating zero still
  // ends inside the copy.
  return std::string(copy, strnlen(copy, sizeof(copy) - 1));
}

bool InstallProgress::SetProgress(int kind, long value) {
  if (kind == 3) {
    // The cast makes a negative value huge, so one comparison rejects both -1 and 1001.
    if (static_cast<unsigned long>(value) <= 1000) permille = static_cast<int>(value);
  } else if (kind == 1) {
    permille = 1000;
    succeeded = true;
    platform::SleepMs(200);
  }
  return true;
}

bool ApplyProgressText(std::string_view text, InstallProgress* progress) {
  std::vector<std::string> pieces;
  // "pos:523" gives two pieces and 523; "a:b:5" gives three and changes nothing.
  if (SplitText(text, ":", &pieces) != 2) return false;
  progress->SetProgress(3, std::strtol(pieces[1].c_str(), nullptr, 10));
  return true;
}
