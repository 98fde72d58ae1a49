/*
 * Turns a shape kind and its width and height into an outline of points centred on the origin. A
 * single switch picks the builder; polygon-like shapes list their corners, while rounded ones
 * sample arcs into short segments. The speech bubble, cloud and database outlines repeat their
 * first point at the end, whereas the others leave the closing edge implied. Kinds without a
 * builder give no value, which differs from the empty contour that some builders return for a
 * degenerate size.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/contour.hpp"

namespace tarvel::plugin_line_element {

namespace {

using plugin_shape_element::GeometryKind;

constexpr float kThreeHalfPi = 4.712389f;
constexpr float kEighthPi = 0.3926991f;
constexpr float kTwoPi = 6.2831855f;

// Even steps use the outer radius and odd ones the inner. Scaling by hw / k and hh / k stretches
// the star to the box: with hw 100 and hh 50, the first point is (0,-50) and the second about
// (22.5,-15.5). The floor on k avoids dividing by zero.
Contour star(float hw, float hh) {
  const float r = std::fmin(hw, hh), inner = 0.382f * r, k = std::fmax(r, 0.001f);
  Contour out;
  for (int i = 0; i < 10; ++i) {
    const float rho = i % 2 == 0 ? r : inner;
    const float angle = static_cast<float>(i) * kPi / 5.0f - kHalfPi;
    out.push_back({std::cos(angle) * rho * hw / k, std::sin(angle) * rho * hh / k});
  }
  return out;
}

Contour arrow_both(float w, float h) {
  if (w <= 0.0f || h <= 0.0f) return {};
  // Limiting the head to 0.45 * hw keeps the two heads apart. For 200 by 100, head is min(45,
  // 47.5) = 45, so the necks sit at x = -55 and 55.
  const float hw = w / 2, hh = h / 2, shaft = 0.4f * hh, head = std::fmin(0.45f * hw, 0.95f * hh);
  return {{-hw, 0},           {head - hw, -hh},    {head - hw, -shaft}, {hw - head, -shaft}, {hw - head, -hh},
          {hw, 0},            {hw - head, hh},     {hw - head, shaft},  {head - hw, shaft},  {head - hw, hh}};
}

Contour speech_bubble(float w, float h) {
  const float hw = std::fmax(w, 0.0f) / 2, hh = std::fmax(h, 0.0f) / 2;
  if (hw <= 0.0001f || hh <= 0.0001f) return {};
  // The body ends at b and the tail fills the rest down to hh. For 200 by 100, tail is 20, b is 30
  // and r is 0.18 * min(100, 40) = 7.2.
  const float tail = 0.4f * hh, b = hh - tail, r = 0.18f * std::fmin(hw, hh - 0.5f * tail);
  Contour out;
  // The arcs must be pushed in this order, because the straight edges are simply the gaps between
  // the end of one arc and the start of the next.
  push_arc_points(out, {r - hw, r - hh}, r, kPi, kThreeHalfPi);
  push_arc_points(out, {hw - r, r - hh}, r, kThreeHalfPi, kTwoPi);
  push_arc_points(out, {hw - r, b - r}, r, 0.0f, kHalfPi);
  out.push_back({-0.17f * hw, b});
  out.push_back({-0.5f * hw, hh});
  out.push_back({-0.5f * hw, b});
  push_arc_points(out, {r - hw, b - r}, r, kHalfPi, kPi);
  out.push_back(out.front());
  return out;
}

// Centre and radius before scaling. As x and y are later multiplied by different half sizes, a
// circle becomes an ellipse in a box that is not square.
struct Circle {
  float x, y, r;
};
// In units of the half size; the outline runs over circles 2, 6, 5, 4, 0, 1 (3 lies inside).
constexpr std::array<Circle, 7> kCloudCircles{{{-0.7f, 0.13f, 0.42f},
                                               {-0.24f, -0.25f, 0.4f},
                                               {0.21f, -0.38f, 0.48f},
                                               {0.01f, 0.01f, 0.16f},
                                               {-0.1f, 0.42f, 0.35f},
                                               {0.3f, 0.38f, 0.35f},
                                               {0.71f, 0.14f, 0.42f}}};
// Neighbours in this list, the last and first included, need to overlap, since the outline passes
// from one circle to the next where they cross.
constexpr std::array<int, 6> kCloudOrder{2, 6, 5, 4, 0, 1};

Contour cloud(float w, float h) {
  const float hw = w / 2, hh = h / 2;
  if (hw <= 0.0001f || hh <= 0.0001f) return {};
  std::array<LinePoint, 6> junctions{};
  for (int i = 0; i < 6; ++i) {
    const Circle& a = kCloudCircles[kCloudOrder[i]];
    const Circle& b = kCloudCircles[kCloudOrder[(i + 1) % 6]];
    const LinePoint dv{b.x - a.x, b.y - a.y};
    const float d = length(dv);
    if (d <= 0.0001f) return {};
    // Distance from the centre of a to the chord through both crossings; g is half that chord. For
    // circles 2 and 6, d is about 0.721, along about 0.398 and g about 0.268.
    const float along = (d * d + a.r * a.r - b.r * b.r) / (2.0f * d);
    const float g = std::sqrt(std::fmax(a.r * a.r - along * along, 0.0f));
    const LinePoint m = LinePoint{a.x, a.y} + dv * (along / d);
    const LinePoint offset = LinePoint{-dv.second, dv.first} * (g / d);
    const LinePoint plus = m + offset, minus = m - offset;
    // Of the two crossings, the one farther from the origin lies on the outside of the cloud. For
    // circles 2 and 6 that is about (0.68,-0.28), not (0.29,0.09).
    junctions[i] = length_sq(plus) > length_sq(minus) ? plus : minus;
  }
  Contour out;
  for (int i = 0; i < 6; ++i) {
    const Circle& c = kCloudCircles[kCloudOrder[i]];
    const LinePoint prev = junctions[(i + 5) % 6], next = junctions[i];
    const float a0 = std::atan2(prev.second - c.y, prev.first - c.x);
    const float a1 = std::atan2(next.second - c.y, next.first - c.x);
    float delta = a1 - a0;
    // Two arcs join the junctions, one in each direction. The one whose midpoint lies farther from
    // the origin is drawn, so the outline bulges outwards.
    if (delta <= 0.0f) delta += kTwoPi;
    const float other = delta - kTwoPi;
    auto reach = [&](float angle) {
      return length_sq({c.x + c.r * std::cos(angle), c.y + c.r * std::sin(angle)});
    };
    const float sweep = reach(a0 + other / 2) > reach(a0 + delta / 2) ? other : delta;
    // Steps cover at most about 15 degrees, with no fewer than four to an arc: a sweep of 2
    // radians takes 8.
    const int steps = std::max(4, static_cast<int>(std::ceil(std::fabs(sweep) / 0.2617994f)));
    // Later circles skip k = 0, because the previous arc already ended on that junction.
    for (int k = i == 0 ? 0 : 1; k <= steps; ++k) {
      const float angle = a0 + (static_cast<float>(k) / static_cast<float>(steps)) * sweep;
      out.push_back({(c.x + c.r * std::cos(angle)) * hw, (c.y + c.r * std::sin(angle)) * hh});
    }
  }
  out.push_back(out.front());
  return out;
}

Contour database(float w, float h) {
  const float hw = std::fmax(w, 0.0f) / 2, hh = std::fmax(h, 0.0f) / 2;
  if (hw <= 0.0001f || hh <= 0.0001f) return {};
  // The inner fmax keeps the upper bound from falling below the lower one, which std::clamp
  // requires. For 200 by 100 the cap is 22.5, as 0.3 * 100 exceeds 0.45 * 50.
  const float cap = std::clamp(0.3f * hw, 0.0001f, std::fmax(0.45f * hh, 0.0001f));
  Contour out;
  for (int k = 0; k <= 24; ++k) {
    const float angle = (static_cast<float>(k) / 24.0f) * kPi + kPi;
    out.push_back({hw * std::cos(angle), cap * std::sin(angle) + (cap - hh)});
  }
  // The next arc starts on this same point, so the outline holds a zero-length segment that code
  // walking it has to tolerate.
  out.push_back({hw, hh - cap});
  for (int k = 0; k <= 24; ++k) {
    const float angle = (static_cast<float>(k) / 24.0f) * kPi;
    out.push_back({hw * std::cos(angle), cap * std::sin(angle) + (hh - cap)});
  }
  out.push_back({-hw, cap - hh});
  out.push_back(out.front());
  return out;
}

Contour plus_contour(float w, float h) {
  const float hw = std::fmax(w, 0.0f) / 2, hh = std::fmax(h, 0.0f) / 2;
  if (hw <= 0.0f || hh <= 0.0f) return {};
  // One half thickness serves both bars, taken from the shorter half side: 200 by 100 gives 20.
  const float a = 0.4f * std::fmin(hw, hh);
  return {{-a, -hh}, {a, -hh}, {a, -a}, {hw, -a}, {hw, a},   {a, a},
          {a, hh},   {-a, hh}, {-a, a}, {-hw, a}, {-hw, -a}, {-a, -a}};
}

}  // namespace

// For a smaller half side of at least 0.001, the corners lie on the ellipse inscribed in the box.
// An n of zero or less gives an empty contour.
Contour contour_regular_polygon_points(float w, float h, int n, float start_angle) {
  const float hw = w / 2, hh = h / 2, r = std::fmin(hw, hh), k = std::fmax(r, 0.001f);
  Contour out;
  for (int i = 0; i < n; ++i) {
    const float angle = kTwoPi * static_cast<float>(i) / static_cast<float>(n) + start_angle;
    out.push_back({std::cos(angle) * r * hw / k, std::sin(angle) * r * hh / k});
  }
  return out;
}

Contour contour_arrow_points(float w, float h, bool toward_positive_x) {
  const float hw = w / 2, hh = h / 2, shaft = 0.4f * hh, head = std::fmin(0.7f * hw, 0.95f * hh), neck = hw - head;
  Contour out{{-hw, -shaft}, {neck, -shaft}, {neck, -hh}, {hw, 0}, {neck, hh}, {neck, shaft}, {-hw, shaft}};
  if (!toward_positive_x) {
    // Mirroring x also reverses the winding of the points.
    for (auto& p : out) p.first = -p.first;
  }
  return out;
}

// Appends nine points, both ends included, without clearing the list. An end below start sweeps
// the other way.
void push_arc_points(Contour& list, LinePoint centre, float radius, float start, float end) {
  for (int k = 0; k <= 8; ++k) {
    const float angle = start + (static_cast<float>(k) * 0.125f) * (end - start);
    list.push_back({centre.first + radius * std::cos(angle), centre.second + radius * std::sin(angle)});
  }
}

std::optional<Contour> shape_contour(const Geometry& g) {
  const float w = g.a, h = g.b, hw = w / 2, hh = h / 2;
  // Winding differs between kinds: the triangle and the diamond run in opposite directions, so
  // callers can't rely on one sign of area.
  switch (g.kind) {
    case GeometryKind::Triangle: return Contour{{0, -hh}, {hw, hh}, {-hw, hh}};
    case GeometryKind::Diamond: return Contour{{0, hh}, {hw, 0}, {0, -hh}, {-hw, 0}};
    case GeometryKind::Pentagon: return contour_regular_polygon_points(w, h, 5, -kHalfPi);
    case GeometryKind::Hexagon: return contour_regular_polygon_points(w, h, 6, 0.0f);
    case GeometryKind::Octagon: return contour_regular_polygon_points(w, h, 8, kEighthPi);
    case GeometryKind::Star: return star(hw, hh);
    case GeometryKind::ArrowRight: return contour_arrow_points(w, h, true);
    case GeometryKind::ArrowLeft: return contour_arrow_points(w, h, false);
    case GeometryKind::ArrowBoth: return arrow_both(w, h);
    case GeometryKind::SpeechBubble: return speech_bubble(w, h);
    case GeometryKind::Cloud: return cloud(w, h);
    case GeometryKind::Database: return database(w, h);
    case GeometryKind::Plus: return plus_contour(w, h);
    default: return std::nullopt;
  }
}

std::optional<Contour> shape_contour_opt(const Geometry* geometry) {
  if (geometry == nullptr) return std::nullopt;
  return shape_contour(*geometry);
}

}  // namespace tarvel::plugin_line_element
