// Flattening, the GLU fill tessellator and our stroker.
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace tarvel::plugin_pdf::detail {

namespace {

// Bounds on one path's tessellation work: the page text is outside input.
constexpr std::size_t kMaxPathPoints = 20000;
// Upper limit for one curve, so huge coordinates cannot ask for an unbounded number of points.
constexpr int kMaxCurvePieces = 128;

using P = std::array<double, 2>;

// The error of a chord approximation falls with the square of the piece count, hence the root. A
// deviation of 50 at tolerance 0.4 gives sqrt(125), about 11.2, so 12 pieces. The negated test
// also sends NaN to one piece, before it could reach the cast to int.
int pieces(double deviation, double tolerance) {
  if (!(deviation > 0)) return 1;
  const double n = std::ceil(std::sqrt(deviation / tolerance));
  return int(std::clamp(n, 1.0, double(kMaxCurvePieces)));
}

// State shared by the GLU callbacks during one fill. A vertex travels through GLU as a
// pointer-sized number, its index in mesh.vertices plus one, so vertex 0 is not passed as a null
// pointer.
struct GluContext {
  // A deque, since appending to one leaves its existing elements where they are; a growing vector
  // would move them and break the pointers.
  std::deque<std::array<GLdouble, 3>> coords;  // GLU keeps pointers to these until the end
  FillMesh mesh;
  bool failed = false;
};

// The mesh is read as index triples, so a fan or strip would be misread and counts as failure
// instead.
void on_begin(GLenum type, void* data) {
  if (type != GL_TRIANGLES) static_cast<GluContext*>(data)->failed = true;
}
// Does nothing, yet must be registered: with an edge flag callback set, GLU emits separate
// triangles rather than fans and strips.
void on_edge_flag(GLboolean, void*) {}
void on_vertex(void* vertex, void* data) {
  static_cast<GluContext*>(data)->mesh.indices.push_back(std::uint32_t(reinterpret_cast<std::uintptr_t>(vertex) - 1));
}
// GLU calls this where contours cross or vertices merge and a new vertex is needed. The size after
// the push is the new index plus one, matching what on_vertex subtracts.
void on_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  auto* ctx = static_cast<GluContext*>(data);
  ctx->mesh.vertices.push_back({coords[0], coords[1]});
  *out = reinterpret_cast<void*>(std::uintptr_t(ctx->mesh.vertices.size()));
}
void on_error(GLenum, void* data) { static_cast<GluContext*>(data)->failed = true; }
void on_end(void*) {}

}  // namespace

// Replaces curves by chords that stay within tolerance, measured in the path's own units. Returns
// nothing once the path exceeds kMaxPathPoints; the check runs after each segment, so the
// overshoot is at most one curve's points.
std::optional<std::vector<Polyline>> flatten_path(const TessPath& path, double tolerance) {
  std::vector<Polyline> out;
  std::size_t total = 0;
  for (const auto& sub : path.subpaths) {
    Polyline line;
    line.closed = sub.closed;
    P cur{sub.start.x, sub.start.y};
    line.points.push_back(cur);
    for (const auto& s : sub.segments) {
      if (const auto* l = std::get_if<LineTo>(&s)) {
        cur = {l->p.x, l->p.y};
        line.points.push_back(cur);
      } else if (const auto* q = std::get_if<QuadTo>(&s)) {
        const P c{q->c.x, q->c.y}, e{q->p.x, q->p.y};
        const double dd = std::hypot(cur[0] - 2 * c[0] + e[0], cur[1] - 2 * c[1] + e[1]);
        // A quadratic strays from its chord by at most a quarter of this second difference. From
        // (0,0) by (50,100) to (100,0) the difference is 200 and the deviation 50.
        const int n = pieces(dd / 4, tolerance);
        // Starts at 1 because the curve's first point is already in the line. At i = n, t is
        // exactly 1, so the curve ends on its true end point.
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          line.points.push_back({u * u * cur[0] + 2 * u * t * c[0] + t * t * e[0],
                                 u * u * cur[1] + 2 * u * t * c[1] + t * t * e[1]});
        }
        cur = e;
      } else if (const auto* c = std::get_if<CubicTo>(&s)) {
        const P a{c->c1.x, c->c1.y}, b{c->c2.x, c->c2.y}, e{c->p.x, c->p.y};
        const double d1 = std::hypot(cur[0] - 2 * a[0] + b[0], cur[1] - 2 * a[1] + b[1]);
        const double d2 = std::hypot(a[0] - 2 * b[0] + e[0], a[1] - 2 * b[1] + e[1]);
        // The same bound for a cubic: its second derivative is at most 6 times the larger
        // difference, and an eighth of that is 0.75 times it.
        const int n = pieces(0.75 * std::max(d1, d2), tolerance);
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
          line.points.push_back({w0 * cur[0] + w1 * a[0] + w2 * b[0] + w3 * e[0],
                                 w0 * cur[1] + w1 * a[1] + w2 * b[1] + w3 * e[1]});
        }
        cur = e;
      }
      if (total + line.points.size() > kMaxPathPoints) return std::nullopt;
    }
    total += line.points.size();
    out.push_back(std::move(line));
  }
  return out;
}

