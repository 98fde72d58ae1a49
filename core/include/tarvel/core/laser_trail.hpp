#pragma once
// Fading laser-pointer trails, one per participant ("local" for this client,
// the session id for others), kept as a world resource.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel::core {

class World;

inline constexpr std::size_t kLaserTrailMaxPoints = 256;
inline constexpr double kLaserTrailLifetimeMs = 2000.0;

struct LaserPoint {
  float x = 0.0f;  // world coordinates
  float y = 0.0f;
  double t = 0.0;  // wall-clock milliseconds
};

struct LaserTrail {
  std::vector<LaserPoint> points;  // oldest first
  std::array<float, 3> color{};    // red, green, blue
};

struct LaserTrailIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

struct LaserTrails {
  // Looked up by string_view, so adding a point allocates no key.
  std::unordered_map<std::string, LaserTrail, LaserTrailIdHash, std::equal_to<>> trails;
};

// The world's trails resource, inserted empty when missing.
LaserTrails& laser_trails_mut(World& world);

// Appends a point (creating the trail), recolours the whole trail and keeps
// the newest 256 points.
void laser_trail_add_point(LaserTrails& trails, std::string_view id, float x, float y, double t,
                           const std::array<float, 3>& color);

// Keeps the points younger than 2000 ms and drops trails left empty.
void laser_trails_prune(LaserTrails& trails, double now);

// Whether some trail still has a point younger than 2000 ms.
bool laser_trails_active(const LaserTrails& trails, double now);

}  // namespace tarvel::core
