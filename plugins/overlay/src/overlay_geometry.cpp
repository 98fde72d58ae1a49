/*
 * Turns overlay items and laser trails into instance records and ribbon vertices. Drop fills and
 * insert lines go to list A, rotate icons to the icon list, and the rest of the chrome to list B.
 * Positions stay in world units unless the shape is a screen line or an icon, while widths and
 * radii are in screen pixels, so "px", the world size of one pixel, links the two. A trail is cut
 * into strokes, each thinned, smoothed, subdivided and then widened into triangles. The builders
 * append and never clear the vectors, so records left in them stay in front of the new ones.
 */
#include "tarvel/plugins/overlay/overlay_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_overlay {
namespace {

using P = std::array<float, 2>;

constexpr float kGapPx = 4.0f;
// Shorter segments are skipped by the dash walker, which divides by the length.
constexpr float kMinSegment = 0.001f;
constexpr float kFlat = 0.0001f;  // rotations below this are drawn axis-aligned

// Ends are world units but the width is screen pixels; the line colour travels in the fill field.
OverlayInstance world_line(P a, P b, float width, const Rgba& color) {
  return OverlayInstance{a, b, color, {}, width, kShapeWorldLine, 0.0f, 0};
}
// Here the ends must already be screen pixels, so callers holding world points convert them with
// to_screen first.
OverlayInstance screen_line(P a, P b, float width, const Rgba& color) {
  return OverlayInstance{a, b, color, {}, width, kShapeScreenLine, 0.0f, 0};
}
// The centre is in world units while border and radius are screen pixels, so a handle keeps its
// size at any zoom.
OverlayInstance circle(P centre, const Rgba& fill, const Rgba& stroke, float border, float radius) {
  return OverlayInstance{centre, {}, fill, stroke, border, kShapeWorldCircle, radius, 0};
}

// The angle is in radians and turns x towards y: (1, 0) around the origin by a quarter turn gives
// (0, 1). An exact zero returns the point untouched, so snapped corners stay on their grid.
P rotate_around(P p, P pivot, float angle) {
  if (angle == 0.0f) return p;
  const float c = std::cos(angle), s = std::sin(angle);
  const float dx = p[0] - pivot[0], dy = p[1] - pivot[1];
  return {pivot[0] + dx * c - dy * s, pivot[1] + dx * s + dy * c};
}

P to_screen(const core::Camera& camera, P w) {
  const auto [x, y] = renderer::world_to_screen(camera, w[0], w[1]);
  return {x, y};
}

// Both ends pushed out by `by` along the segment, so outline corners close.
std::pair<P, P> lengthen(P a, P b, float by) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float len = std::hypot(dx, dy);
  // A zero-length segment has no direction to push along; the negated test also catches NaN.
  if (!(len > 0.0f)) return {a, b};
  const float ux = dx / len * by, uy = dy / len * by;
  return {P{a[0] - ux, a[1] - uy}, P{b[0] + ux, b[1] + uy}};
}

void outline(std::vector<OverlayInstance>& out, const std::array<P, 4>& c, float width, const Rgba& color) {
  for (int k = 0; k < 4; ++k) out.push_back(world_line(c[k], c[(k + 1) % 4], width, color));
}

