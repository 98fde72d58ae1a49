#pragma once
// The freehand outline generator: a pressure-shaped closed polygon around a
// pointer path. The path is streamlined, each point gets a radius from the
// size, its pressure and the thinning, the radii are smoothed, tapered over
// the given fractions of the path length at either end, and the two offset
// sides are joined by round caps. Linear in the number of samples.

#include <optional>
#include <span>
#include <vector>

#include "tarvel/plugins/freedraw/components.hpp"

namespace tarvel::plugin_freedraw {

struct StrokeSample {
  float x = 0, y = 0, pressure = 0.5f;
};

struct OutlineOptions {
  float size = 4.0f;
  float thinning = 0.5f;
  float smoothing = 0.5f;
  float streamline = 0.5f;
  float taper_start = 0.0f;
  float taper_end = 0.0f;
};

// None for fewer than 2 samples; repeated samples give a round dot.
std::optional<std::vector<LinePoint>> freehand_outline(std::span<const StrokeSample> samples, const OutlineOptions& options);

}  // namespace tarvel::plugin_freedraw
