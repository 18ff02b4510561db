#pragma once
// When the setup window composes a frame: only when what the frame shows
// differs from what the last composed frame showed. FrameContent is that,
// as one compact value (the page, the scale and height, the figures and
// texts the page paints, the producer frame it shows, every control's look);
// FrameSchedule keeps the content of the last composed frame and counts the
// frames composed. Plain values, no threads, no drawing: the painter fills a
// content under its lock, asks, composes or not, and tells what it composed.
//
// Nothing is allocated once the texts have had their largest length: the
// content kept is assigned in place.

#include <cstdint>
#include <string>

struct FrameContent {
  int page = -1;
  int scale = 0;   // device pixels per window pixel of the frame
  int height = 0;  // window pixels shown (the start page grows with its options panel)
  int ringPercent = -1;
  int installPercent = -1;  // the percentage over the installation animation; -1 none
  int animationMode = -1;
  bool downloadFinished = false;
  // Which producer frame is shown: a new number for every animation frame,
  // one number for every still frame of a scale; 0 none.
  uint64_t producerFrame = 0;
  std::string texts;     // the texts the page paints itself, each ended by a zero byte
  std::string controls;  // the controls' looks (CommonCtrl::AppendLook)

  bool operator==(const FrameContent&) const = default;
  // Equal but for the producer frame: the same texts, controls and figures
  // over another animation frame.
  bool SameBesidesProducerFrame(const FrameContent& other) const;
  // Empties the value for the next frame, keeping the texts' memory.
  void Clear();
  void AddText(const std::string& text);
};

class FrameSchedule {
 public:
  // Whether a frame showing `next` is to be composed: the first one always,
  // then only when it shows something else than the last composed frame.
  bool NeedsFrame(const FrameContent& next) const { return !composedAny_ || !(next == last_); }
  // Records that a frame showing `shown` was composed.
  void Composed(const FrameContent& shown);
  // Frames composed so far.
  uint64_t frames() const { return frames_; }

 private:
  FrameContent last_;
  bool composedAny_ = false;
  uint64_t frames_ = 0;
};
