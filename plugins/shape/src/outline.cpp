/*
 * Turns a shape's geometry and stroke inset into a closed outline centred on the origin.
 * shape_outline_points converts stroke width and pattern into an inset per axis, and
 * shape_outline_for_inset picks the builder for the kind. Straight-edged builders mostly list
 * their corners and let offset_closed_outline move them inward, whereas curved ones shrink their
 * dimensions first and attach Bézier handles. Handles are offsets from their own point, one per
 * point, and a non-empty outline ends by repeating its first point. Sizes that leave nothing to
 * draw generally give an outline without points.
 */
#include "tarvel/plugins/shape/outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel::plugin_shape {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float K = kQuarterArcHandle;

// Minimum and maximum that ignore an operand that is not a number.
float fmin(float a, float b) { return std::fmin(a, b); }
// With 0 as the other operand this turns a size that is not a number into 0, which the builders'
// size checks then reject.
float fmax(float a, float b) { return std::fmax(a, b); }

ShapeOutline empty_outline(bool rounded) { return ShapeOutline{{}, std::nullopt, rounded}; }

// Takes the corners without a repeated first one, since the offset step closes the ring. A
// negative d moves the edges inward.
ShapeOutline polygon(std::vector<Point> corners, float d) {
  return ShapeOutline{offset_closed_outline(corners, d), std::nullopt, false};
}

OutlineHandle in_only(float dx, float dy) { return {Point{dx, dy}, std::nullopt}; }
OutlineHandle out_only(float dx, float dy) { return {std::nullopt, Point{dx, dy}}; }
OutlineHandle both(float ix, float iy, float ox, float oy) { return {Point{ix, iy}, Point{ox, oy}}; }
OutlineHandle none() { return {}; }

ShapeOutline rounded_rect(const Geometry& g, float ix, float iy) {
  const float w = fmax(g.a - 2.0f * ix, 0.0f);
  const float h = fmax(g.b - 2.0f * iy, 0.0f);
  if (!(w > 0.0f) || !(h > 0.0f)) return empty_outline(false);
  const float a = w / 2.0f, b = h / 2.0f;
  // The radius shrinks with the inset so that the curve stays parallel to the edge, and it cannot
  // exceed half a side. A 100 by 60 shape with c = 12 and insets of 2 has half sizes 48 and 28 and
  // r = 10.
  const float r = fmin(b, fmin(a, fmax(g.c - fmin(ix, iy), 0.0f)));
  const float k = K * r;
  return ShapeOutline{{{r - a, -b}, {a - r, -b}, {a, r - b}, {a, b - r}, {a - r, b}, {r - a, b}, {-a, b - r},
                       {-a, r - b}, {r - a, -b}},
                      std::vector<OutlineHandle>{in_only(-k, 0), out_only(k, 0), in_only(0, -k), out_only(0, k),
                                                 in_only(k, 0), out_only(-k, 0), in_only(0, k), out_only(0, -k),
                                                 in_only(-k, 0)},
                      true};
}

