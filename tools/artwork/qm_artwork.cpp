// qm-artwork: draws the installer's pictures into PNG files.
//
//   qm-artwork OUTPUT_FOLDER
//
// writes bitmap_<id>.png for every skin picture, bitmap_<id>@2x.png with the
// same picture drawn for screens of twice the density (every shape drawn at
// twice the size, not the small picture enlarged), and icon_<id>.png for
// the program icon. The design: a white quill on a round blue seal, a progress
// track around it, a blue banner for the finished page, and small flat
// controls in the window's colours.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb Hex(unsigned v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// Colours of the window the pictures sit in.
const Rgb kWhite = Hex(0xFFFFFF);
const Rgb kAccent = Hex(0x198CE5);
const Rgb kTitleBand = Hex(0x4A47B5);
const Rgb kFooter = Hex(0xF7FBFD);
const Rgb kPanel = Hex(0xFCFEFF);
const Rgb kAction = Hex(0xF18F04);
const Rgb kText = Hex(0x373737);
const Rgb kBannerTop = Hex(0x1E86E0);
const Rgb kBannerBottom = Hex(0x3B3AA8);

constexpr double kPi = 3.14159265358979;

// The height of one device pixel in drawing units: 1 for the plain
// pictures, 1/2 for those drawn at twice the density.
double DevicePixel(cairo_t* cr) {
  double dx = 0, dy = 1;
  cairo_device_to_user_distance(cr, &dx, &dy);
  return dy;
}

void Set(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Fill(cairo_t* cr, const Rgb& c) {
  Set(cr, c);
  cairo_paint(cr);
}

// The quill, designed in a 100 x 100 box: a curved vane with two notches, a
// shaft, the nib and the stroke it writes.
void DrawQuill(cairo_t* cr, double x, double y, double size, const Rgb& ink, const Rgb& ground, double alpha = 1.0) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / 100.0, size / 100.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_push_group(cr);
  // Vane.
  cairo_move_to(cr, 26, 76);
  cairo_curve_to(cr, 12, 46, 44, 12, 90, 5);
  cairo_curve_to(cr, 88, 40, 62, 70, 26, 76);
  cairo_close_path(cr);
  Set(cr, ink);
  cairo_fill(cr);
  // Notches cut into the vane, and the shaft.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, 2.6);
  cairo_move_to(cr, 22, 55);
  cairo_line_to(cr, 36, 58);
  cairo_stroke(cr);
  cairo_move_to(cr, 76, 46);
  cairo_line_to(cr, 62, 47);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2.2);
  cairo_move_to(cr, 30, 72);
  cairo_curve_to(cr, 45, 52, 62, 30, 86, 9);
  cairo_stroke(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // Nib.
  cairo_move_to(cr, 29, 73);
  cairo_line_to(cr, 13, 92);
  cairo_line_to(cr, 23, 75);
  cairo_close_path(cr);
  Set(cr, ink);
  cairo_fill(cr);
  // The written stroke.
  cairo_set_line_width(cr, 3.0);
  cairo_move_to(cr, 8, 96);
  cairo_curve_to(cr, 20, 90, 26, 101, 38, 95);
  cairo_curve_to(cr, 46, 91, 50, 97, 58, 95);
  Set(cr, ink);
  cairo_stroke(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
  (void)ground;
  cairo_restore(cr);
}

// The round seal: a blue disc with the quill, centred at (cx, cy).
void DrawSeal(cairo_t* cr, double cx, double cy, double radius) {
  cairo_pattern_t* p = cairo_pattern_create_linear(cx - radius, cy - radius, cx + radius, cy + radius);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.20, 0.62, 0.95);
  cairo_pattern_add_color_stop_rgb(p, 1, kTitleBand.r, kTitleBand.g, kTitleBand.b);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // A thin inner ring for depth.
  cairo_arc(cr, cx, cy, radius - 7, 0, 2 * kPi);
  cairo_set_line_width(cr, 1.5);
  Set(cr, kWhite, 0.35);
  cairo_stroke(cr);
  const double q = radius * 1.3;
  DrawQuill(cr, cx - q / 2 + radius * 0.04, cy - q / 2 - radius * 0.02, q, kWhite, kTitleBand);
}

enum class Ring { kNone, kTrack, kFull };

