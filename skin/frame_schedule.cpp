/*
 * Fills, resets and compares the value describing a frame, and keeps the last composed one for
 * NeedsFrame to compare against.
 */
#include "skin/frame_schedule.h"

void FrameContent::Clear() {
  page = -1;
  scale = 0;
  height = 0;
  ringPercent = -1;
  installPercent = -1;
  animationMode = -1;
  downloadFinished = false;
  producerFrame = 0;
  texts.clear();
  controls.clear();
}

// Unlike the defaulted operator==, this list needs each new field added by hand.
bool FrameContent::SameBesidesProducerFrame(const FrameContent& other) const {
  return page == other.page && scale == other.scale && height == other.height && ringPercent == other.ringPercent &&
         installPercent == other.installPercent && animationMode == other.animationMode &&
         downloadFinished == other.downloadFinished && texts == other.texts && controls == other.controls;
}

// The terminator keeps "ab", "c" distinct from "a", "bc".
void FrameContent::AddText(const std::string& text) {
  texts.append(text);
  texts.push_back('\0');
}

void FrameSchedule::Composed(const FrameContent& shown) {
  last_ = shown;
  composedAny_ = true;
  ++frames_;
}
