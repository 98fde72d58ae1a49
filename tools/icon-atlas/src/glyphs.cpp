#include "glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tarvel::icon_atlas {
namespace {

constexpr float kMargin = 0.06f;

Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// A circle of eight quadratic arcs, clockwise on screen when `clockwise`.
std::vector<Quad> circle(float cx, float cy, float r, bool clockwise = true) {
  std::vector<Quad> out;
  constexpr int n = 8;
  const float step = 2 * std::numbers::pi_v<float> / n * (clockwise ? 1.0f : -1.0f);
  const float reach = r / std::cos(std::abs(step) / 2);  // control point on the tangents' meeting
  for (int i = 0; i < n; ++i) {
    const float a0 = step * float(i), a1 = step * float(i + 1), am = (a0 + a1) / 2;
    out.push_back({{cx + r * std::cos(a0), cy + r * std::sin(a0)},
                   {cx + reach * std::cos(am), cy + reach * std::sin(am)},
                   {cx + r * std::cos(a1), cy + r * std::sin(a1)}});
  }
  return out;
}

std::vector<Quad> polygon(std::initializer_list<Point> points) {
  std::vector<Quad> out;
  std::vector<Point> p(points);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point a = p[i], b = p[(i + 1) % p.size()];
    out.push_back({a, mid(a, b), b});
  }
  return out;
}

std::vector<Quad> joined(std::vector<Quad> a, const std::vector<Quad>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::optional<std::vector<Quad>> face_glyph(FT_Face face, char32_t c) {
  const FT_UInt index = FT_Get_Char_Index(face, c);
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  std::vector<Quad> curves = font_atlas::decompose_outline(face->glyph->outline);
  if (curves.empty()) return std::nullopt;
  float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Quad& q : curves)
    for (const Point& p : {q.p0, q.p1, q.p2}) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const float size = std::max(x1 - x0, y1 - y0);
  if (!(size > 0)) return std::nullopt;
  const float scale = (1 - 2 * kMargin) / size;
  const float ox = 0.5f - (x0 + x1) / 2 * scale, oy = 0.5f + (y0 + y1) / 2 * scale;
  // Font units have y up; the box has y down.
  const auto place = [&](Point p) { return Point{ox + p.x * scale, oy - p.y * scale}; };
  for (Quad& q : curves) q = {place(q.p0), place(q.p1), place(q.p2)};
  return curves;
}

void add_designed_glyphs(GlyphSet& set) {
  const auto gradient = [&](Gradient g) {
    set.gradients.push_back(std::move(g));
    return int(set.gradients.size());
  };
  // A target: three rings by the even-odd rule, filled with a radial gradient from its centre.
  const int radial = gradient({true, {2.2f, 0, 0, 2.2f, -1.1f, -1.1f}, {{0.0f, 0xFFF1F0FFu}, {1.0f, 0xD32F2FFFu}}});
  set.glyphs.push_back({"target",
                        {{joined(joined(circle(0.5f, 0.5f, 0.44f), circle(0.5f, 0.5f, 0.3f)), circle(0.5f, 0.5f, 0.16f)),
                          true, 0, 0, 0, radial, 0}}});
  // A badge: a hexagon with a linear gradient, outlined by a dark stroke.
  const int linear = gradient({false, {1, 0, 0, 1, 0, 0}, {{0.1f, 0x1E88E5FFu}, {0.9f, 0x26C6DAFFu}}});
  set.glyphs.push_back({"badge",
                        {{polygon({{0.5f, 0.08f}, {0.88f, 0.29f}, {0.88f, 0.71f}, {0.5f, 0.92f}, {0.12f, 0.71f}, {0.12f, 0.29f}}),
                          false, 0, 0x0D47A1FFu, 0.05f, linear, 0}}});
  // A ring: only a stroke.
  set.glyphs.push_back({"ring", {{circle(0.5f, 0.5f, 0.36f), false, 0, 0x43A047FFu, 0.1f, 0, 0}}});
  // Layers: three squares painted over one another by the nonzero rule, the last half clear.
  set.glyphs.push_back({"layers",
                        {{polygon({{0.1f, 0.1f}, {0.6f, 0.1f}, {0.6f, 0.6f}, {0.1f, 0.6f}}), false, 0xFFB300FFu, 0, 0, 0, 0},
                         {polygon({{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}}), false, 0x8E24AAFFu, 0, 0, 0, 0},
                         {polygon({{0.4f, 0.4f}, {0.9f, 0.4f}, {0.9f, 0.9f}, {0.4f, 0.9f}}), false, 0x00897B80u, 0x004D40FFu, 0.03f, 0, 0}}});
  // Two circles turning the same way: nonzero fills where they overlap too.
  set.glyphs.push_back({"pair", {{joined(circle(0.38f, 0.5f, 0.28f), circle(0.62f, 0.5f, 0.28f)), false, 0xF4511EFFu, 0, 0, 0, 0}}});
}

}  // namespace tarvel::icon_atlas