// Corners are snapped if flat, then rotated, and the edges, handles and rotate icon are all
// derived from those same final corners, so they stay together.
void selection_frame(OverlayGeometry& g, const core::SelectionFrameItem& f, const core::Camera& camera, float px) {
  const bool flat = std::fabs(f.rotation) < kFlat;
  // Rounds to a whole multiple of px counted from world zero: at zoom 2, px is 0.5 and 10.3
  // becomes 10.5.
  auto snap = [px](float v) { return std::round(v / px) * px; };
  float x0 = f.min_x, y0 = f.min_y, x1 = f.max_x, y1 = f.max_y;
  if (flat) x0 = snap(x0), y0 = snap(y0), x1 = snap(x1), y1 = snap(y1);
  // Without a pivot of its own the frame turns around the centre of the already snapped rectangle.
  const P pivot = f.has_pivot ? P{f.pivot_x, f.pivot_y} : P{(x0 + x1) / 2, (y0 + y1) / 2};
  std::array<P, 4> c{P{x0, y0}, P{x1, y0}, P{x1, y1}, P{x0, y1}};
  for (auto& p : c) p = rotate_around(p, pivot, f.rotation);
  for (int k = 0; k < 4; ++k) {
    P a = c[k], b = c[(k + 1) % 4];
    // Each 2 px edge reaches 1 px to either side of its line, so lengthening the two horizontal
    // edges by 1 px fills the corner squares; the vertical ones need no change.
    if (flat && (k == 0 || k == 2)) std::tie(a, b) = lengthen(a, b, px);
    g.b.push_back(world_line(a, b, 2.0f, kSelectionBlue));
  }
  // Mode 0 gives corner and edge handles, 1 corners only, 2 edge midpoints only, 3 none; larger
  // values count as 2.
  const std::uint8_t mode = f.handle_mode > 3 ? 2 : f.handle_mode;
  auto handle = [&](P p) { g.b.push_back(circle(p, kHandleFill, kSelectionBlue, 2.0f, kHandleRadiusPx)); };
  if (mode == 0 || mode == 1) {
    for (const P& p : c) handle(p);
  }
  if (mode == 0 || mode == 2) {
    for (int k = 0; k < 4; ++k) {
      const P& a = c[k];
      const P& b = c[(k + 1) % 4];
      handle(P{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
    }
  }
  if (f.rotation_handle) {
    // 24 px along the diagonal is about 17 px on each axis, divided by zoom to get world units.
    // The offset (-d, +d) from the min-x, max-y corner is rotated with the frame, so the icon
    // stays outside that corner at any angle.
    const float d = kRotateIconOffsetPx * 0.70710677f / camera.zoom;
    const float cs = std::cos(f.rotation), sn = std::sin(f.rotation);
    const P centre = to_screen(camera, P{c[3][0] + (-d * cs - d * sn), c[3][1] + (-d * sn + d * cs)});
    const float h = kRotateIconSizePx / 2;
    // The square is built after projection, so it is 24 px wide at any zoom and axis-aligned even
    // for a rotated frame.
    g.icons.push_back(OverlayInstance{{centre[0] - h, centre[1] - h}, {centre[0] + h, centre[1] + h}, {}, {}, 0, 0, 0, 0});
  }
}

}  // namespace

// The padding is written as zeros, so comparing two blocks for equality depends on the camera
// values alone.
OverlayCameraUniform overlay_camera_uniform(const core::Camera& camera) {
  return OverlayCameraUniform{{camera.viewport_width, camera.viewport_height}, camera.zoom, 0.0f,
                              {camera.x, camera.y}, {0.0f, 0.0f}};
}

// Walks each segment with "at" as the distance covered and "remaining" as what is left of the
// current dash or gap. With dash 6 and two segments of 8, the first gives a dash over 0 to 6 and 2
// px of gap; the second finishes the gap and draws from 2 to 8.
void push_dashed_polyline(std::vector<OverlayInstance>& out, std::span<const std::array<float, 2>> points,
                          float dash, const Rgba& color, float width) {
  if (points.size() < 2) return;
  bool drawing = true;
  float remaining = dash;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const P a = points[i], b = points[i + 1];
    const float len = std::hypot(b[0] - a[0], b[1] - a[1]);
    // Skipping leaves the dash phase as it was, so duplicate points do not disturb the pattern.
    if (!(len > kMinSegment)) continue;
    const float ux = (b[0] - a[0]) / len, uy = (b[1] - a[1]) / len;
    float at = 0.0f;
    while (at < len) {
      // The step ends at the dash end or the segment end, whichever comes first, so a dash that
      // runs round a corner becomes two lines.
      const float step = std::min(remaining, len - at);
      if (drawing && step > 0.0f) {
        out.push_back(screen_line(P{a[0] + ux * at, a[1] + uy * at}, P{a[0] + ux * (at + step), a[1] + uy * (at + step)},
                                  width, color));
      }
      at += step;
      remaining -= step;
      if (remaining <= 0.0f) {
        drawing = !drawing;
        remaining = drawing ? dash : kGapPx;
      }
    }
  }
}