// Triangulates all polylines as one polygon, so inner outlines can cut holes under the chosen
// winding rule. Returns nothing for a non-finite point or when GLU reports an error.
std::optional<FillMesh> fill_polylines(const std::vector<Polyline>& lines, bool non_zero) {
  GluContext ctx;
  for (const auto& l : lines) {
    for (const auto& p : l.points) {
      // Tested before the tessellator exists, so this early return has nothing to free.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
      ctx.mesh.vertices.push_back(p);
    }
  }
  GLUtesselator* tess = gluNewTess();
  if (!tess) return std::nullopt;
  using Fn = void (*)();
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Fn>(&on_begin));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Fn>(&on_edge_flag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Fn>(&on_vertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Fn>(&on_combine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Fn>(&on_error));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Fn>(&on_end));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, non_zero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
  // Declares the input to lie in the xy plane, which saves GLU from working out a normal from the
  // points.
  gluTessNormal(tess, 0, 0, 1);
  ctx.mesh.indices.reserve(1024);
  gluTessBeginPolygon(tess, &ctx);
  std::uintptr_t index = 0;
  for (const auto& l : lines) {
    if (l.points.size() < 2) {
      // Skipped points are still in mesh.vertices, so the running index must pass over them;
      // otherwise all later triangles would use the wrong vertices.
      index += l.points.size();
      continue;
    }
    gluTessBeginContour(tess);
    for (const auto& p : l.points) {
      auto& c = ctx.coords.emplace_back(std::array<GLdouble, 3>{p[0], p[1], 0});
      gluTessVertex(tess, c.data(), reinterpret_cast<void*>(++index));
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (ctx.failed) return std::nullopt;
  // Cuts the list to whole triangles, so readers can step through it by three.
  ctx.mesh.indices.resize(ctx.mesh.indices.size() / 3 * 3);
  return std::move(ctx.mesh);
}

// Builds a quad for each segment and a miter or bevel at each join; open ends get no caps.
// Vertices keep the centre, normal and half width apart, so the caller can transform the position
// and the offset separately.
StrokeMesh stroke_polylines(const std::vector<Polyline>& lines, double width, double miter_limit) {
  StrokeMesh out;
  const double hw = width / 2;
  out.vertices.reserve(512);
  out.indices.reserve(1024);
  auto add = [&](P c, P n, double h) {
    out.vertices.push_back({c, n, h});
    return std::uint32_t(out.vertices.size() - 1);
  };
  auto tri = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { out.indices.insert(out.indices.end(), {a, b, c}); };
  for (const auto& line : lines) {
    std::vector<P> pts;
    for (const auto& p : line.points)
      if (pts.empty() || std::hypot(p[0] - pts.back()[0], p[1] - pts.back()[1]) > 1e-9) pts.push_back(p);
    // A closed outline that repeats its start at the end would gain a zero-length closing segment,
    // whose direction would divide by zero.
    if (line.closed && pts.size() > 2 && std::hypot(pts.front()[0] - pts.back()[0], pts.front()[1] - pts.back()[1]) <= 1e-9)
      pts.pop_back();
    const std::size_t n = pts.size();
    if (n < 2) continue;
    // With n points a closed outline has n segments, the last one wrapping to the start, and an
    // open line has n - 1. Two points cannot enclose anything and are stroked as open.
    const std::size_t count = line.closed && n > 2 ? n : n - 1;
    std::vector<P> dirs(count);
    for (std::size_t k = 0; k < count; ++k) {
      const P a = pts[k], b = pts[(k + 1) % n];
      const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
      dirs[k] = {(b[0] - a[0]) / len, (b[1] - a[1]) / len};
      const P nrm{-dirs[k][1], dirs[k][0]}, neg{-nrm[0], -nrm[1]};
      const auto v0 = add(a, nrm, hw), v1 = add(b, nrm, hw), v2 = add(b, neg, hw), v3 = add(a, neg, hw);
      tri(v0, v1, v2);
      tri(v0, v2, v3);
    }
    // Joins at every inner vertex, and at every vertex of a closed outline.
    const std::size_t first_join = line.closed && n > 2 ? 0 : 1;
    for (std::size_t k = first_join; k < (line.closed && n > 2 ? n : n - 1); ++k) {
      // Adding count before the subtraction keeps the unsigned index from wrapping at k = 0, where
      // the incoming segment is the last one.
      const P d0 = dirs[(k + count - 1) % count], d1 = dirs[k % count];
      const double cross = d0[0] * d1[1] - d0[1] * d1[0];
      const double dot = d0[0] * d1[0] + d0[1] * d1[1];
      // Segments that run straight on leave no gap. Without the dot test, an exact reversal, whose
      // cross product is also zero, would be skipped too.
      if (std::abs(cross) < 1e-12 && dot > 0) continue;
      const double side = cross > 0 ? -1 : 1;  // the outer side of the turn
      const P o0{-d0[1] * side, d0[0] * side}, o1{-d1[1] * side, d1[0] * side};
      const P c = pts[k];
      const auto centre = add(c, o0, 0);
      const auto a = add(c, o0, hw), b = add(c, o1, hw);
      P m{o0[0] + o1[0], o0[1] + o1[1]};
      const double ml = std::hypot(m[0], m[1]);
      // On an exact reversal the two normals cancel and have no middle direction, so the join
      // falls through to the bevel.
      if (ml > 1e-12) {
        m = {m[0] / ml, m[1] / ml};
        const double cosine = m[0] * o0[0] + m[1] * o0[1];
        // Miter length over half width is 1 / cos of half the turn. A right angle gives about 1.41
        // and gets a tip; at limit 4, turns beyond about 151 degrees fall back to the bevel. A
        // cosine near zero is pushed over the limit to avoid the division.
        const double ratio = cosine > 1e-12 ? 1 / cosine : miter_limit + 1;
        if (ratio <= miter_limit) {
          const auto tip = add(c, m, hw * ratio);
          tri(centre, a, tip);
          tri(centre, tip, b);
          continue;
        }
      }
      tri(centre, a, b);
    }
  }
  return out;
}

}  // namespace tarvel::plugin_pdf::detail
