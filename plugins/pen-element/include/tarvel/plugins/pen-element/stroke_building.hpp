#pragma once
// What the pen and marker tools share of building a stroke from pointer
// samples: the zoom-dependent sample spacing and simplification tolerance,
// the corner-aware smoothing, the end-hook fold, centripetal Catmull-Rom
// handles and the committed component JSON.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/pen-element/components.hpp"

namespace tarvel::plugin_pen_element {

// Milliseconds since the Unix epoch; tools take it injected so tests set the time.
using InkClock = std::function<double()>;
double wall_clock_ms();

// 2.5 screen pixels in world units, kept between 0.4 and 6.
float sample_spacing(float zoom);
// 0.8 screen pixels in world units, kept between 0.15 and 2.5.
double simplify_tolerance(float zoom);
// Appends the sample unless two are held and it lies closer than `spacing` to the last.
bool push_spaced_sample(std::vector<LinePoint>& samples, LinePoint p, float spacing);

std::vector<LinePoint> simplify_stroke(std::span<const LinePoint> points, float zoom, bool keep_repeated_last);
// Interior points at a gentle bend (u . v > 0.85) are averaged with their neighbours; corners stay.
std::vector<LinePoint> corner_smooth(std::span<const LinePoint> points);
// A short final flick turning by more than 60 degrees is folded onto the previous segment.
void fold_end_hook(std::vector<LinePoint>& points);
// One entry per point from 4 points on; none below.
std::optional<HandleList> stroke_handles(std::span<const LinePoint> points);

nlohmann::json stroke_component_json(std::string_view key, std::span<const LinePoint> points,
                                     const std::optional<HandleList>& handles, const StrokeColor& color, float thickness);

}  // namespace tarvel::plugin_pen_element
