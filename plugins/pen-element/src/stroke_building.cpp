/*
 * Turns raw pointer samples into a stroke component's JSON. Samples are thinned by spacing as they
 * arrive, and separate passes simplify the list, soften gentle bends, straighten a hooked end and
 * derive curve handles. The passes share no state. Handles are indexed by point, so they must be
 * computed after the last pass that changes the points.
 */
#include "tarvel/plugins/pen-element/stroke_building.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/polyline_simplify.hpp"

namespace tarvel::plugin_pen_element {

double wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(since).count();
  // A system clock set before the epoch gives a negative count, which is reported as 0.
  return ms > 0 ? ms : 0;
}

// Spacing shrinks as zoom grows, within 0.4 to 6: zoom 1 gives 2.5, zoom 10 gives 0.25 raised to
// 0.4. The 0.1 floor on zoom prevents division by zero.
float sample_spacing(float zoom) { return std::min(std::max(2.5f / std::max(zoom, 0.1f), 0.4f), 6.0f); }

double simplify_tolerance(float zoom) {
  return std::min(std::max(0.8 / std::max(static_cast<double>(zoom), 0.1), 0.15), 2.5);
}

bool push_spaced_sample(std::vector<LinePoint>& samples, LinePoint p, float spacing) {
  if (!std::isfinite(p.first) || !std::isfinite(p.second)) return false;
  // The first two finite samples are taken at any distance, so even a tiny stroke can have two
  // points. Later ones are measured from the last kept sample, so slow movement adds up until it
  // passes the spacing.
  if (samples.size() >= 2) {
    const float dx = p.first - samples.back().first, dy = p.second - samples.back().second;
    if (std::sqrt(dx * dx + dy * dy) < spacing) return false;
  }
  samples.push_back(p);
  return true;
}

std::vector<LinePoint> simplify_stroke(std::span<const LinePoint> points, float zoom, bool keep_repeated_last) {
  std::vector<utils::PathPoint> wide;
  wide.reserve(points.size());
  for (const LinePoint& p : points) wide.emplace_back(p.first, p.second);
  const auto kept = utils::simplify_polyline(wide, simplify_tolerance(zoom), keep_repeated_last);
  std::vector<LinePoint> out;
  out.reserve(kept.size());
  for (const auto& p : kept) out.emplace_back(static_cast<float>(p.first), static_cast<float>(p.second));
  return out;
}

std::vector<LinePoint> corner_smooth(std::span<const LinePoint> p) {
  std::vector<LinePoint> out(p.begin(), p.end());
  if (p.size() <= 2) return out;
  // Reads p and writes out, so each average uses unsmoothed neighbours. The end points never move.
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    const LinePoint a = p[i - 1], m = p[i], b = p[i + 1];
    const float ux = m.first - a.first, uy = m.second - a.second, vx = b.first - m.first, vy = b.second - m.second;
    const float lu = ux * ux + uy * uy, lv = vx * vx + vy * vy;
    if (lu <= 1e-6f || lv <= 1e-6f) continue;
    const float dot = (ux * vx + uy * vy) / (std::sqrt(lu) * std::sqrt(lv));
    // Only turns below roughly 32 degrees are averaged; sharper corners stay. For (0,0), (10,1),
    // (20,0) the cosine is 99/101, so the middle becomes (10,0.5).
    if (dot > 0.85f) {
      out[i] = {0.25f * a.first + 0.5f * m.first + 0.25f * b.first, 0.25f * a.second + 0.5f * m.second + 0.25f * b.second};
    }
  }
  return out;
}

void fold_end_hook(std::vector<LinePoint>& points) {
  if (points.size() < 3) return;
  const LinePoint a = points[points.size() - 3], b = points[points.size() - 2];
  LinePoint& c = points.back();
  const float gx = b.first - a.first, gy = b.second - a.second, hx = c.first - b.first, hy = c.second - b.second;
  const float la = std::sqrt(gx * gx + gy * gy), lc = std::sqrt(hx * hx + hy * hy);
  // The negated comparisons also return on NaN. Only a last segment shorter than 0.6 of the one
  // before counts as a hook.
  if (!(la > 1e-4f) || !(lc > 1e-4f) || !(lc < 0.6f * la)) return;
  const float ux = gx / la, uy = gy / la;
  if ((hx / lc) * ux + (hy / lc) * uy >= 0.5f) return;
  // Keeps just the forward part of the hook. With a (0,0), b (10,0), c (12,4) the cosine is about
  // 0.45, along is 2 and c becomes (12,0). A backward hook gives 0 and lands c on b.
  const float along = std::min(lc, std::max(hx * ux + hy * uy, 0.0f));
  c = {b.first + ux * along, b.second + uy * along};
}

std::optional<HandleList> stroke_handles(std::span<const LinePoint> p) {
  const std::size_t n = p.size();
  if (n < 4) return std::nullopt;
  HandleList out(n);
  const auto dist = [](LinePoint a, LinePoint b) { return std::hypot(a.first - b.first, a.second - b.second); };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const LinePoint p1 = p[i], p2 = p[i + 1];
    // The ends have no outer neighbour, so one is mirrored through the end point, which continues
    // the end segment in a straight line.
    const LinePoint p0 = i == 0 ? LinePoint{2 * p1.first - p2.first, 2 * p1.second - p2.second} : p[i - 1];
    const LinePoint p3 = i + 2 < n ? p[i + 2] : LinePoint{2 * p2.first - p1.first, 2 * p2.second - p1.second};
    const float k01 = std::sqrt(std::max(dist(p1, p0), 1e-4f));
    const float k12 = std::sqrt(std::max(dist(p2, p1), 1e-4f));
    const float k23 = std::sqrt(std::max(dist(p3, p2), 1e-4f));
    const float span = k12 / 3.0f;
    const float a = span * 0.5f / std::max(k01 + k12, 0.01f);
    const float b = span * 0.5f / std::max(k12 + k23, 0.01f);
    // Handles are offsets from their own point, weighted by square roots of chord lengths. Points
    // 9 apart on a line give k values of 3, a = 1/12 and an offset of 1.5. The first in and the
    // last out stay unset.
    out[i].out = LinePoint{(p2.first - p0.first) * a, (p2.second - p0.second) * a};
    out[i + 1].in = LinePoint{-(p3.first - p1.first) * b, -(p3.second - p1.second) * b};
  }
  return out;
}

nlohmann::json stroke_component_json(std::string_view key, std::span<const LinePoint> points,
                                     const std::optional<HandleList>& handles, const StrokeColor& color, float thickness) {
  return nlohmann::json{{"type", key},
                        {"points", points_json(points)},
                        {"handles", handles_json(handles)},
                        {"color", color_json(color)},
                        {"thickness", utils::json_f32(thickness)}};
}

}  // namespace tarvel::plugin_pen_element