// The 311 x 311 logo: the seal, optionally inside the progress track (grey)
// or the completed ring (orange).
void DrawLogo(cairo_t* cr, Ring ring) {
  Fill(cr, kWhite);
  const double c = 155.5;
  if (ring != Ring::kNone) {
    cairo_arc(cr, c, c, 146, 0, 2 * kPi);
    cairo_set_line_width(cr, 9);
    Set(cr, ring == Ring::kFull ? kAction : Hex(0xE4ECF4));
    cairo_stroke(cr);
  }
  DrawSeal(cr, c, c, 122);
}

Rgb BannerAt(double y, double height) {
  const double t = y / height;
  return {kBannerTop.r + (kBannerBottom.r - kBannerTop.r) * t, kBannerTop.g + (kBannerBottom.g - kBannerTop.g) * t,
          kBannerTop.b + (kBannerBottom.b - kBannerTop.b) * t};
}

// The 622 x 405 banner of the finished page: a vertical blue gradient (the
// top corners stay plain so the title pictures blend in), soft circles and a
// large faint quill.
void DrawBanner(cairo_t* cr) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 405);
  cairo_pattern_add_color_stop_rgb(p, 0, kBannerTop.r, kBannerTop.g, kBannerTop.b);
  cairo_pattern_add_color_stop_rgb(p, 1, kBannerBottom.r, kBannerBottom.g, kBannerBottom.b);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  const double circles[][3] = {{90, 330, 120}, {520, 120, 70}, {560, 380, 150}};
  for (auto& c : circles) {
    cairo_arc(cr, c[0], c[1], c[2], 0, 2 * kPi);
    Set(cr, kWhite, 0.05);
    cairo_fill(cr);
  }
  DrawQuill(cr, 330, 90, 250, kWhite, kBannerTop, 0.10);
}

// A close cross or a minimise bar, 17 x 21.
void DrawCaptionGlyph(cairo_t* cr, bool cross, const Rgb& ink) {
  Set(cr, ink);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (cross) {
    cairo_move_to(cr, 4.5, 6.5);
    cairo_line_to(cr, 12.5, 14.5);
    cairo_move_to(cr, 12.5, 6.5);
    cairo_line_to(cr, 4.5, 14.5);
  } else {
    cairo_move_to(cr, 4.5, 12.5);
    cairo_line_to(cr, 12.5, 12.5);
  }
  cairo_stroke(cr);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The wordmark: a small seal and "Quillmoor", 206 x 45.
void DrawTitle(cairo_t* cr, bool onBanner) {
  if (onBanner) {
    // The banner's gradient, one device row at a time, as the banner shows it.
    const double step = DevicePixel(cr);
    for (double y = 0; y < 45; y += step) {
      Set(cr, BannerAt(y + step / 2, 405));
      cairo_rectangle(cr, 0, y, 206, step);
      cairo_fill(cr);
    }
  } else {
    Fill(cr, kWhite);
  }
  if (onBanner) {
    cairo_arc(cr, 24, 23, 15, 0, 2 * kPi);
    Set(cr, kWhite);
    cairo_fill(cr);
    DrawQuill(cr, 13, 11, 23, kBannerTop, kWhite);
  } else {
    DrawSeal(cr, 24, 23, 15);
  }
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 21);
  cairo_move_to(cr, 48, 30);
  Set(cr, onBanner ? kWhite : kText);
  cairo_show_text(cr, "Quillmoor");
}

void DrawCheckBox(cairo_t* cr, bool ticked, bool hover) {
  Fill(cr, kPanel);
  RoundedRect(cr, 0.5, 0.5, 13, 13, 2);
  if (ticked) {
    Set(cr, hover ? Hex(0x3DA2F0) : kAccent);
    cairo_fill(cr);
    cairo_move_to(cr, 3.2, 7.2);
    cairo_line_to(cr, 6, 10);
    cairo_line_to(cr, 11, 4);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    Set(cr, kWhite);
    cairo_stroke(cr);
  } else {
    Set(cr, kWhite);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    Set(cr, hover ? kAccent : Hex(0xB5C3CF));
    cairo_stroke(cr);
  }
}

// The chevron of the "Custom" toggle, 14 x 8.
void DrawArrow(cairo_t* cr, bool up, const Rgb& ink) {
  Fill(cr, kFooter);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (up) {
    cairo_move_to(cr, 2, 6.5);
    cairo_line_to(cr, 7, 1.5);
    cairo_line_to(cr, 12, 6.5);
  } else {
    cairo_move_to(cr, 2, 1.5);
    cairo_line_to(cr, 7, 6.5);
    cairo_line_to(cr, 12, 1.5);
  }
  Set(cr, ink);
  cairo_stroke(cr);
}

