#pragma once
// Path curves for the glyph pass and triangle meshes for the mesh pass. Fills go through the
// GLU tessellator, strokes through our own stroker (miter joins, butt caps). A path with a
// non-finite coordinate is unusable: no curves, no mesh.

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/plugins/pdf/document/records.hpp"

namespace tarvel::plugin_pdf {

// Subpaths for the tessellator: segments after a Close without a new MoveTo are dropped.
struct TessPath {
  struct Subpath {
    Point start;
    std::vector<PathSegment> segments;  // LineTo, QuadTo and CubicTo only
    bool closed = false;
  };
  std::vector<Subpath> subpaths;
};

TessPath segments_to_path(const std::vector<PathSegment>& segments);

// Every subpath closed; cubics become 1 to 32 quadratics.
std::optional<std::pair<std::vector<QuadCurve>, Bounds>> path_to_quad_curves(std::string_view d);

struct StrokeSpec {
  Rgba colour;
  float width = 1;  // in the path's own units
};

// A triangle list: fill triangles (even-odd) first, stroke triangles after them.
std::vector<MeshVertex> tessellate_svg_path(std::string_view d, const Affine& transform, std::optional<Rgba> fill,
                                            std::optional<StrokeSpec> stroke);

// The filled area (tolerance 0.1) under the non-zero or the even-odd rule; 0 on failure.
float path_fill_area(const TessPath& path, bool non_zero);

using Contour = std::vector<std::array<double, 2>>;
// A contour of fewer than 3 points is emptied in place; others move into the list.
void finish_contour(Contour& contour, std::vector<Contour>& contours);

namespace detail {

struct Polyline {
  std::vector<std::array<double, 2>> points;
  bool closed = false;
};
// Curves flattened within `tolerance`; none when the path is too large to tessellate.
std::optional<std::vector<Polyline>> flatten_path(const TessPath& path, double tolerance);

struct FillMesh {
  std::vector<std::array<double, 2>> vertices;
  std::vector<std::uint32_t> indices;
};
std::optional<FillMesh> fill_polylines(const std::vector<Polyline>& lines, bool non_zero);

struct StrokeVertex {
  std::array<double, 2> centre;
  std::array<double, 2> normal;  // unit
  double half_width;
};
struct StrokeMesh {
  std::vector<StrokeVertex> vertices;
  std::vector<std::uint32_t> indices;
};
StrokeMesh stroke_polylines(const std::vector<Polyline>& lines, double width, double miter_limit);

}  // namespace detail

}  // namespace tarvel::plugin_pdf
