/*
 * Turns path data into geometry in two forms: quadratic curves with their bounds, and coloured
 * triangles for fills and strokes. Both start from parse_svg_path_data and give up on empty or
 * non-finite segments. For triangles, the segments are grouped into subpaths, flattened and meshed
 * in the path's own units, and the transform is applied last, to each vertex. Mesh vertices keep a
 * position and an offset apart; the offset is zero for ordinary fills and carries the half width
 * for strokes and thin bars.
 */
#include "tarvel/plugins/pdf/document/tessellate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvel::plugin_pdf {

namespace {

// In path units, as flattening happens before the transform.
constexpr double kDrawTolerance = 0.4;

struct V2 {
  float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(float s, V2 a) { return {s * a.x, s * a.y}; }
V2 v2(Point p) { return {p.x, p.y}; }
Point pt(V2 v) { return {v.x, v.y}; }
float length(V2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Approximates a cubic by quadratics, halving it until each part is close enough. The value e is
// zero when the cubic is really a quadratic, and it is judged relative to the chord length. Depth
// 5 always emits, so one cubic gives at most 32 curves.
void cubic_to_quads(V2 p0, V2 c1, V2 c2, V2 p3, int depth, std::vector<QuadCurve>& out) {
  const float e = length(p0 - 3.0f * c1 + 3.0f * c2 - p3);
  // The floor keeps a cubic that ends where it starts from dividing by zero.
  const float l = std::max(length(p3 - p0), 0.0001f);
  if (depth > 4 || e / l < 0.06f) {
    // Recovers the control point exactly if the cubic came from a quadratic: (0,0), (2,4), (4,4),
    // (6,0) gives (3,6).
    const V2 q = 0.25f * (3.0f * (c1 + c2) - p0 - p3);
    out.push_back({pt(p0), pt(q), pt(p3)});
    return;
  }
  // De Casteljau's split at the middle. Both halves share mid, so no gap opens between them.
  const V2 m01 = 0.5f * (p0 + c1), m12 = 0.5f * (c1 + c2), m23 = 0.5f * (c2 + p3);
  const V2 m012 = 0.5f * (m01 + m12), m123 = 0.5f * (m12 + m23), mid = 0.5f * (m012 + m123);
  cubic_to_quads(p0, m01, m012, mid, depth + 1, out);
  cubic_to_quads(mid, m123, m23, p3, depth + 1, out);
}

// The first point sets the box instead of widening it, so the origin is not pulled in by mistake.
void extend(Bounds& b, Point p, bool& first) {
  if (first) {
    b = {p.x, p.y, p.x, p.y};
    first = false;
    return;
  }
  b.min_x = std::fmin(b.min_x, p.x);
  b.min_y = std::fmin(b.min_y, p.y);
  b.max_x = std::fmax(b.max_x, p.x);
  b.max_y = std::fmax(b.max_y, p.y);
}

MeshVertex vertex(const Affine& t, std::array<double, 2> p, std::array<double, 2> off, const Rgba& c) {
  const auto q = t.apply(p[0], p[1]);
  const auto o = t.apply_vector(off[0], off[1]);
  return {{float(q[0]), float(q[1])}, {float(o[0]), float(o[1])}, {c.r, c.g, c.b, c.a}};
}

// Thin axis-aligned rectangles (thinner than 2 units) become a centre line with offsets.
bool thin_bar(const std::vector<PathSegment>& segments, const Affine& t, const Rgba& c, std::vector<MeshVertex>& out) {
  std::vector<Point> points;
  for (const auto& s : segments) {
    if (const auto* m = std::get_if<MoveTo>(&s)) points.push_back(m->p);
    else if (const auto* l = std::get_if<LineTo>(&s)) points.push_back(l->p);
    else if (!std::holds_alternative<Close>(s)) return false;
  }
  if (points.size() < 4) return false;
  float min_x = points[0].x, min_y = points[0].y, max_x = min_x, max_y = min_y;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  const float w = max_x - min_x, h = max_y - min_y;
  const float thin = std::min(w, h);
  // Bars of zero thickness are refused as well as thick ones. Up to the end no vertex is written,
  // so after a false result the caller can fill the path normally.
  if (!(thin > 0 && thin < 2.0f)) return false;
  const float eps = std::max(0.02f * std::max(w, h), 0.05f);
  // Each point must lie near a vertical and a horizontal edge of the box, that is, near a corner.
  // This rejects slanted or many-sided shapes that merely fit in a thin box.
  for (const auto& p : points) {
    const bool on_x = std::abs(p.x - min_x) < eps || std::abs(p.x - max_x) < eps;
    const bool on_y = std::abs(p.y - min_y) < eps || std::abs(p.y - max_y) < eps;
    if (!on_x || !on_y) return false;
  }
  std::array<double, 2> p0, p1, off;
  // The centre line runs along the longer side and the offset spans half the shorter one: a bar
  // from (0,0) to (10,1) becomes (0,0.5) to (10,0.5) with offset (0,0.5).
  if (w < h) {
    const double cx = (double(min_x) + max_x) / 2;
    p0 = {cx, min_y};
    p1 = {cx, max_y};
    off = {w / 2.0, 0};
  } else {
    const double cy = (double(min_y) + max_y) / 2;
    p0 = {min_x, cy};
    p1 = {max_x, cy};
    off = {0, h / 2.0};
  }
  const std::array<double, 2> neg{-off[0], -off[1]};
  // Two triangles that share the diagonal from p0 + off to p1 - off.
  for (auto [p, o] : {std::pair{p0, off}, {p1, off}, {p1, neg}, {p0, off}, {p1, neg}, {p0, neg}})
    out.push_back(vertex(t, p, o, c));
  return true;
}

}  // namespace

TessPath segments_to_path(const std::vector<PathSegment>& segments) {
  TessPath path;
  // Guards back(): data that does not begin with a move has no subpath yet to add to.
  bool open = false;
  for (const auto& s : segments) {
    if (const auto* m = std::get_if<MoveTo>(&s)) {
      path.subpaths.push_back({m->p, {}, false});
      open = true;
    } else if (std::holds_alternative<Close>(s)) {
      if (open) path.subpaths.back().closed = true;
      open = false;
    } else if (open) {
      path.subpaths.back().segments.push_back(s);
    }
  }
  return path;
}

// Subpaths left open are closed with a line, since an outline must be closed to be filled. Returns
// nothing if no curve results, as for a lone move.
std::optional<std::pair<std::vector<QuadCurve>, Bounds>> path_to_quad_curves(std::string_view d) {
  const auto segments = parse_svg_path_data(d);
  if (segments.empty() || !path_segments_finite(segments)) return std::nullopt;
  std::vector<QuadCurve> curves;
  V2 current{0, 0}, start{0, 0};
  bool open = false;
  auto close_line = [&] {
    if (open && (current.x != start.x || current.y != start.y)) curves.push_back({pt(current), pt(start), pt(start)});
  };
  for (const auto& s : segments) {
    if (const auto* m = std::get_if<MoveTo>(&s)) {
      // Must run before current and start are replaced, as it closes the subpath that is ending.
      close_line();
      current = start = v2(m->p);
      open = true;
    } else if (const auto* l = std::get_if<LineTo>(&s)) {
      // A line is stored as a quadratic whose control point is its end point, so the result holds
      // a single kind of curve.
      curves.push_back({pt(current), l->p, l->p});
      current = v2(l->p);
    } else if (const auto* q = std::get_if<QuadTo>(&s)) {
      curves.push_back({pt(current), q->c, q->p});
      current = v2(q->p);
    } else if (const auto* c = std::get_if<CubicTo>(&s)) {
      cubic_to_quads(current, v2(c->c1), v2(c->c2), v2(c->p), 0, curves);
      current = v2(c->p);
    } else {
      close_line();
      current = start;
    }
  }
  close_line();
  if (curves.empty()) return std::nullopt;
  Bounds b;
  bool first = true;
  // Control points count too. A quadratic stays inside the triangle of its three points, so the
  // box contains the curve, though it may be larger than needed.
  for (const auto& c : curves)
    for (Point p : {c.p0, c.p1, c.p2}) extend(b, p, first);
  return std::pair{std::move(curves), b};
}

// Returns a plain triangle list without indices, fill first and stroke after it. A paint below
// kMinVisibleAlpha adds nothing.
std::vector<MeshVertex> tessellate_svg_path(std::string_view d, const Affine& transform, std::optional<Rgba> fill,
                                            std::optional<StrokeSpec> stroke) {
  std::vector<MeshVertex> out;
  const auto segments = parse_svg_path_data(d);
  if (segments.empty() || !path_segments_finite(segments)) return out;
  const TessPath path = segments_to_path(segments);
  std::optional<std::vector<detail::Polyline>> lines;
  // Flattens on first use and shares the result between fill and stroke; a thin bar without a
  // stroke never needs it. A path over the point limit becomes an empty list, so neither part
  // draws anything.
  auto flattened = [&]() -> const std::optional<std::vector<detail::Polyline>>& {
    if (!lines) lines = detail::flatten_path(path, kDrawTolerance).value_or(std::vector<detail::Polyline>{});
    return lines;
  };
  // The order of the tests matters: thin_bar writes its vertices into out itself, so it may run
  // only once the fill is known to be visible, and its success skips the tessellator.
  if (fill && fill->a >= kMinVisibleAlpha && !thin_bar(segments, transform, *fill, out)) {
    if (auto mesh = detail::fill_polylines(*flattened(), false)) {
      out.reserve(mesh->indices.size());
      for (auto i : mesh->indices) out.push_back(vertex(transform, mesh->vertices[i], {0, 0}, *fill));
    }
  }
  if (stroke && stroke->colour.a >= kMinVisibleAlpha && stroke->width > 0) {
    // The width is in path units too, and 4 is SVG's default miter limit.
    const auto mesh = detail::stroke_polylines(*flattened(), stroke->width, 4.0);
    for (auto i : mesh.indices) {
      const auto& v = mesh.vertices[i];
      out.push_back(vertex(transform, v.centre, {v.normal[0] * v.half_width, v.normal[1] * v.half_width}, stroke->colour));
    }
  }
  return out;
}

// Area in square path units, without any transform. It flattens finer than drawing does, and a
// path that cannot be flattened or meshed counts as 0.
float path_fill_area(const TessPath& path, bool non_zero) {
  const auto lines = detail::flatten_path(path, 0.1);
  if (!lines) return 0;
  const auto mesh = detail::fill_polylines(*lines, non_zero);
  if (!mesh) return 0;
  double area = 0;
  for (std::size_t i = 0; i + 2 < mesh->indices.size() + 0 && i + 3 <= mesh->indices.size(); i += 3) {
    const auto& a = mesh->vertices[mesh->indices[i]];
    const auto& b = mesh->vertices[mesh->indices[i + 1]];
    const auto& c = mesh->vertices[mesh->indices[i + 2]];
    // Half the cross product of two edges: (0,0), (4,0), (0,3) gives 6. The absolute value lets
    // triangles add up whichever way they wind.
    area += std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
  }
  return float(area);
}

// Moves a finished contour into the list, or drops it if it has fewer than three points and so
// encloses nothing. Either way the caller's contour is empty afterwards and ready for the next
// outline.
void finish_contour(Contour& contour, std::vector<Contour>& contours) {
  if (contour.size() < 3) {
    contour.clear();
    return;
  }
  contours.push_back(std::move(contour));
  contour = Contour{};
}

}  // namespace tarvel::plugin_pdf