void build_overlay_items(OverlayGeometry& g, std::span<const core::OverlayItem> items, const core::World& world,
                         const core::Camera& camera) {
  // The floor on zoom keeps px finite when zoom is zero.
  const float px = 1.0f / std::max(camera.zoom, 0.0001f);
  auto snap = [px](float v) { return std::round(v / px) * px; };
  for (const core::OverlayItem& item : items) {
    // The branch is picked at compile time by item type. A type without a branch still compiles
    // and simply draws nothing.
    std::visit(
        [&](const auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, core::MarqueeRect>) {
            // The marquee arrives in screen pixels: it is rounded to whole pixels, converted to
            // world units and then snapped like a flat frame.
            const auto [ax, ay] = renderer::screen_to_world(camera, std::round(it.x0), std::round(it.y0));
            const auto [bx, by] = renderer::screen_to_world(camera, std::round(it.x1), std::round(it.y1));
            const float x0 = snap(ax), y0 = snap(ay), x1 = snap(bx), y1 = snap(by);
            const std::array<P, 4> c{P{x0, y0}, P{x1, y0}, P{x1, y1}, P{x0, y1}};
            for (int k = 0; k < 4; ++k) {
              P a = c[k], b = c[(k + 1) % 4];
              if (k == 0 || k == 2) std::tie(a, b) = lengthen(a, b, px);
              g.b.push_back(world_line(a, b, 2.0f, kSelectionBlue));
            }
          } else if constexpr (std::is_same_v<T, core::LassoPath>) {
            std::vector<P> points;
            points.reserve(it.points.size());
            // Lasso points go to the screen-line helper unconverted, so they must already be
            // screen pixels.
            for (const auto& [x, y] : it.points) points.push_back({x, y});
            push_dashed_polyline(g.b, points, 6.0f, kLassoBlue);
          } else if constexpr (std::is_same_v<T, core::OutlineRect>) {
            outline(g.b, {P{it.x0, it.y0}, P{it.x1, it.y0}, P{it.x1, it.y1}, P{it.x0, it.y1}}, 1.5f, kLightBlue);
          } else if constexpr (std::is_same_v<T, core::DropRect>) {
            // The first corner is repeated to close the loop, as the polyline helper does not join
            // its ends.
            const std::array<P, 5> corners{P{it.x0, it.y0}, P{it.x1, it.y0}, P{it.x1, it.y1}, P{it.x0, it.y1},
                                           P{it.x0, it.y0}};
            std::vector<P> points;
            // Projecting before dashing keeps the dashes 8 px long at any zoom.
            for (const P& p : corners) points.push_back(to_screen(camera, p));
            push_dashed_polyline(g.b, points, 8.0f, kOrange);
          } else if constexpr (std::is_same_v<T, core::InsertLine>) {
            g.a.push_back(world_line({it.x0, it.y0}, {it.x1, it.y1}, 4.0f, kOrange));
          } else if constexpr (std::is_same_v<T, core::DropFill>) {
            g.a.push_back(OverlayInstance{{it.x0, it.y0}, {it.x1, it.y1}, kOrangeFill, {}, 0, kShapeWorldFill, 0, 0});
          } else if constexpr (std::is_same_v<T, core::SelectionFrameItem>) {
            selection_frame(g, it, camera, px);
          } else if constexpr (std::is_same_v<T, core::GuideLine>) {
            const std::array<P, 2> ends{to_screen(camera, {it.x0, it.y0}), to_screen(camera, {it.x1, it.y1})};
            push_dashed_polyline(g.b, ends, 6.0f, it.color, 1.5f);
          } else if constexpr (std::is_same_v<T, core::HoverOutline>) {
            const auto* box = world.get<core::BoundingBox>(it.entity);
            const auto* t = world.get<core::Transform>(it.entity);
            // An entity lacking either component gets no outline; the return leaves only this
            // visitor call, so later items are still built.
            if (!box || !t) return;
            // The outline follows the bounds of the transformed box, so a rotated element gets an
            // upright rectangle around it, not a tilted one.
            const core::Rect r = core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y}, t->x,
                                                               t->y, t->scale_x, t->scale_y, t->rotation);
            outline(g.b, {P{r.min_x, r.min_y}, P{r.max_x, r.min_y}, P{r.max_x, r.max_y}, P{r.min_x, r.max_y}}, 1.5f,
                    kLightBlue);
          } else if constexpr (std::is_same_v<T, core::ElementOutline>) {
            const bool flat = std::fabs(it.rotation) < kFlat;
            float x0 = it.min_x, y0 = it.min_y, x1 = it.max_x, y1 = it.max_y;
            // Only a flat outline is snapped, since tilted edges do not run along the pixel grid.
            if (flat) x0 = snap(x0), y0 = snap(y0), x1 = snap(x1), y1 = snap(y1);
            std::array<P, 4> c{P{x0, y0}, P{x1, y0}, P{x1, y1}, P{x0, y1}};
            if (!flat) {
              const P centre{(x0 + x1) / 2, (y0 + y1) / 2};
              for (auto& p : c) p = rotate_around(p, centre, it.rotation);
            }
            outline(g.b, c, 1.5f, kSelectionBlue);
          } else if constexpr (std::is_same_v<T, core::Ring>) {
            g.b.push_back(circle({it.x, it.y}, {0, 0, 0, 0}, it.color, it.border, it.radius));
          } else if constexpr (std::is_same_v<T, core::SolidLine>) {
            g.b.push_back(world_line({it.x0, it.y0}, {it.x1, it.y1}, it.width, it.color));
          } else if constexpr (std::is_same_v<T, core::TextEditFrame>) {
            const P centre{(it.min_x + it.max_x) / 2, (it.min_y + it.max_y) / 2};
            const std::array<P, 5> corners{P{it.min_x, it.min_y}, P{it.max_x, it.min_y}, P{it.max_x, it.max_y},
                                           P{it.min_x, it.max_y}, P{it.min_x, it.min_y}};
            std::vector<P> points;
            // Rotation happens in world units around the frame's centre, before projection.
            for (const P& p : corners) points.push_back(to_screen(camera, rotate_around(p, centre, it.rotation)));
            push_dashed_polyline(g.b, points, 8.0f, kEditingGrey, 1.5f);
          } else if constexpr (std::is_same_v<T, core::HandleMarker>) {
            g.b.push_back(circle({it.x, it.y}, it.fill, it.border_color, it.border, it.radius));
          }
          // 8, 9: nothing.
        },
        item);
  }
}

