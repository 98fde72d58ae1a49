/*
 * Turns a FreeType outline into quadratic curves and sorts them into a square grid, so that a cell
 * lists just the curves near it. Decomposition runs through FreeType callbacks that append to one
 * shared Decomposer. The caller then scales the curves to the unit box before build_glyph_grid,
 * which tests them against widened cells, picks a cell count, and packs curve numbers and an
 * inside flag into 16 bytes per cell.
 */
#include "outline.hpp"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace tarvel::font_atlas {
namespace {

Point pt(const FT_Vector* v) { return {static_cast<float>(v->x), static_cast<float>(v->y)}; }
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
Point lerp(Point a, Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// State passed to the callbacks through their user pointer; `at` is the end of the previous
// segment and so the start of the next one.
struct Decomposer {
  std::vector<Quad> curves;
  Point at;
};

// Starts a contour without adding a curve. FreeType itself brings a contour back to its start, so
// the curves come out closed.
int move_to(const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->at = pt(to);
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  const Point p = pt(to);
  // A line of no length is dropped: FreeType's closing line may end where the pen already is, and
  // such a curve would only use up a slot.
  if (p.x != d->at.x || p.y != d->at.y) d->curves.push_back({d->at, mid(d->at, p), p});
  d->at = p;
  return 0;
}
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->curves.push_back({d->at, pt(control), pt(to)});
  d->at = pt(to);
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  // Split at t = 0.5 and approximate each half by one quadratic.
  auto* d = static_cast<Decomposer*>(user);
  const Point p0 = d->at, p1 = pt(c1), p2 = pt(c2), p3 = pt(to);
  // De Casteljau's construction: m lies on the cubic, a and ab control its first half, bc and c
  // its second. Both halves share m, so no gap opens between them.
  const Point a = lerp(p0, p1, 0.5f), b = lerp(p1, p2, 0.5f), c = lerp(p2, p3, 0.5f);
  const Point ab = lerp(a, b, 0.5f), bc = lerp(b, c, 0.5f), m = lerp(ab, bc, 0.5f);
  // Picks the control point that makes the quadratic pass through the cubic's own midpoint. With
  // 0, 1, 2, 3 on one axis it is (3 * 3 - 0 - 3) / 4 = 1.5.
  auto control = [](Point s, Point c1_, Point c2_, Point e) {
    return Point{(3 * (c1_.x + c2_.x) - s.x - e.x) / 4, (3 * (c1_.y + c2_.y) - s.y - e.y) / 4};
  };
  d->curves.push_back({p0, control(p0, a, ab, m), m});
  d->curves.push_back({m, control(m, bc, c, p3), p3});
  d->at = p3;
  return 0;
}

Point eval(const Quad& q, float t) {
  const float u = 1 - t;
  return {u * u * q.p0.x + 2 * t * u * q.p1.x + t * t * q.p2.x, u * u * q.p0.y + 2 * t * u * q.p1.y + t * t * q.p2.y};
}

constexpr int kFlatten = 24;

// Whether the curve meets the rectangle: its flattened segments against the box.
bool meets(const Quad& q, float x0, float y0, float x1, float y1) {
  auto inside = [&](Point p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
  Point prev = q.p0;
  if (inside(prev)) return true;
  for (int i = 1; i <= kFlatten; ++i) {
    const Point p = eval(q, static_cast<float>(i) / kFlatten);
    if (inside(p)) return true;
    // Segment against the box: clip with Liang–Barsky.
    float t0 = 0, t1 = 1;
    // A segment can cross the box with both ends outside it, so testing the points alone would
    // miss curves.
    const float dx = p.x - prev.x, dy = p.y - prev.y;
    const float pv[4] = {-dx, dx, -dy, dy};
    const float qv[4] = {prev.x - x0, x1 - prev.x, prev.y - y0, y1 - prev.y};
    bool hit = true;
    for (int k = 0; k < 4 && hit; ++k) {
      // Parallel to this pair of edges: the segment can meet the box only if it starts on the
      // inner side.
      if (pv[k] == 0) {
        if (qv[k] < 0) hit = false;
      } else {
        // A negative pv enters through the edge and raises t0; a positive one leaves and lowers
        // t1. For x from -1 to 3 against 0 to 1, t0 becomes 0.25 and t1 0.5, so a piece remains.
        const float r = qv[k] / pv[k];
        if (pv[k] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) hit = false;
      }
    }
    if (hit) return true;
    prev = p;
  }
  return false;
}

}  // namespace

std::vector<Quad> decompose_outline(const FT_Outline& outline) {
  Decomposer d;
  FT_Outline_Funcs funcs{};
  funcs.move_to = move_to;
  funcs.line_to = line_to;
  funcs.conic_to = conic_to;
  funcs.cubic_to = cubic_to;
  // FT_Outline_Decompose takes a non-const pointer; the copy is shallow and shares the point
  // arrays.
  FT_Outline copy = outline;
  FT_Outline_Decompose(&copy, &funcs, &d);
  return d.curves;
}

bool inside_even_odd(const std::vector<Quad>& curves, Point p) {
  bool inside = false;
  for (const auto& q : curves) {
    Point a = q.p0;
    for (int i = 1; i <= kFlatten * 2; ++i) {
      const Point b = eval(q, static_cast<float>(i) / (kFlatten * 2));
      // Casts a ray to the right and flips on each crossing. Comparing with > on both ends counts
      // a shared vertex once and skips horizontal segments, so the division below never has a zero
      // divisor.
      if ((a.y > p.y) != (b.y > p.y)) {
        const float x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
        if (x > p.x) inside = !inside;
      }
      a = b;
    }
  }
  return inside;
}

// Needs at most kMaxCurvesPerGlyph curves, as a curve number plus 2 must fit in a byte. Without
// curves the grid keeps 0 cells, which the vector writer takes as nothing to pack.
GlyphGrid build_glyph_grid(const std::vector<Quad>& curves) {
  GlyphGrid grid;
  if (curves.empty()) return grid;
  std::vector<std::vector<std::uint8_t>> lists;
  for (int cells : {2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24}) {
    grid.cells = cells;
    lists.assign(static_cast<std::size_t>(cells) * cells, {});
    const float size = 1.0f / cells;
    // With 4 cells, size is 0.25 and margin 0.0625, so the first cell collects curves from -0.0625
    // to 0.3125.
    const float margin = size * 0.25f;  // the pixel window reaches past the cell
    std::size_t most = 0;
    for (int cy = 0; cy < cells; ++cy)
      for (int cx = 0; cx < cells; ++cx) {
        auto& list = lists[static_cast<std::size_t>(cy) * cells + cx];
        const float x0 = cx * size - margin, y0 = cy * size - margin;
        const float x1 = (cx + 1) * size + margin, y1 = (cy + 1) * size + margin;
        for (std::size_t k = 0; k < curves.size(); ++k)
          if (meets(curves[k], x0, y0, x1, y1)) list.push_back(static_cast<std::uint8_t>(k));
        most = std::max(most, list.size());
      }
    if (most <= kSlotsPerCell) break;
  }
  // Slots: texel 0 x, y, then texels 1 to 3, and texel 0 z, w last, so the inside flag
  // needs them only when a cell holds 15 or 16 curves.
  static constexpr int kOrder[kSlotsPerCell] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3};
  grid.slots.resize(lists.size());
  for (int cy = 0; cy < grid.cells; ++cy)
    for (int cx = 0; cx < grid.cells; ++cx) {
      const std::size_t i = static_cast<std::size_t>(cy) * grid.cells + cx;
      auto& list = lists[i];
      if (list.size() > kSlotsPerCell) list.resize(kSlotsPerCell);  // only past 24 cells
      auto& s = grid.slots[i];
      s.fill(0);
      // The offset of 2 keeps 0 and 1 free for empty slots and the flag: curve 0 is stored as 2.
      for (std::size_t k = 0; k < list.size(); ++k) s[kOrder[k]] = static_cast<std::uint8_t>(list[k] + 2);
      const float size = 1.0f / grid.cells;
      const bool inside = inside_even_odd(curves, {(cx + 0.5f) * size, (cy + 0.5f) * size});
      std::uint8_t& z = s[2];
      std::uint8_t& w = s[3];
      // Up to 14 curves never reach slots 2 and 3, so these can hold the flag alone.
      if (list.size() <= 14) {
        z = 0;
        w = inside ? 1 : 0;
      } else if (list.size() == 15) {
        // One curve in z or w; the other stays empty (0), below any curve value.
        const std::uint8_t c = z ? z : w;
        z = inside ? 0 : c;
        w = inside ? c : 0;
      } else {
        // Curve numbers in a cell differ, so the order of the two is free to carry the flag: 7 and
        // 12 are stored as 7, 12 for inside and 12, 7 for outside.
        const std::uint8_t lo = std::min(z, w), hi = std::max(z, w);
        z = inside ? lo : hi;
        w = inside ? hi : lo;
      }
    }
  return grid;
}

}  // namespace tarvel::font_atlas
