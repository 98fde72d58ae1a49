/*
 * Keeps one trail of timed points per id in a World resource. Adding caps a trail by count, while
 * pruning drops points by age and then the trails left empty. Stamps and the current time both
 * come from the caller, so they must share one millisecond clock.
 */
#include "tarvel/core/laser_trail.hpp"

#include <algorithm>

#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

// Strict, so a point exactly kLaserTrailLifetimeMs old has expired.
bool young(const LaserPoint& p, double now) { return now - p.t < kLaserTrailLifetimeMs; }

}  // namespace

LaserTrails& laser_trails_mut(World& world) {
  return world.resources().get_or_insert_with<LaserTrails>([] { return LaserTrails{}; });
}

void laser_trail_add_point(LaserTrails& trails, std::string_view id, float x, float y, double t,
                           const std::array<float, 3>& color) {
  auto it = trails.trails.find(id);
  if (it == trails.trails.end()) it = trails.trails.emplace(std::string(id), LaserTrail{}).first;
  LaserTrail& trail = it->second;
  // One colour per trail: the newest point's colour applies to the older ones too.
  trail.color = color;
  trail.points.push_back({x, y, t});
  if (trail.points.size() > kLaserTrailMaxPoints) {
    const auto excess = static_cast<std::ptrdiff_t>(trail.points.size() - kLaserTrailMaxPoints);
    trail.points.erase(trail.points.begin(), trail.points.begin() + excess);
  }
}

void laser_trails_prune(LaserTrails& trails, double now) {
  for (auto it = trails.trails.begin(); it != trails.trails.end();) {
    auto& points = it->second.points;
    std::erase_if(points, [now](const LaserPoint& p) { return !young(p, now); });
    it = points.empty() ? trails.trails.erase(it) : std::next(it);
  }
}

// Checks ages itself, so expired points not yet pruned do not count.
bool laser_trails_active(const LaserTrails& trails, double now) {
  return std::ranges::any_of(trails.trails, [now](const auto& entry) {
    return std::ranges::any_of(entry.second.points, [now](const LaserPoint& p) { return young(p, now); });
  });
}

}  // namespace tarvel::core
