#pragma once
// Frame composition from pictures: plain copies of a picture (or a part of
// it) into a frame, and the circular download progress in which the plain
// round logo gives way to the ringed one, clockwise from 6 o'clock, one
// quarter per 25 percent. Pure functions of their pictures and numbers.

#include "skin/bm_data.h"

// The window's page and where the round logo sits on it.
inline constexpr int kFrameWidth = 622;
inline constexpr int kFrameHeight = 405;
inline constexpr int kLogoX = 156;
inline constexpr int kLogoY = 24;

// Copies the picture's pixels (low 24 bits) to (x, y) of frame, clipped to
// the frame. A picture that did not load (width 0) copies nothing.
// Positions and sizes are in window pixels; the device pixels of a picture
// drawn for the frame's scale are copied as they are, a picture of another
// scale is resampled.
void CopyPicture(platform::Image& frame, const BMData& picture, int x, int y);
// Copies n device pixels of a picture into a frame without their top byte;
// in blocks the compiler turns into vector instructions.
void CopyRgbPixels(uint32_t* __restrict to, const uint32_t* __restrict from, size_t n);
// The same for columns [c0, c1) and rows [r0, r1) of the picture, each
// written at (x + column, y + row); the ranges are clipped to the picture.
void CopyPictureRect(platform::Image& frame, const BMData& picture, int x, int y, int c0, int c1, int r0, int r1);

// Fills frame with the page picture and draws the logo at the logo position
// for `percent` (0..100): the plain logo for 0, its lower-left quarter
// ringed for 25, the left half for 50, all but the lower-right quarter for
// 75, the ringed logo from 100. The sweep between the quarters follows
// single-precision angles with every product truncated toward zero.
void ComposeCircularProgress(platform::Image& frame, const BMData& page, const BMData& plainLogo,
                             const BMData& ringedLogo, int percent);