// The browse button beside the folder box, 29 x 26.
void DrawFolderButton(cairo_t* cr, const Rgb& face, const Rgb& ink) {
  Fill(cr, face);
  cairo_rectangle(cr, 0.5, 0.5, 28, 25);
  cairo_set_line_width(cr, 1);
  Set(cr, Hex(0xB5C3CF));
  cairo_stroke(cr);
  cairo_move_to(cr, 7, 8);
  cairo_line_to(cr, 12, 8);
  cairo_line_to(cr, 14, 10);
  cairo_line_to(cr, 22, 10);
  cairo_line_to(cr, 22, 19);
  cairo_line_to(cr, 7, 19);
  cairo_close_path(cr);
  Set(cr, ink);
  cairo_fill(cr);
}

void DrawBoxButton(cairo_t* cr, const Rgb& face) {
  Fill(cr, kFooter);
  RoundedRect(cr, 0, 0, 100, 32, 4);
  Set(cr, face);
  cairo_fill(cr);
}

void DrawWarning(cairo_t* cr) {
  Fill(cr, kWhite);
  cairo_move_to(cr, 15, 2);
  cairo_line_to(cr, 28.5, 27);
  cairo_line_to(cr, 1.5, 27);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 2);
  Set(cr, kAction);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  Set(cr, kWhite);
  cairo_rectangle(cr, 13.8, 10, 2.4, 9);
  cairo_fill(cr);
  cairo_arc(cr, 15, 22.5, 1.5, 0, 2 * kPi);
  cairo_fill(cr);
}

void DrawQuestion(cairo_t* cr) {
  Fill(cr, kWhite);
  cairo_arc(cr, 26, 26, 24, 0, 2 * kPi);
  Set(cr, kAccent);
  cairo_fill(cr);
  cairo_set_line_width(cr, 4.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Set(cr, kWhite);
  cairo_arc(cr, 26, 20, 7.5, kPi * 1.05, kPi * 2.35);
  cairo_curve_to(cr, 30, 26, 26, 27, 26, 31);
  cairo_stroke(cr);
  cairo_arc(cr, 26, 38.5, 2.8, 0, 2 * kPi);
  cairo_fill(cr);
}

struct Picture {
  int id;
  int width;
  int height;
  std::function<void(cairo_t*)> draw;
};

// Draws a picture of width x height at `scale` device pixels per pixel of
// the design: the drawing is scaled, so every shape is drawn for that
// density.
bool Write(const std::string& path, int width, int height, bool alpha, const std::function<void(cairo_t*)>& draw,
           int scale = 1) {
  cairo_surface_t* s =
      cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width * scale, height * scale);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  draw(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "qm-artwork: cannot write %s\n", path.c_str());
  return ok;
}

// Draws `draw` and turns the result into grey levels.
std::function<void(cairo_t*)> Greyed(std::function<void(cairo_t*)> draw) {
  return [draw](cairo_t* cr) {
    draw(cr);
    cairo_surface_t* s = cairo_get_target(cr);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
      for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
        const uint32_t p = row[x];
        const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Lightened luma, so the failed page's seal reads as inactive.
        unsigned v = (r * 299 + g * 587 + b * 114) / 1000;
        v = 255 - (255 - v) * 55 / 100;
        row[x] = (p & 0xFF000000u) | (v << 16) | (v << 8) | v;
      }
    }
    cairo_surface_mark_dirty(s);
  };
}

std::function<void(cairo_t*)> CaptionButton(bool cross, const Rgb& face, const Rgb& ink) {
  return [=](cairo_t* cr) {
    Fill(cr, face);
    DrawCaptionGlyph(cr, cross, ink);
  };
}

