#include <algorithm>
#include <cmath>
#include <cstdint>

#include "window.hpp"

namespace orvane::shell {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

constexpr int kSize = 32;
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kPanel{0x17, 0x1b, 0x21, 0xff};
constexpr Rgba kEdge{0xb8, 0x91, 0x2f, 0xff};
constexpr Rgba kGold{0xf2, 0xc1, 0x4e, 0xff};

// Distance from (x, y) to the segment from (ax, ay) to (bx, by).
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// A rounded dark tile with a gold rim and two crossed gold blades.
Rgba icon_pixel(int px, int py) {
  const double x = px + 0.5;
  const double y = py + 0.5;
  constexpr double radius = 7.0;
  const double cx = std::clamp(x, radius, kSize - radius);
  const double cy = std::clamp(y, radius, kSize - radius);
  const double corner = std::hypot(x - cx, y - cy);
  if (corner > radius) return kClear;
  if (corner > radius - 1.5 && (x < radius || x > kSize - radius || y < radius || y > kSize - radius)) return kEdge;
  if (x < 1.5 || y < 1.5 || x > kSize - 1.5 || y > kSize - 1.5) return kEdge;
  const bool blade = segment_distance(x, y, 8, 8, 24, 24) < 1.6 || segment_distance(x, y, 24, 8, 8, 24) < 1.6;
  const bool guard = segment_distance(x, y, 19, 23, 23, 19) < 1.3 || segment_distance(x, y, 9, 19, 13, 23) < 1.3;
  if (blade || guard) return kGold;
  return kPanel;
}

}  // namespace

GdkPixbuf* make_window_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Rgba c = icon_pixel(x, y);
      guchar* p = pixels + y * stride + x * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return icon;
}

}  // namespace orvane::shell
