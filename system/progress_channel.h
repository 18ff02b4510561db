#pragma once
// The progress channel: a named 4096-byte shared block into which the
// package installer writes its progress as a zero-terminated text, anything,
// a ":" and the permille (e.g. "pos:523"), while the installer reads it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/shared_memory.h"

inline constexpr size_t kProgressChannelSize = 4096;

// The channel's name for a product: the upper-case hexadecimal MD5 of its name.
std::string ProgressChannelName(std::string_view productName);

class ProgressChannel {
 public:
  // Creates the channel, zero-filled. false when one exists already (this
  // one, or another installer's) or a step failed.
  bool CreateProgressChannel(const std::string& name);
  // Unmaps and removes the channel when present.
  void CloseProgressChannel();
  // The channel text (at most 4095 bytes); empty when there is no channel.
  std::string ReadProgressChannel() const;
  bool IsOpen() const { return memory_.IsOpen(); }

 private:
  platform::SharedMemory memory_;
};

// The progress figures the package installer moves.
struct InstallProgress {
  int permille = 0;
  bool succeeded = false;

  // Kind 3: the progress becomes `value` when it lies in 0..1000 (anything
  // else is ignored). Kind 1: the installation is complete: 1000, succeeded,
  // then a 200 ms pause so the full ring shows. Returns true.
  bool SetProgress(int kind, long value);
};

// Reads a channel text: split at ":" (empty pieces dropped); with exactly two
// pieces the second, read as a decimal number, is the new progress (kind 3).
// Any other text leaves the progress as it is. Returns whether it was applied.
bool ApplyProgressText(std::string_view text, InstallProgress* progress);
