/*
 * Turns pen samples with pressure into one closed polygon around a stroke of varying width. The
 * samples are eased into a centre path with a clamped pressure per point; pressure, a running mean
 * and the tapers then give each point a radius, and the path is offset to both sides by it. The
 * polygon runs along the left side, round the end, back along the right side and round the start,
 * and its first point is not repeated. Fewer than two samples give no outline.
 */
#include "tarvel/plugins/freedraw/outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel::plugin_freedraw {

namespace {

constexpr int kCapSteps = 8;

// Adds only the seven inner points of the arc, k = 1 to 7, because its two ends are side points
// that the caller inserts itself. A sweep of -pi steps by 22.5 degrees.
void push_arc(std::vector<LinePoint>& out, LinePoint c, float r, float from, float sweep) {
  for (int k = 1; k < kCapSteps; ++k) {
    const float a = from + sweep * static_cast<float>(k) / kCapSteps;
    out.emplace_back(c.first + r * std::cos(a), c.second + r * std::sin(a));
  }
}

}  // namespace

std::optional<std::vector<LinePoint>> freehand_outline(std::span<const StrokeSample> samples, const OutlineOptions& o) {
  if (samples.size() < 2) return std::nullopt;
  // A NaN or infinite size falls back to 4 and a negative one becomes 0.
  const float size = std::isfinite(o.size) ? std::max(o.size, 0.0f) : 4.0f;
  // Streamline: each point moves only part of the way to the next sample.
  const float follow = 0.15f + (1.0f - std::clamp(o.streamline, 0.0f, 1.0f)) * 0.85f;
  std::vector<LinePoint> path;
  std::vector<float> pressure;
  path.reserve(samples.size() + 1);
  LinePoint at{samples[0].x, samples[0].y};
  const auto add = [&](LinePoint p, float pr) {
    // A dropped point takes its pressure with it, so path and pressure keep equal lengths.
    if (!path.empty() && std::hypot(p.first - path.back().first, p.second - path.back().second) < 1e-4f) return;
    path.push_back(p);
    pressure.push_back(std::clamp(pr, 0.0f, 1.0f));
  };
  add(at, samples[0].pressure);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    at = {at.first + (samples[i].x - at.first) * follow, at.second + (samples[i].y - at.second) * follow};
    add(at, samples[i].pressure);
  }
  // The eased path lags behind the pen, so the last sample is added for the stroke to end where
  // the pen did.
  add({samples.back().x, samples.back().y}, samples.back().pressure);
  // With size 10 and thinning 1, pressure 0.5 gives radius 5, pressure 1 gives 10, and pressure 0
  // gives 0, which the floor raises to 0.5.
  const auto radius_of = [&](float p) {
    return std::max(size * (0.5f - std::clamp(o.thinning, 0.0f, 1.0f) * (0.5f - p)), size * 0.05f);
  };
  std::vector<LinePoint> out;
  if (path.size() < 2) {
    // Every sample on one spot: a dot.
    const float r = radius_of(pressure.empty() ? 0.5f : pressure[0]);
    out.reserve(2 * kCapSteps);
    for (int k = 0; k < 2 * kCapSteps; ++k) {
      const float a = static_cast<float>(k) * std::numbers::pi_v<float> / kCapSteps;
      out.emplace_back(path[0].first + r * std::cos(a), path[0].second + r * std::sin(a));
    }
    return out;
  }
  const std::size_t n = path.size();
  std::vector<float> length(n, 0.0f);
  for (std::size_t i = 1; i < n; ++i) {
    length[i] = length[i - 1] + std::hypot(path[i].first - path[i - 1].first, path[i].second - path[i - 1].second);
  }
  const float total = length.back();
  std::vector<float> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = radius_of(pressure[i]);
  // Smoothing: a running mean over a window that grows with the option.
  const auto window = static_cast<std::size_t>(std::lround(std::clamp(o.smoothing, 0.0f, 1.0f) * 4.0f));
  if (window > 0) {
    std::vector<float> prefix(n + 1, 0.0f);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + r[i];
    for (std::size_t i = 0; i < n; ++i) {
      // The window is cut at both ends and divided by what it holds: with window 2, point 0
      // averages points 0 to 2.
      const std::size_t lo = i > window ? i - window : 0, hi = std::min(n - 1, i + window);
      r[i] = (prefix[hi + 1] - prefix[lo]) / static_cast<float>(hi - lo + 1);
    }
  }
  const float ts = std::clamp(o.taper_start, 0.0f, 1.0f) * total, te = std::clamp(o.taper_end, 0.0f, 1.0f) * total;
  for (std::size_t i = 0; i < n; ++i) {
    if (ts > 0 && length[i] < ts) r[i] *= std::max(length[i] / ts, 0.05f);
    if (te > 0 && total - length[i] < te) r[i] *= std::max((total - length[i]) / te, 0.05f);
  }
  std::vector<LinePoint> left, right;
  left.reserve(n);
  right.reserve(n);
  std::vector<float> angle(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LinePoint a = path[i == 0 ? 0 : i - 1], b = path[i + 1 < n ? i + 1 : n - 1];
    float tx = b.first - a.first, ty = b.second - a.second;
    const float l = std::hypot(tx, ty);
    if (l > 0) {
      tx /= l;
      ty /= l;
    } else {
      // The neighbours of a point can coincide where the path doubles back; a fixed direction
      // avoids dividing by zero.
      tx = 1;
      ty = 0;
    }
    angle[i] = std::atan2(ty, tx);
    // Left is the tangent turned by +pi/2, which is the angle the end cap starts from.
    left.emplace_back(path[i].first - ty * r[i], path[i].second + tx * r[i]);
    right.emplace_back(path[i].first + ty * r[i], path[i].second - tx * r[i]);
  }
  out.reserve(2 * n + 2 * kCapSteps);
  const float pi = std::numbers::pi_v<float>;
  out.insert(out.end(), left.begin(), left.end());
  // End cap from the left side round to the right side.
  push_arc(out, path.back(), r.back(), angle.back() + pi / 2, -pi);
  out.insert(out.end(), right.rbegin(), right.rend());
  push_arc(out, path.front(), r.front(), angle.front() - pi / 2, -pi);
  return out;
}

}  // namespace tarvel::plugin_freedraw
