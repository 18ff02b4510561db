#pragma once
// The setup window's pages and the progress animation's modes: one set of
// numbers for the controller that switches them and the painters that draw
// them.

enum SetupPage : int { PageStart = 0, PageProgress = 1, PageFinished = 2, PageFailed = 3 };

// What the progress page's producer composes.
enum AnimationMode : int {
  kAnimationRipple = 1,          // the ripple and the reveal of the package installation
  kAnimationAfterInstall = 3,    // nothing: the installation has ended
  kAnimationStill = 4,           // the still logo while the download runs
};

inline const char* PageName(int page) {
  switch (page) {
    case PageStart:
      return "PageStart";
    case PageProgress:
      return "PageProgress";
    case PageFinished:
      return "PageFinished";
    case PageFailed:
      return "PageFailed";
    default:
      return "PageUnknown";
  }
}