ShapeOutline star(const Geometry& g, float d) {
  const float hw = fmax(g.a, 0.0f) / 2.0f, hh = fmax(g.b, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(false);
  const float r = fmin(hw, hh);
  std::vector<Point> corners;
  for (int i = 0; i < 10; ++i) {
    // Starting at minus a quarter turn puts the first tip at the top; even steps are tips and odd
    // steps are notches.
    const float a = static_cast<float>(i) * kPi / 5.0f - kPi / 2.0f;
    const float radius = i % 2 == 0 ? r : 0.382f * r;
    // The star is laid out on a circle of radius r, then stretched per axis to the half sizes.
    // With hw = 50 and hh = 25, x is doubled and y is unchanged.
    corners.push_back({std::cos(a) * radius * hw / r, std::sin(a) * radius * hh / r});
  }
  return polygon(std::move(corners), d);
}

ShapeOutline arrow_both(const Geometry& g, float d) {
  const float hw = fmax(g.a, 0.0f) / 2.0f, hh = fmax(g.b, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(false);
  const float s = 0.4f * hh;
  // Each head is at most 0.45 of the half width, so the two never meet. For 200 by 100, s is 20
  // and e is min(45, 47.5) = 45, leaving a shaft from -55 to 55.
  const float e = fmin(0.45f * hw, 0.95f * hh);
  return polygon({{-hw, 0}, {e - hw, -hh}, {e - hw, -s}, {hw - e, -s}, {hw - e, -hh}, {hw, 0}, {hw - e, hh},
                  {hw - e, s}, {e - hw, s}, {e - hw, hh}},
                 d);
}

ShapeOutline plus(const Geometry& g, float d) {
  const float hw = fmax(g.a, 0.0f) / 2.0f, hh = fmax(g.b, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(false);
  // Both arms share one thickness, taken from the shorter side: 200 by 100 gives t = 20, so each
  // arm is 40 thick.
  const float t = 0.4f * fmin(hw, hh);
  return polygon({{-t, -hh}, {t, -hh}, {t, -t}, {hw, -t}, {hw, t}, {t, t}, {t, hh}, {-t, hh}, {-t, t}, {-hw, t},
                  {-hw, -t}, {-t, -t}},
                 d);
}

ShapeOutline cloud(const Geometry& g, float ix, float iy) {
  const float hw = g.a / 2.0f, hh = g.b / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(true);
  // The larger inset applies to both axes and a negative one counts as 0. The cloud is inset by
  // shrinking its half sizes rather than by offsetting its edges.
  const float d = fmax(fmax(ix, iy), 0.0f);
  ContourPoints c = cloud_contour_points(fmax(hw - d, 0.0f), fmax(hh - d, 0.0f));
  return ShapeOutline{std::move(c.points), std::move(c.handles), true};
}

ShapeOutline database(const Geometry& g, float ix, float iy) {
  const float hw = fmax(g.a, 0.0f) / 2.0f, hh = fmax(g.b, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(true);
  const float d = fmax(fmax(ix, iy), 0.0f);
  const float a = fmax(hw - d, 0.0f), b = fmax(hh - d, 0.0f);
  if (!(a > 0.0f) || !(b > 0.0f)) return empty_outline(true);
  // The cap is computed from the inset sizes, so it flattens along with the body. Half sizes of 50
  // and 40 with d = 2 become 48 and 38, and c is 14.4.
  const float c = db_cap_height(a, b);
  const float kx = K * a, ky = K * c;
  // Runs from the upper left over the top cap, down the right side, under the bottom cap and back
  // up the left. The front rim of the top cap is not part of this outline.
  ShapeOutline out{{{-a, c - b}, {0, -b}, {a, c - b}, {a, b - c}, {0, b}, {-a, b - c}, {-a, c - b}},
                   std::vector<OutlineHandle>{out_only(0, -ky), both(-kx, 0, kx, 0), in_only(0, -ky),
                                              out_only(0, ky), both(kx, 0, -kx, 0), in_only(0, ky),
                                              out_only(0, -ky)},
                   true};
  if (out.points.back() != out.points.front()) {
    out.points.push_back(out.points.front());
    out.handles->push_back(out.handles->front());
  }
  return out;
}

// The ring of circles of the cloud (centre x, centre y, radius in half sizes),
// in outline order 2, 6, 5, 4, 0, 1; circle 3 lies inside.
struct Circle {
  float x, y, r;
};
// Neighbours, including last and first, must overlap, because cloud_contour_points joins them at
// their crossing points. The order must also go round the ring, and the count is repeated there as
// 6 and 5.
constexpr std::array<Circle, 6> kCloudRing{{{0.21f, -0.38f, 0.48f},
                                            {0.71f, 0.14f, 0.42f},
                                            {0.30f, 0.38f, 0.35f},
                                            {-0.10f, 0.42f, 0.35f},
                                            {-0.70f, 0.13f, 0.42f},
                                            {-0.24f, -0.25f, 0.40f}}};

}  // namespace

// Also used for the text area, so text and drawn cap agree. The upper bound is itself raised to
// 0.0001 because std::clamp requires low not to exceed high. Half sizes of 100 and 40 want 30 but
// are held to 18.
float db_cap_height(float hw, float hh) {
  return std::clamp(0.3f * hw, 0.0001f, fmax(0.45f * hh, 0.0001f));
}

// Four quarter arcs, going right, bottom, left, top and right again. The caller must pass positive
// half axes, as nothing is checked here.
ShapeOutline ellipse_outline(float a, float b) {
  const float ka = K * a, kb = K * b;
  return ShapeOutline{{{a, 0}, {0, b}, {-a, 0}, {0, -b}, {a, 0}},
                      std::vector<OutlineHandle>{both(0, -kb, 0, kb), both(ka, 0, -ka, 0), both(0, kb, 0, -kb),
                                                 both(-ka, 0, ka, 0), both(0, -kb, 0, kb)},
                      true};
}

// Corners lie on the ellipse inscribed in w by h, so the polygon may not fill its box: a 100 by
// 100 hexagon starting at 0 reaches 50 sideways but only about 43.3 up and down.
ShapeOutline regular_polygon_outline(float w, float h, std::uint32_t n, float start, float ix, float iy) {
  const float hw = fmax(w, 0.0f) / 2.0f, hh = fmax(h, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f) || n == 0) return empty_outline(false);
  const float r = fmin(hw, hh);
  std::vector<Point> corners;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float a = 2.0f * static_cast<float>(i) * kPi / static_cast<float>(n) + start;
    corners.push_back({std::cos(a) * r * (hw / r), std::sin(a) * r * (hh / r)});
  }
  return polygon(std::move(corners), -fmax(ix, iy));
}

ShapeOutline arrow_outline_points(float w, float h, bool pointing_right, float ix, float iy) {
  const float hw = fmax(w, 0.0f) / 2.0f, hh = fmax(h, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(false);
  const float s = 0.4f * hh;
  // m is the x where head meets shaft. For 200 by 100 the head is min(70, 47.5) = 47.5 long, so m
  // is 52.5.
  const float m = hw - fmin(0.7f * hw, 0.95f * hh);
  std::vector<Point> corners{{-hw, -s}, {m, -s}, {m, -hh}, {hw, 0}, {m, hh}, {m, s}, {-hw, s}};
  if (!pointing_right) {
    // Mirroring reverses the winding, which the offset step tolerates because it reads the
    // direction from the sign of the area.
    for (Point& p : corners) p[0] = -p[0];
  }
  return polygon(std::move(corners), -fmax(ix, iy));
}

// Moves each edge by d along its outward normal and rejoins neighbours where the moved lines
// cross. Pass corners without repeating the first, because both ends of a zero-length edge stay
// where they are. Fewer than three points, or a tiny d, only get the ring closed.
std::vector<Point> offset_closed_outline(const std::vector<Point>& p, float d) {
  const std::size_t n = p.size();
  if (n < 3 || std::fabs(d) < 0.001f) {
    std::vector<Point> out = p;
    if (!out.empty() && out.back() != out.front()) out.push_back(out.front());
    return out;
  }
  // This sums to twice the signed area. Only its sign matters: it tells which side of an edge is
  // outside, so either winding works.
  float area = 0.0f;
  for (std::size_t i = 1; i <= n; ++i) {
    const Point& a = p[i - 1];
    const Point& b = p[i % n];
    area += a[0] * b[1] - a[1] * b[0];
  }
  auto normal = [&](Point e) -> Point { return area > 0.0f ? Point{e[1], -e[0]} : Point{-e[1], e[0]}; };
  auto unit = [](Point from, Point to) -> Point {
    const float dx = to[0] - from[0], dy = to[1] - from[1];
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0.0f)) return {0.0f, 0.0f};
    return {dx / len, dy / len};
  };
  std::vector<Point> out;
  out.reserve(n + 1);
  // Sharp corners would shoot far away when offset, so a corner may travel at most four times the
  // offset distance.
  const float limit = 4.0f * std::fabs(d);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& pi = p[i];
    const Point e1 = unit(p[(i + n - 1) % n], pi);
    const Point e2 = unit(pi, p[(i + 1) % n]);
    if (e1[0] * e1[0] + e1[1] * e1[1] < 0.000001f || e2[0] * e2[0] + e2[1] * e2[1] < 0.000001f) {
      out.push_back(pi);
      continue;
    }
    const Point n1 = normal(e1), n2 = normal(e2);
    // Cross product of two unit edges, the sine of the turn; near zero the lines are almost
    // parallel and dividing by it would blow up.
    const float c = e1[0] * e2[1] - e1[1] * e2[0];
    Point q;
    if (std::fabs(c) < 0.00001f) {
      // On a straight run the two normals agree and the point moves along them. If the path
      // doubles back exactly, they cancel and the point stays.
      Point m{n1[0] + n2[0], n1[1] + n2[1]};
      const float len = std::sqrt(m[0] * m[0] + m[1] * m[1]);
      if (len > 0.0f) m = {m[0] / len, m[1] / len};
      q = {pi[0] + d * m[0], pi[1] + d * m[1]};
    } else {
      // Intersection of a1 + t·e1 and a2 + s·e2.
      const Point a1{pi[0] + d * n1[0], pi[1] + d * n1[1]};
      const Point a2{pi[0] + d * n2[0], pi[1] + d * n2[1]};
      // Example: corner (10, -10) of a square with d = -2 has e1 = (1, 0) and e2 = (0, 1), so a1 =
      // (10, -8), a2 = (8, -10), c = 1 and t = -2, which gives q = (8, -8).
      const float t = ((a2[0] - a1[0]) * e2[1] - (a2[1] - a1[1]) * e2[0]) / c;
      q = {a1[0] + t * e1[0], a1[1] + t * e1[1]};
      const float dx = q[0] - pi[0], dy = q[1] - pi[1];
      const float dist = std::sqrt(dx * dx + dy * dy);
      if (dist > limit) q = {pi[0] + dx / dist * limit, pi[1] + dy / dist * limit};
    }
    out.push_back(q);
  }
  if (!out.empty()) out.push_back(out.front());
  return out;
}