// Caption buttons over the banner's top-right corner (x 605..622).
std::function<void(cairo_t*)> BannerCaptionButton(bool cross, const Rgb& ink, double tint) {
  return [=](cairo_t* cr) {
    const double step = DevicePixel(cr);
    for (double y = 0; y < 21; y += step) {
      Set(cr, BannerAt(y + step / 2, 405));
      cairo_rectangle(cr, 0, y, 17, step);
      cairo_fill(cr);
    }
    if (tint > 0) {
      Set(cr, kWhite, tint);
      cairo_paint(cr);
    }
    DrawCaptionGlyph(cr, cross, ink);
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qm-artwork OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  const Rgb grey = Hex(0x9A9A9A), dark = Hex(0x333333), red = Hex(0xE5484D), deepRed = Hex(0xC23237);
  const std::vector<Picture> pictures = {
      {190, 311, 311, [](cairo_t* cr) { DrawLogo(cr, Ring::kTrack); }},
      {132, 311, 311, [](cairo_t* cr) { DrawLogo(cr, Ring::kNone); }},
      {133, 311, 311, [](cairo_t* cr) { DrawLogo(cr, Ring::kFull); }},
      {183, 311, 311, [](cairo_t* cr) { DrawLogo(cr, Ring::kFull); }},
      {182, 311, 311, Greyed([](cairo_t* cr) { DrawLogo(cr, Ring::kTrack); })},
      {184, 622, 405, DrawBanner},
      {185, 622, 405, DrawBanner},
      {191, 622, 405, [](cairo_t* cr) { Fill(cr, kWhite); }},
      {138, 206, 45, [](cairo_t* cr) { DrawTitle(cr, false); }},
      {187, 206, 45, [](cairo_t* cr) { DrawTitle(cr, false); }},
      {139, 206, 45, [](cairo_t* cr) { DrawTitle(cr, true); }},
      {188, 206, 45, [](cairo_t* cr) { DrawTitle(cr, true); }},
      {140, 17, 21, CaptionButton(true, kWhite, grey)},
      {143, 17, 21, CaptionButton(true, red, kWhite)},
      {142, 17, 21, CaptionButton(true, deepRed, kWhite)},
      {144, 17, 21, CaptionButton(false, kWhite, grey)},
      {147, 17, 21, CaptionButton(false, Hex(0xE9EEF3), dark)},
      {146, 17, 21, CaptionButton(false, Hex(0xD5DDE5), dark)},
      {148, 17, 21, BannerCaptionButton(true, kWhite, 0)},
      {149, 17, 21, BannerCaptionButton(false, kWhite, 0)},
      {151, 17, 21, BannerCaptionButton(false, kWhite, 0.18)},
      {150, 17, 21, BannerCaptionButton(false, kWhite, 0.30)},
      {179, 17, 21, CaptionButton(true, kTitleBand, kWhite)},
      {178, 17, 21, CaptionButton(true, Hex(0x6461CC), kWhite)},
      {180, 17, 21, CaptionButton(true, Hex(0x37358F), kWhite)},
      {157, 14, 14, [](cairo_t* cr) { DrawCheckBox(cr, false, false); }},
      {158, 14, 14, [](cairo_t* cr) { DrawCheckBox(cr, false, true); }},
      {159, 14, 14, [](cairo_t* cr) { DrawCheckBox(cr, true, false); }},
      {160, 14, 14, [](cairo_t* cr) { DrawCheckBox(cr, true, true); }},
      {165, 14, 8, [](cairo_t* cr) { DrawArrow(cr, false, Hex(0xA3C0CE)); }},
      {166, 14, 8, [](cairo_t* cr) { DrawArrow(cr, false, Hex(0x78A3E3)); }},
      {167, 14, 8, [](cairo_t* cr) { DrawArrow(cr, true, Hex(0xA3C0CE)); }},
      {168, 14, 8, [](cairo_t* cr) { DrawArrow(cr, true, Hex(0x78A3E3)); }},
      {171, 29, 26, [](cairo_t* cr) { DrawFolderButton(cr, kPanel, Hex(0xF2B33D)); }},
      {170, 29, 26, [](cairo_t* cr) { DrawFolderButton(cr, Hex(0xEAF4FD), Hex(0xF5A623)); }},
      {169, 29, 26, [](cairo_t* cr) { DrawFolderButton(cr, Hex(0xD6E9FA), Hex(0xE0951A)); }},
      {176, 100, 32, [](cairo_t* cr) { DrawBoxButton(cr, kTitleBand); }},
      {174, 100, 32, [](cairo_t* cr) { DrawBoxButton(cr, Hex(0x6461CC)); }},
      {177, 100, 32, [](cairo_t* cr) { DrawBoxButton(cr, Hex(0x37358F)); }},
      {175, 30, 30, DrawWarning},
      {192, 52, 52, DrawQuestion},
  };
  bool ok = true;
  for (const Picture& p : pictures) {
    const std::string name = out + "/bitmap_" + std::to_string(p.id);
    ok &= Write(name + ".png", p.width, p.height, false, p.draw);
    ok &= Write(name + "@2x.png", p.width, p.height, false, p.draw, 2);
  }
  // The program icon: the seal on a transparent ground.
  ok &= Write(out + "/icon_107.png", 64, 64, true, [](cairo_t* cr) { DrawSeal(cr, 32, 32, 31); });
  return ok ? 0 : 1;
}