namespace {

// The time is carried through smoothing and subdivision with the position, so every ribbon point
// can fade by its own age.
struct TrailPoint {
  float x, y;
  double t;
};

// Takes an age in milliseconds: full until 1400, then linear down to 0 at 2000, so 1700 gives 0.5.
// The 2000 is fixed here and does not follow kLaserTrailLifetimeMs, which decides when points are
// dropped.
float fade(double age) { return static_cast<float>(std::clamp((age / -2000.0 + 1.0) / 0.3, 0.0, 1.0)); }

// Distance is measured from the last kept point, not the previous one: with a step of 3, x values
// 0, 2, 4, 5 become 0, 4, 5. The last point is kept however close it is, so the ribbon still
// reaches the head.
std::vector<TrailPoint> thin(const std::vector<TrailPoint>& s, float min_step) {
  if (s.size() <= 2) return s;
  std::vector<TrailPoint> out{s.front()};
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (std::hypot(s[i].x - out.back().x, s[i].y - out.back().y) >= min_step) out.push_back(s[i]);
  }
  out.push_back(s.back());
  return out;
}

void smooth(std::vector<TrailPoint>& s) {
  if (s.size() <= 2) return;
  for (int pass = 0; pass < 10; ++pass) {
    // Each pass reads from a copy; otherwise a point would mix in its neighbour's already smoothed
    // value. The two end points never move.
    const std::vector<TrailPoint> prev = s;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      s[i].x = 0.25f * prev[i - 1].x + 0.5f * prev[i].x + 0.25f * prev[i + 1].x;
      s[i].y = 0.25f * prev[i - 1].y + 0.5f * prev[i].y + 0.25f * prev[i + 1].y;
      s[i].t = 0.25 * prev[i - 1].t + 0.5 * prev[i].t + 0.25 * prev[i + 1].t;
    }
  }
}

// Replaces each segment with eight steps of a cubic Bezier curve, so 3 points become 17. Two
// points or fewer come back unchanged.
std::vector<TrailPoint> subdivide(const std::vector<TrailPoint>& s) {
  if (s.size() <= 2) return s;
  std::vector<TrailPoint> out{s.front()};
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    const TrailPoint& p0 = s[k];
    const TrailPoint& p1 = s[k + 1];
    // At either end the missing neighbour is replaced by the end point itself.
    const TrailPoint& pm = k == 0 ? p0 : s[k - 1];
    const TrailPoint& pn = k + 2 < s.size() ? s[k + 2] : s.back();
    // Control points lie along the chord between a point's neighbours, which gives both curves
    // meeting there the same direction; the curve still passes through every input point.
    const float c1x = p0.x + 0.2f * (p1.x - pm.x), c1y = p0.y + 0.2f * (p1.y - pm.y);
    const float c2x = p1.x - 0.2f * (pn.x - p0.x), c2y = p1.y - 0.2f * (pn.y - p0.y);
    for (int i = 1; i <= 8; ++i) {
      const float u = static_cast<float>(i) / 8.0f, v = 1.0f - u;
      const float b0 = v * v * v, b1 = 3 * v * v * u, b2 = 3 * v * u * u, b3 = u * u * u;
      out.push_back({b0 * p0.x + b1 * c1x + b2 * c2x + b3 * p1.x, b0 * p0.y + b1 * c1y + b2 * c2y + b3 * p1.y,
                     p0.t + (p1.t - p0.t) * u});
    }
  }
  return out;
}