// First finds where neighbouring circles cross, then walks the outer arc of each circle between
// its two crossings. All of this is done in half-size units, and hw and hh are applied only when
// points and handles are written.
ContourPoints cloud_contour_points(float hw, float hh) {
  std::array<Point, 6> junctions{};
  for (std::size_t i = 0; i < 6; ++i) {
    const Circle& a = kCloudRing[i];
    const Circle& b = kCloudRing[(i + 1) % 6];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float dist = std::sqrt(dx * dx + dy * dy);
    // aa is the distance from a's centre to the chord through both crossings, and s is half that
    // chord. Flooring at 0 keeps rounding from giving the root of a negative number.
    const float aa = (dist * dist + a.r * a.r - b.r * b.r) / (2.0f * dist);
    const float s = std::sqrt(fmax(a.r * a.r - aa * aa, 0.0f));
    const Point base{a.x + dx * aa / dist, a.y + dy * aa / dist};
    const Point p1{base[0] + (-dy) * s / dist, base[1] + dx * s / dist};
    const Point p2{base[0] - (-dy) * s / dist, base[1] - dx * s / dist};
    const float d1 = p1[0] * p1[0] + p1[1] * p1[1];
    const float d2 = p2[0] * p2[0] + p2[1] * p2[1];
    // Of the two crossings, the one farther from the origin lies on the outside of the cloud.
    junctions[i] = d1 > d2 ? p1 : p2;
  }
  ContourPoints out;
  for (std::size_t j = 0; j < 6; ++j) {
    const Circle& c = kCloudRing[j];
    // Circle j starts at the junction with its predecessor; adding 5 modulo 6 steps back one
    // without going below zero.
    const Point from = junctions[(j + 5) % 6];
    const Point to = junctions[j];
    const float a0 = std::atan2(from[1] - c.y, from[0] - c.x);
    const float a1 = std::atan2(to[1] - c.y, to[0] - c.x);
    float sigma = a1 - a0;
    if (sigma <= 0.0f) sigma += 2.0f * kPi;
    auto mid_distance = [&](float sweep) {
      const float m = a0 + sweep / 2.0f;
      const float x = c.x + c.r * std::cos(m), y = c.y + c.r * std::sin(m);
      return x * x + y * y;
    };
    const float other = sigma - 2.0f * kPi;
    // Two arcs join the same ends, one each way round. The one whose midpoint is farther from the
    // origin is the visible bulge.
    const float sweep = mid_distance(other) > mid_distance(sigma) ? other : sigma;
    // One cubic follows a circle closely only over a short arc, so no piece exceeds a quarter
    // turn: a sweep of 200 degrees becomes 3 pieces.
    const int parts = std::max(static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2.0f))), 1);
    const float delta = sweep / static_cast<float>(parts);
    // Handle length for a unit circle, about 0.552 for a quarter turn. It is negative for a
    // negative sweep, which turns the handles to match the direction of travel.
    const float f = 1.3333334f * std::tan(0.25f * delta);
    for (int q = 0; q <= parts; ++q) {
      const float theta = a0 + static_cast<float>(q) * delta;
      const Point point{(c.x + c.r * std::cos(theta)) * hw, (c.y + c.r * std::sin(theta)) * hh};
      const Point outh{-c.r * std::sin(theta) * f * hw, c.r * std::cos(theta) * f * hh};
      const Point inh{-outh[0], -outh[1]};
      if (q == 0) {
        if (j == 0) {
          out.points.push_back(point);
          out.handles.push_back({std::nullopt, outh});
        } else {
          // Adjacent arcs share their junction point, which the previous arc has already added;
          // only its outgoing handle is still unset.
          out.handles.back().out = outh;
        }
      } else if (q < parts) {
        out.points.push_back(point);
        out.handles.push_back({inh, outh});
      } else if (j == 5) {
        // The last arc ends on the very first point, so it fills in that point's incoming handle
        // instead of adding a duplicate.
        out.handles.front().in = inh;
      } else {
        out.points.push_back(point);
        out.handles.push_back({inh, std::nullopt});
      }
    }
  }
  // Must follow the loop, because the first point's incoming handle is set only by the last arc.
  out.points.push_back(out.points.front());
  out.handles.push_back(out.handles.front());
  return out;
}

