/*
 * Turns the path text of a glyph into an outline of quadratic curves with its bounds, remembering
 * results per thread. A lookup that misses parses the text and measures its filled area under the
 * non-zero and the even-odd rule. When the areas agree, the path's own curves are kept; when they
 * differ, contours overlap, and the path is flattened to polygons and united with Clipper. A path
 * that yields no outline gives none, and that answer is remembered too.
 */
#include "tarvel/plugins/pdf/document/glyph_outline.hpp"

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>

#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace tarvel::plugin_pdf {

namespace {

using Result = std::optional<std::pair<std::shared_ptr<const GlyphOutline>, Bounds>>;

// Looked up by the path text itself, without copying it first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Both members hold the same keys and must change together. `order` runs from oldest to newest
// insertion and a hit does not move its key, so eviction is first in, first out.
struct OutlineCache {
  std::unordered_map<std::string, Result, TextHash, std::equal_to<>> entries;
  std::deque<std::string> order;
};

// One cache per thread, so no lock is needed, and clearing it affects the calling thread alone.
OutlineCache& cache() {
  thread_local OutlineCache c;
  return c;
}

// Clipper works on 64-bit integers: glyph paths of the converter lie in units below 1.
constexpr double kUnionScale = double(1 << 20);
// Scaled by 2^20 this is about 1.05e15, well inside a 64-bit integer, so the rounding in
// merged_outline cannot overflow.
constexpr double kMaxUnionCoordinate = 1e9;

// Curves become chords at fixed steps, 4 for a quadratic and 8 for a cubic. `at` moves only after
// a curve's loop, because every sample is computed from the curve's start point.
std::optional<std::vector<Contour>> flatten_contours(const std::vector<PathSegment>& segments) {
  std::vector<Contour> contours;
  Contour cur;
  std::array<double, 2> at{0, 0}, start{0, 0};
  for (const auto& s : segments) {
    if (const auto* m = std::get_if<MoveTo>(&s)) {
      finish_contour(cur, contours);
      at = start = {m->p.x, m->p.y};
      cur.push_back(at);
    } else if (const auto* l = std::get_if<LineTo>(&s)) {
      at = {l->p.x, l->p.y};
      cur.push_back(at);
    } else if (const auto* q = std::get_if<QuadTo>(&s)) {
      for (int i = 1; i <= 4; ++i) {
        const double t = i / 4.0, u = 1 - t;
        cur.push_back({u * u * at[0] + 2 * u * t * q->c.x + t * t * q->p.x, u * u * at[1] + 2 * u * t * q->c.y + t * t * q->p.y});
      }
      at = {q->p.x, q->p.y};
    } else if (const auto* c = std::get_if<CubicTo>(&s)) {
      for (int i = 1; i <= 8; ++i) {
        const double t = i / 8.0, u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        cur.push_back({w0 * at[0] + w1 * c->c1.x + w2 * c->c2.x + w3 * c->p.x,
                       w0 * at[1] + w1 * c->c1.y + w2 * c->c2.y + w3 * c->p.y});
      }
      at = {c->p.x, c->p.y};
    } else {
      // Closing adds no point: Clipper is told the paths are closed and joins the last point to
      // the first itself.
      at = start;
    }
  }
  finish_contour(cur, contours);
  // Written as a negated `<=` so that NaN, which fails every comparison, is rejected along with
  // values that are too large.
  for (const auto& c : contours)
    for (const auto& p : c)
      if (!(std::abs(p[0]) <= kMaxUnionCoordinate) || !(std::abs(p[1]) <= kMaxUnionCoordinate)) return std::nullopt;
  return contours;
}

Result merged_outline(const std::vector<PathSegment>& segments) {
  const auto contours = flatten_contours(segments);
  if (!contours || contours->empty()) return std::nullopt;
  ClipperLib::Paths subject;
  for (const auto& c : *contours) {
    ClipperLib::Path path;
    for (const auto& p : c)
      path.emplace_back(ClipperLib::cInt(std::llround(p[0] * kUnionScale)), ClipperLib::cInt(std::llround(p[1] * kUnionScale)));
    subject.push_back(std::move(path));
  }
  ClipperLib::Paths solution;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    // The non-zero union drops edges inside the filled shape, so overlapping strokes leave a
    // single boundary.
    if (!clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return std::nullopt;
  } catch (...) {
    // Clipper reports coordinates out of its range by throwing; such a glyph has no outline.
    return std::nullopt;
  }
  auto outline = std::make_shared<GlyphOutline>();
  bool first = true;
  for (const auto& path : solution) {
    if (path.size() < 3) continue;
    for (std::size_t j = 0; j < path.size(); ++j) {
      const auto& a = path[j];
      // The modulo closes the polygon: with 4 points, j = 3 pairs point 3 with point 0.
      const auto& b = path[(j + 1) % path.size()];
      const Point pa{float(double(a.X) / kUnionScale), float(double(a.Y) / kUnionScale)};
      const Point pb{float(double(b.X) / kUnionScale), float(double(b.Y) / kUnionScale)};
      // A straight edge stored as a quadratic whose last two points coincide, so merged outlines
      // have the same form as curved ones.
      outline->curves.push_back({pa, pb, pb});
      for (Point p : {pa, pb}) {
        auto& bb = outline->bounds;
        // The first point replaces the default bounds, which would otherwise take part in the min
        // and max.
        if (first) {
          bb = {p.x, p.y, p.x, p.y};
          first = false;
        }
        bb = {std::min(bb.min_x, p.x), std::min(bb.min_y, p.y), std::max(bb.max_x, p.x), std::max(bb.max_y, p.y)};
      }
    }
  }
  if (outline->curves.empty()) return std::nullopt;
  // Copied before the outline is moved into the result, after which the pointer is empty.
  const Bounds b = outline->bounds;
  return std::pair{std::shared_ptr<const GlyphOutline>(std::move(outline)), b};
}

Result build_outline(std::string_view d) {
  const auto segments = parse_svg_path_data(d);
  if (segments.empty() || !path_segments_finite(segments)) return std::nullopt;
  const TessPath path = segments_to_path(segments);
  const float non_zero = path_fill_area(path, true);
  const float even_odd = path_fill_area(path, false);
  // Two unit squares overlapping by half, wound the same way, fill 1.5 under non-zero and 1.0
  // under even-odd; 0.5 exceeds 0.0015, so they are merged. A ring with an oppositely wound hole
  // fills the same under both and keeps its curves. The 0.0001 floor keeps the tolerance above
  // zero for tiny areas.
  if (std::abs(non_zero - even_odd) > std::max(non_zero, 0.0001f) * 0.001f) return merged_outline(segments);
  auto curves = path_to_quad_curves(d);
  if (!curves) return std::nullopt;
  auto outline = std::make_shared<GlyphOutline>(GlyphOutline{std::move(curves->first), curves->second});
  return std::pair{std::shared_ptr<const GlyphOutline>(std::move(outline)), curves->second};
}

}  // namespace

std::optional<std::pair<std::shared_ptr<const GlyphOutline>, Bounds>> glyph_outline_from_path(std::string_view d) {
  auto& c = cache();
  if (auto it = c.entries.find(d); it != c.entries.end()) return it->second;
  Result result = build_outline(d);
  // Evicts before inserting, so the new entry fits within the capacity.
  while (c.entries.size() >= kGlyphOutlineCacheCapacity && !c.order.empty()) {
    c.entries.erase(c.order.front());
    c.order.pop_front();
  }
  // The cache stores its own copies of the text, since `d` is only a view that may not outlive the
  // call.
  c.entries.emplace(std::string(d), result);
  c.order.emplace_back(d);
  return result;
}

// Outlines already handed out stay valid, as their holders share ownership.
void clear_glyph_outline_cache() {
  auto& c = cache();
  c.entries.clear();
  c.order.clear();
}

}  // namespace tarvel::plugin_pdf
