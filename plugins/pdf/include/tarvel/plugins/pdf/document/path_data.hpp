#pragma once
// Transform lists and path data of page SVGs. The parsers never fail: on malformed input they
// keep what they understood up to the first problem.

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/plugins/pdf/document/affine.hpp"

namespace tarvel::plugin_pdf {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct MoveTo { Point p; friend bool operator==(const MoveTo&, const MoveTo&) = default; };
struct LineTo { Point p; friend bool operator==(const LineTo&, const LineTo&) = default; };
struct QuadTo { Point c, p; friend bool operator==(const QuadTo&, const QuadTo&) = default; };
struct CubicTo { Point c1, c2, p; friend bool operator==(const CubicTo&, const CubicTo&) = default; };
struct Close { friend bool operator==(const Close&, const Close&) = default; };

// Absolute coordinates in the element's user space; relative commands are resolved.
using PathSegment = std::variant<MoveTo, LineTo, QuadTo, CubicTo, Close>;

using ClipQuad = std::array<Point, 4>;

Affine parse_svg_transform(std::string_view text);
std::vector<PathSegment> parse_svg_path_data(std::string_view text);
// Whether every coordinate is finite: path data with an infinity or NaN ("1e999") is unusable.
bool path_segments_finite(const std::vector<PathSegment>& segments);
// The first four distinct MoveTo/LineTo corners mapped through `transform`.
std::optional<ClipQuad> clip_quad_from_path(std::string_view d, const Affine& transform);

}  // namespace tarvel::plugin_pdf