ShapeOutline generate_speech_bubble_stroke(float w, float h, float ix, float iy) {
  const float hw = fmax(w, 0.0f) / 2.0f, hh = fmax(h, 0.0f) / 2.0f;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return empty_outline(true);
  // The body spans from -hh to 0.6hh and the tail uses the rest. For 200 by 100 with insets of 2,
  // the body runs from -48 to 28 and the tail tip is at (-50, 48).
  const float l = ix - hw, r = hw - ix, t = iy - hh, b = 0.6f * hh - iy;
  if (!(l < r) || !(t < b)) return empty_outline(true);
  // Here 0.8 * hh is half the body's height. In the same example the radius is 0.18 * 40 - 2 =
  // 5.2.
  const float rad = fmin(fmin(fmax(0.18f * fmin(hw, 0.8f * hh) - fmin(ix, iy), 0.0f), (r - l) / 2.0f), (b - t) / 2.0f);
  const float k = K * rad;
  return ShapeOutline{{{l + rad, t}, {r - rad, t}, {r, t + rad}, {r, b - rad}, {r - rad, b}, {-0.17f * hw, b},
                       {-0.5f * hw, hh - iy}, {-0.5f * hw, b}, {l + rad, b}, {l, b - rad}, {l, t + rad}, {l + rad, t}},
                      std::vector<OutlineHandle>{in_only(-k, 0), out_only(k, 0), in_only(0, -k), out_only(0, k),
                                                 in_only(k, 0), none(), none(), none(), out_only(-k, 0),
                                                 in_only(0, k), out_only(0, -k), in_only(-k, 0)},
                      true};
}