// Two triangles sharing the diagonal from corner 0 to 2, so the corners must be given in order
// around the quad.
void push_quad(std::vector<LaserVertex>& out, const std::array<LaserVertex, 4>& q) {
  out.insert(out.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
}

// Places a rib across the stroke at each point and joins neighbouring ribs with three quads: a
// solid core and a one-pixel rim on each side that fades to nothing, which softens the edge. A
// single point draws no ribbon.
void ribbon(std::vector<LaserVertex>& out, const std::vector<TrailPoint>& s, const std::array<float, 3>& rgb,
            double now, float zoom) {
  if (s.size() < 2) return;
  const float z = std::max(zoom, 0.0001f);
  const float px = 1.0f / z;
  std::vector<float> len(s.size(), 0.0f);
  for (std::size_t i = 1; i < s.size(); ++i) len[i] = len[i - 1] + std::hypot(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
  // The floor avoids dividing zero by zero when all points coincide.
  const float total = std::max(len.back(), 0.0001f);
  struct Rib {
    P p, n;
    float w, a;
  };
  auto norm = [](float x, float y) -> P {
    const float l = std::hypot(x, y);
    // A zero vector stays zero, so the rib collapses to a point instead of spreading NaN.
    return l > 0.0f ? P{x / l, y / l} : P{0.0f, 0.0f};
  };
  std::vector<Rib> ribs;
  ribs.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    P tangent;
    if (i == 0) {
      tangent = {s[1].x - s[0].x, s[1].y - s[0].y};
    } else if (i + 1 == s.size()) {
      tangent = {s[i].x - s[i - 1].x, s[i].y - s[i - 1].y};
    } else {
      // Both directions are made unit length first, so a long segment does not outweigh a short
      // one in the joint's tangent.
      const P in = norm(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
      const P outd = norm(s[i + 1].x - s[i].x, s[i + 1].y - s[i].y);
      tangent = {in[0] + outd[0], in[1] + outd[1]};
    }
    const P t = norm(tangent[0], tangent[1]);
    const float v = len[i] / total;
    // w is the half width: 0.15 px at the oldest end, 1.9 px at the newest, divided by zoom for
    // world units. Opacity grows from 0.18 to 1 the same way and is then multiplied by the fade.
    ribs.push_back({{s[i].x, s[i].y}, {-t[1], t[0]}, (1.75f * v + 0.15f) / z, (0.82f * v + 0.18f) * fade(now - s[i].t)});
  }
  auto vert = [&](const Rib& r, float side, float alpha) {
    const P pos{r.p[0] + r.n[0] * side, r.p[1] + r.n[1] * side};
    if (alpha == 0.0f) return LaserVertex{pos, {0, 0, 0, 0}};
    return LaserVertex{pos, {rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha, alpha}};
  };
  for (std::size_t i = 0; i + 1 < ribs.size(); ++i) {
    const Rib& P0 = ribs[i];
    const Rib& Q = ribs[i + 1];
    push_quad(out, {vert(P0, -(P0.w + px), 0), vert(P0, -P0.w, P0.a), vert(Q, -Q.w, Q.a), vert(Q, -(Q.w + px), 0)});
    push_quad(out, {vert(P0, -P0.w, P0.a), vert(P0, P0.w, P0.a), vert(Q, Q.w, Q.a), vert(Q, -Q.w, Q.a)});
    push_quad(out, {vert(P0, P0.w, P0.a), vert(P0, P0.w + px, 0), vert(Q, Q.w + px, 0), vert(Q, Q.w, Q.a)});
  }
}

}  // namespace

// Keeps the live points of each trail, splits them into strokes at pauses and adds a head dot at
// the last live point. The animating flag is reset here and set again only if some trail still has
// a live point.
void build_laser_trails(OverlayGeometry& g, const core::LaserTrails& trails, double now, float zoom) {
  std::vector<OverlayInstance> heads;
  g.animating = false;
  for (const auto& [id, trail] : trails.trails) {
    std::vector<TrailPoint> live;
    for (const auto& p : trail.points) {
      if (now - p.t < core::kLaserTrailLifetimeMs) live.push_back({p.x, p.y, p.t});
    }
    if (live.empty()) continue;
    g.animating = true;
    // The last point is taken as the newest, so points must be stored oldest first.
    const float head_fade = fade(now - live.back().t);
    if (head_fade > 0.01f) {
      heads.push_back(circle({live.back().x, live.back().y}, {trail.color[0], trail.color[1], trail.color[2], head_fade},
                             {0, 0, 0, 0}, 0.0f, 2.5f));
    }
    std::vector<TrailPoint> stroke;
    auto finish = [&] {
      // Thinning comes first, with 3 px turned into world units, so the smoothing works on spaced
      // points; subdividing last keeps the ten passes off the eightfold point count.
      std::vector<TrailPoint> s = thin(stroke, 3.0f / std::max(zoom, 0.0001f));
      smooth(s);
      s = subdivide(s);
      ribbon(g.laser, s, trail.color, now, zoom);
      stroke.clear();
    };
    for (const auto& p : live) {
      // A pause of over 200 ms starts a new stroke, so no ribbon bridges it and each stroke tapers
      // on its own.
      if (!stroke.empty() && p.t - stroke.back().t > 200.0) finish();
      stroke.push_back(p);
    }
    // The last stroke has no pause after it to trigger this.
    finish();
  }
  // Heads go in after every trail is done, behind whatever list B already holds.
  g.b.insert(g.b.end(), heads.begin(), heads.end());
}

core::Rect overlay_world_bounds(std::span<const OverlayInstance> instances, const core::Camera& camera) {
  const float px = 1.0f / std::max(camera.zoom, 0.0001f);
  // Starting empty, not from a zero rectangle, keeps the world origin from being pulled into the
  // union.
  std::optional<core::Rect> out;
  auto add = [&](P a, P b, float pad) {
    const core::Rect r{std::min(a[0], b[0]) - pad, std::min(a[1], b[1]) - pad, std::max(a[0], b[0]) + pad,
                       std::max(a[1], b[1]) + pad};
    out = out ? core::rect_union(*out, r) : r;
  };
  for (const OverlayInstance& it : instances) {
    // Shape codes are whole numbers stored as floats, so the tests fall halfway between them. The
    // pad is half the stroke plus one pixel: width 4 at zoom 2 gives 1.5 world units.
    if (it.shape < 0.5f) {
      add(it.p0, it.p1, (it.stroke_width * 0.5f + 1.0f) * px);
    } else if (it.shape < 1.5f) {
      // The pad grows with the radius alone: 6 px reaches 7.8 px from the centre.
      add(it.p0, it.p0, 1.3f * it.radius * px);
    } else if (it.shape < 2.5f) {
      // Screen lines are brought back to world units so they can join the same union.
      const auto [ax, ay] = renderer::screen_to_world(camera, it.p0[0], it.p0[1]);
      const auto [bx, by] = renderer::screen_to_world(camera, it.p1[0], it.p1[1]);
      add({ax, ay}, {bx, by}, (it.stroke_width * 0.5f + 1.0f) * px);
    } else {
      add(it.p0, it.p1, 0.0f);
    }
  }
  return out.value_or(core::Rect{});
}

core::Rect overlay_icon_world_bounds(std::span<const OverlayInstance> icons, const core::Camera& camera) {
  std::optional<core::Rect> out;
  for (const OverlayInstance& it : icons) {
    // The one-pixel rim is added while still in screen pixels, so it needs no scaling by zoom.
    const auto [ax, ay] = renderer::screen_to_world(camera, it.p0[0] - 1.0f, it.p0[1] - 1.0f);
    const auto [bx, by] = renderer::screen_to_world(camera, it.p1[0] + 1.0f, it.p1[1] + 1.0f);
    const core::Rect r{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    out = out ? core::rect_union(*out, r) : r;
  }
  return out.value_or(core::Rect{});
}

}  // namespace tarvel::plugin_overlay
