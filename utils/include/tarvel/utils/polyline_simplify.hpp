#pragma once
// A polyline simplifier for freehand strokes: a radial-distance pass, then
// Ramer-Douglas-Peucker with the same tolerance, in double precision. The
// first and last points are kept.

#include <span>
#include <utility>
#include <vector>

namespace tarvel::utils {

using PathPoint = std::pair<double, double>;

// The radial pass drops points within `tolerance` of the last kept one; the
// last point is kept, and when it coincides with the last kept point it is
// kept a second time only with `keep_repeated_last`. Fewer than 3 points come back as they are.
std::vector<PathPoint> simplify_polyline(std::span<const PathPoint> points, double tolerance, bool keep_repeated_last);

}  // namespace tarvel::utils