ShapeOutline shape_outline_points(const Geometry& g, float t, std::uint32_t pattern, float sx, float sy) {
  float ix = 0.0f, iy = 0.0f;
  if (pattern == kPatternSolid) {
    ix = iy = t / 2.0f;
  } else if (pattern == kPatternDashed || pattern == kPatternDotted) {
    // Dividing by the scale makes the inset come to t / 2 once the outline is scaled: t = 4 and sx
    // = 2 give 1. The absolute value allows for mirroring and the floor avoids dividing by zero.
    // Other patterns keep a zero inset.
    ix = t / 2.0f / fmax(std::fabs(sx), 0.001f);
    iy = t / 2.0f / fmax(std::fabs(sy), 0.001f);
  }
  return shape_outline_for_inset(g, ix, iy);
}

ShapeOutline shape_outline_for_inset(const Geometry& g, float ix, float iy) {
  // Edge offsetting takes a single distance, so the larger inset is used, negated to point inward.
  // Rectangles and ellipses apply ix and iy separately instead.
  const float d = -fmax(ix, iy);
  switch (g.kind) {
    case GeometryKind::Circle: {
      // For a circle g.a is the radius, and for an ellipse g.a and g.b are half axes; the other
      // kinds drawn here hold full width and height.
      const float r = fmax(g.a - fmin(ix, iy), 0.0f);
      return r > 0.0f ? ellipse_outline(r, r) : empty_outline(true);
    }
    case GeometryKind::Rect: {
      const float w = fmax(g.a - 2.0f * ix, 0.0f), h = fmax(g.b - 2.0f * iy, 0.0f);
      if (!(w > 0.0f) || !(h > 0.0f)) return empty_outline(false);
      return ShapeOutline{
          {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}, {-w / 2, -h / 2}}, std::nullopt, false};
    }
    case GeometryKind::RoundedRect: return rounded_rect(g, ix, iy);
    case GeometryKind::Ellipse: {
      const float rx = fmax(g.a - ix, 0.0f), ry = fmax(g.b - iy, 0.0f);
      return rx > 0.0f && ry > 0.0f ? ellipse_outline(rx, ry) : empty_outline(true);
    }
    case GeometryKind::Document: return empty_outline(false);
    case GeometryKind::Triangle: return polygon({{0, -g.b / 2}, {g.a / 2, g.b / 2}, {-g.a / 2, g.b / 2}}, d);
    case GeometryKind::Diamond: return polygon({{0, -g.b / 2}, {g.a / 2, 0}, {0, g.b / 2}, {-g.a / 2, 0}}, d);
    case GeometryKind::Pentagon: return regular_polygon_outline(g.a, g.b, 5, -kPi / 2.0f, ix, iy);
    case GeometryKind::Hexagon: return regular_polygon_outline(g.a, g.b, 6, 0.0f, ix, iy);
    case GeometryKind::Star: return star(g, d);
    // An eighth of pi turns the octagon so that it has flat sides at the top, bottom, left and
    // right.
    case GeometryKind::Octagon: return regular_polygon_outline(g.a, g.b, 8, kPi / 8.0f, ix, iy);
    case GeometryKind::ArrowRight: return arrow_outline_points(g.a, g.b, true, ix, iy);
    case GeometryKind::ArrowLeft: return arrow_outline_points(g.a, g.b, false, ix, iy);
    case GeometryKind::ArrowBoth: return arrow_both(g, d);
    case GeometryKind::SpeechBubble: return generate_speech_bubble_stroke(g.a, g.b, ix, iy);
    case GeometryKind::Cloud: return cloud(g, ix, iy);
    case GeometryKind::Database: return database(g, ix, iy);
    case GeometryKind::Plus: return plus(g, d);
  }
  // Reached only when the kind holds a value that matches no case.
  return empty_outline(false);
}

}  // namespace tarvel::plugin_shape
