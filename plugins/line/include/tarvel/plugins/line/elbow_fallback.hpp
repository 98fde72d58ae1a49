#pragma once
// The elbow path a connector falls back on when no route is found: stubs out
// of the bound sides joined by one or two axis-parallel corners.

#include <optional>

#include "tarvel/plugins/line/elbow_sides.hpp"
#include "tarvel/plugins/line/elbow_tidy.hpp"

namespace tarvel::plugin_line {

// None when the ends coincide and no stub moves them apart: a single point is
// no path, and the caller keeps the points it has.
std::optional<Path> fallback_elbow_path(LinePoint start, BindingSide start_side, const TargetTransform& start_target,
                                        LinePoint end, BindingSide end_side, const TargetTransform& end_target);

}  // namespace tarvel::plugin_line
