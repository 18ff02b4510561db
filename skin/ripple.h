#pragma once
// The installation animation: grey rings widen from the bottom centre of
// the window, one born every 0.7 s, growing 0.178 pixels per millisecond and
// fading out over the last two of their five seconds, while a disc of the
// blue banner grows from the same point in step with the install progress
// until it covers the window. The round logo floats over the rings until the
// disc reaches its far corner.
//
// One thread composes; nothing here is shared, and a frame allocates
// nothing. The rings and the disc are measured row by row with integer
// arithmetic (one square root per row and circle): each band of one grey is
// filled in runs, the pixels the disc covers are copied from the banner in
// runs, and only the disc's anti-aliased rim reads the distance of every
// pixel to the centre, computed once. Into a buffer that holds an earlier
// frame only what differs is written: the distances whose grey changed, the
// rims, the banner the disc newly covers. Each frame also tells where it
// differs from the frame before it, so the window copies only that.
//
// An animation is made for one scale: its tables hold every device pixel of
// a frame at that scale, measured in window pixels from the centre of the
// device pixel, so rings and the disc's rim are drawn at the screen's
// density. Its frames and pictures are of that scale.

#include <cstdint>
#include <memory>
#include <vector>

#include "skin/bm_data.h"
#include "skin/circular_progress.h"

// What a composed frame showed, as far as later frames need to know it to
// change only what differs: the grey of every whole distance, the disc's
// runs per device row and whether the logo floated over the rings.
struct RippleFrameState {
  bool valid = false;
  std::vector<uint32_t> palette;          // kPaletteSize greys
  std::vector<int> insideFrom, insideTo;  // the disc's inside runs per device row
  std::vector<int> rimFrom, rimTo;        // its inside and rim together
  bool logo = false;
};

// What a frame buffer holds of the last animation frame composed into it,
// so that the next frame composed into the same buffer writes only the
// pixels that differ: the rings where their grey changed, the disc's rims
// and the banner where the disc newly covers it. The caller keeps one per
// buffer, names in `overdrawn` what it drew over the frame since, and
// forgets it when anything else is written to the buffer.
struct RippleFrameMemory {
  RippleFrameState held;
  std::vector<platform::Rect> overdrawn;  // window pixels; composed again
  void Forget() { held.valid = false; }
};

class RippleAnimation {
 public:
  static constexpr int kCentreX = 311;  // W / 2
  static constexpr int kCentreY = 355;  // H - 50
  static constexpr int kMinReveal = 15;
  static constexpr int kMaxReveal = 471;   // (int) distance from (0, 0) to the centre
  static constexpr int kLogoCorner = 365;  // (int) distance from the logo's corner to the centre
  static constexpr int kPaletteSize = 1024;

  // Builds the distance table for frames of `scale`; Ready() tells whether
  // its memory was there.
  explicit RippleAnimation(int scale = 1);
  bool Ready() const { return distance_ != nullptr; }
  int scale() const { return scale_; }

  // Moves the disc toward the radius of installPermille (15 at 0, 471 at
  // 1000): one pixel per call when it grows, at once when it shrinks.
  // Returns the new radius.
  int StepReveal(int installPermille);
  // Starts the disc again from nothing.
  void ResetReveal() { revealRadius_ = 0; }
  // Continues a disc of another animation (made for another scale).
  void SetRevealRadius(int radius) { revealRadius_ = radius; }
  int revealRadius() const { return revealRadius_; }

  // Composes one frame at tick `now`: steps the disc, ages the rings (a new
  // one when none was born in the last 700 ms), paints the rings, the logo
  // (its pure white pixels left out) while the disc is smaller than
  // kLogoCorner, and the banner inside the disc with an anti-aliased rim.
  // frame must be at least as large as the banner's 622 x 405, and frame and
  // pictures of this animation's scale (anything else is not composed).
  void Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo, const BMData& banner);
  // The same into a buffer that `memory` describes (a frame of this
  // animation or nothing valid): the pixels are those Compose makes, and
  // only those that differ from the frame the buffer holds are written.
  // memory then describes the new frame. `changed`, when given, receives
  // rectangles (window pixels) that hold every pixel in which the new frame
  // differs from the frame this animation composed before it, in whatever
  // buffer; the whole frame when there was none.
  void Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo, const BMData& banner,
               RippleFrameMemory* memory, std::vector<platform::Rect>* changed = nullptr);

  // The grey of every whole distance from the centre, from the last frame.
  uint32_t PaletteAt(int distance) const { return palette_[distance]; }

 private:
  struct Ring {
    int radius;
    uint32_t birth;
    float strength;
  };
  void AgeRings(uint32_t now);
  void BuildPalette();
  void FindBands();
  void MeasureDisc();
  static int LargestBelow(int64_t limit);
  // The device columns x of a row with (2x + b)^2 < limit, as [*from, *to).
  void RunBelow(int64_t limit, int64_t b, int* from, int* to) const;
  void PaintRings(platform::Image& frame) const;
  // The rings over the columns [clipFrom, clipTo) of device row y, leaving
  // out the disc's inside.
  void PaintRingsRow(uint32_t* row, int y, int clipFrom, int clipTo) const;
  // Into a buffer holding the frame `held` describes: the rings only where
  // they differ from it or where something else lay (its rims, the logo it
  // no longer shows, what was drawn over it), and the logo again where they
  // were painted over it.
  void RepaintRings(platform::Image& frame, const RippleFrameMemory& memory, const BMData& logo, bool logoOn);
  // The distances whose grey differs between two palettes, as pieces of
  // one grey each (of `after`) in pieces_; returns their number.
  // byGrey: pieces of one new grey each; else every run of changed
  // distances is one piece.
  int FindChangedPieces(const uint32_t* before, const uint32_t* after, bool byGrey);
  // The columns of device row y whose whole distance lies in [from, to),
  // as up to two runs; returns their number.
  int RunsBetween(int y, int from, int to, int runs[4]) const;
  // Rectangles holding every pixel that differs from the frame `last`
  // describes.
  void FindChanges(const RippleFrameState& last, bool logoOn, const BMData& logo,
                   std::vector<platform::Rect>* changed);
  void Record(RippleFrameState* state, bool logoOn) const;
  // Whether `state` describes a frame of this animation's size.
  bool Describes(const RippleFrameState& state) const;
  // With memory, the logo leaves out the disc's inside, which holds the
  // banner already or gets it.
  void PaintLogo(platform::Image& frame, const BMData& logo, bool besideDisc) const;
  bool DiscPaintable(const BMData& banner) const;
  // False when the disc was not painted (no disc, or no banner).
  bool PaintReveal(platform::Image& frame, const BMData& banner, const RippleFrameMemory* memory) const;

  int scale_;
  int width_;  // device pixels
  int height_;
  std::unique_ptr<double[]> distance_;         // width_ x height_, row by row
  int maxWhole_ = 0;                           // the largest whole distance of a pixel
  uint32_t palette_[kPaletteSize];
  int bandFrom_[kPaletteSize + 1];
  uint32_t bandGrey_[kPaletteSize];
  int bandCount_ = 0;
  // Per device row, the columns [from, to) inside the disc and those on it
  // or its rim; from == to for none.
  std::unique_ptr<int[]> insideFrom_, insideTo_, rimFrom_, rimTo_;
  std::vector<Ring> rings_;  // oldest first; capacity kept for every ring alive at once
  int revealRadius_ = 0;
  struct Piece {
    int from, to;
    uint32_t grey;
  };
  Piece pieces_[kPaletteSize];
  RippleFrameState last_;  // the frame composed last, into any buffer
};
