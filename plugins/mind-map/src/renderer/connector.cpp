/*
 * Works out the path that joins a child node to its parent and writes it to the connector entity.
 * mindmap_obstacles gathers the boxes of the visible nodes for a pass; mindmap_connector_geometry
 * then picks anchors on both nodes, tries the direct curve or elbow, and looks for a way around
 * the boxes only if that is blocked. A memo lets it return the last result while the inputs and
 * the boxes that matter are unchanged; its quickest check needs each pass to be built from the one
 * before. apply_mindmap_connector_geometry stores the outcome and leaves an equal one alone.
 */
#include "tarvel/plugins/mind-map/renderer/connector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/router.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_line_element::LineGeometry;
using plugin_line_element::PointHandles;
using plugin_line_element::PolylineGeometry;

// Handle length as a share of the corner's radius. At a right-angled turn this makes the cubic
// Bézier follow a quarter circle very closely.
constexpr float kArcHandle = 0.5522848f;
// Both lists run from large to small because round_clear takes the first radius that fits, which
// is then the roundest one.
constexpr std::array<float, 6> kAlternativeRadii{88, 64, 48, 32, 16, 8};
constexpr std::array<float, 7> kDirectRadii{160, 120, 88, 64, 48, 32, 16};

LinePoint add(LinePoint a, LinePoint b) { return {a.first + b.first, a.second + b.second}; }
LinePoint sub(LinePoint a, LinePoint b) { return {a.first - b.first, a.second - b.second}; }
LinePoint mul(LinePoint a, float k) { return {a.first * k, a.second * k}; }
float length(LinePoint a) { return std::hypot(a.first, a.second); }

// Edges count as inside, so a point exactly on a box's border is a hit.
bool in_obstacle(LinePoint p, std::span<const RouteObstacle> obstacles) {
  return std::ranges::any_of(obstacles, [&](const RouteObstacle& o) {
    return o.rect.min_x <= p.first && p.first <= o.rect.max_x && o.rect.min_y <= p.second && p.second <= o.rect.max_y;
  });
}

struct Placed {
  float x = 0.0f, y = 0.0f, sx = 1.0f, sy = 1.0f;
};

// With a preview, the transform comes from the running tool rather than from the world alone, so
// connectors follow a drag. An entity without a transform sits at the origin at scale 1.
Placed placed(const core::World& world, const core::ToolState* preview, core::Entity e) {
  const std::optional<core::Transform> t =
      preview ? core::effective_world_transform(*preview, world, e) : core::world_transform(world, e);
  if (!t) return {};
  return Placed{t->x, t->y, t->scale_x, t->scale_y};
}

// Hidden nodes are left out, so routes may pass through them. The box is the node's bounding box
// if it has one, else its width and height centred on its position; both are then scaled and moved
// into world space.
template <class F>
void each_obstacle(const core::World& world, const core::ToolState* preview, F&& take) {
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& n) {
    if (world.has<MindMapHidden>(e)) return;
    core::Rect local{-n.width / 2.0f, -n.height / 2.0f, n.width / 2.0f, n.height / 2.0f};
    if (const auto* b = world.get<core::BoundingBox>(e)) local = {b->min_x, b->min_y, b->max_x, b->max_y};
    const Placed p = placed(world, preview, e);
    take(e, RouteObstacle{std::nullopt, core::bounds_scale_translate(local, p.x, p.y, p.sx, p.sy)});
  });
}

// Scans the whole world, for callers that have no prepared list. Parent and child are left out,
// since the connector touches both by design.
std::vector<RouteObstacle> node_obstacles(const core::World& world, const core::ToolState* preview,
                                          core::Entity parent, core::Entity child) {
  std::vector<RouteObstacle> out;
  each_obstacle(world, preview, [&](core::Entity e, RouteObstacle o) {
    if (e != parent && e != child) out.push_back(std::move(o));
  });
  return out;
}

std::vector<RouteObstacle> all_but(const MindMapObstacles& all, core::Entity parent, core::Entity child) {
  std::vector<RouteObstacle> out;
  out.reserve(all.rects.size());
  for (std::size_t i = 0; i < all.rects.size(); ++i) {
    if (all.entities[i] != parent && all.entities[i] != child) out.push_back(all.rects[i]);
  }
  return out;
}

// The obstacles meeting `area`, in the full list's order.
std::vector<RouteObstacle> near_but(const MindMapObstacles& all, const core::Rect& area, core::Entity parent,
                                    core::Entity child) {
  thread_local std::vector<core::Entity> found;
  core::spatial_query_rect_into(all.index, {area.min_x, area.min_y}, {area.max_x, area.max_y}, found);
  std::vector<std::size_t> at;
  at.reserve(found.size());
  for (const core::Entity slot : found) {  // the index names each box by its place in the list
    const std::size_t i = slot.index();
    if (i < all.entities.size() && all.entities[i] != parent && all.entities[i] != child) at.push_back(i);
  }
  // The query's order is not relied on. Sorting by place restores the list's order, which the
  // memo's element-by-element comparison of near boxes needs.
  std::ranges::sort(at);
  std::vector<RouteObstacle> out;
  out.reserve(at.size());
  for (const std::size_t i : at) out.push_back(all.rects[i]);
  return out;
}

// Counts rectangles, not nodes. Each moved node adds its old and its new box, so 64 moved nodes
// fill the list and the 65th gives it up.
constexpr std::size_t kMostMovedBoxes = 128;

// Whether any box meets `area` as the index sees it (edges count); a NaN meets everything.
bool any_meets(std::span<const core::Rect> boxes, const core::Rect& area) {
  return std::ranges::any_of(boxes, [&](const core::Rect& b) {
    const float lx = std::min(b.min_x, b.max_x), hx = std::max(b.min_x, b.max_x);
    const float ly = std::min(b.min_y, b.max_y), hy = std::max(b.min_y, b.max_y);
    return !(hx < area.min_x || area.max_x < lx || hy < area.min_y || area.max_y < ly);
  });
}

// Needs at least one point, as the first one seeds the box.
core::Rect points_box(std::initializer_list<LinePoint> points, float grow) {
  core::Rect r{points.begin()->first, points.begin()->second, points.begin()->first, points.begin()->second};
  for (const LinePoint& p : points) {
    r.min_x = std::min(r.min_x, p.first), r.max_x = std::max(r.max_x, p.first);
    r.min_y = std::min(r.min_y, p.second), r.max_y = std::max(r.max_y, p.second);
  }
  return {r.min_x - grow, r.min_y - grow, r.max_x + grow, r.max_y + grow};
}

// Returns 49 points, both ends included, so that a curve can be tested as a polyline of 48 short
// pieces.
std::vector<LinePoint> cubic_samples(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  std::vector<LinePoint> out;
  out.reserve(49);
  for (int k = 0; k <= 48; ++k) out.push_back(plugin_line_element::cubic_bezier_point(k / 48.0f, p0, c1, c2, p1));
  return out;
}

// The first radius whose rounding keeps clear of every obstacle, else `last` untested.
RoundedPath round_clear(std::span<const LinePoint> route, std::span<const float> radii, float last,
                        std::span<const RouteObstacle> obstacles) {
  for (const float r : radii) {
    RoundedPath path = round_route_corners(route, r);
    if (!path_hits_obstacles(path, obstacles)) return path;
  }
  return round_route_corners(route, last);
}

// Starts inside out, with minima at infinity and maxima at minus infinity, so the first point
// added sets all four edges. Without any point, grown() would return that inverted box.
struct Bounds {
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  void add(LinePoint p) {
    min_x = std::min(min_x, p.first);
    min_y = std::min(min_y, p.second);
    max_x = std::max(max_x, p.first);
    max_y = std::max(max_y, p.second);
  }
  core::BoundingBox grown() const { return {min_x - 8.0f, min_y - 8.0f, max_x + 8.0f, max_y + 8.0f}; }
};

MindMapConnectorGeometry line_result(LinePoint s, LinePoint c1, LinePoint c2, LinePoint e,
                                     const plugin_line_element::LineColor& color) {
  LineGeometry line;
  line.start_x = s.first;
  line.start_y = s.second;
  line.end_x = e.first;
  line.end_y = e.second;
  line.ctrl1 = c1;
  line.ctrl2 = c2;
  line.color = color;
  line.thickness = kConnectorThickness;
  // A cubic Bézier stays within the hull of its ends and control points, so a box around these
  // four holds the whole curve without sampling it.
  Bounds b;
  for (const LinePoint& p : {s, c1, c2, e}) b.add(p);
  return MindMapConnectorGeometry{line, b.grown()};
}

// Handles are offsets from their point, so each is added to the point before it enters the bounds.
// Whether handles are given also picks the kind of path: with them the joints are rounded, without
// them the path is orthogonal. The bounds are gathered first because points and handles are moved
// away afterwards.
MindMapConnectorGeometry polyline_result(std::vector<LinePoint> points, std::optional<plugin_line_element::HandleList> handles,
                                         const plugin_line_element::LineColor& color) {
  PolylineGeometry path;
  Bounds b;
  for (std::size_t i = 0; i < points.size(); ++i) {
    b.add(points[i]);
    if (handles && i < handles->size()) {
      if ((*handles)[i].in) b.add(add(points[i], *(*handles)[i].in));
      if ((*handles)[i].out) b.add(add(points[i], *(*handles)[i].out));
    }
  }
  path.joint_rounded = handles.has_value();
  path.orthogonal = !handles.has_value();
  path.points = std::move(points);
  path.handles = std::move(handles);
  path.color = color;
  path.thickness = kConnectorThickness;
  path.round_caps = true;
  return MindMapConnectorGeometry{std::move(path), b.grown()};
}

MindMapConnectorGeometry rounded_result(RoundedPath path, const plugin_line_element::LineColor& color) {
  return polyline_result(std::move(path.points), std::move(path.handles), color);
}

}  // namespace

// Takes one snapshot of all visible boxes, for use by every connector of a pass. Given the
// previous snapshot, it also records what moved since, so that connectors away from the movement
// can keep their result.
MindMapObstacles mindmap_obstacles(const core::World& world, const core::ToolState* preview,
                                   const MindMapObstacles* before) {
  MindMapObstacles out;
  out.index = core::spatial_index_new();
  std::vector<std::pair<core::Entity, core::Rect>> items;
  each_obstacle(world, preview, [&](core::Entity e, RouteObstacle o) {
    // The index holds made-up entities whose index is the place in `rects`, not real ones;
    // near_but turns them back into places. `entities` and `rects` must therefore stay parallel.
    items.emplace_back(core::Entity(static_cast<std::uint32_t>(out.rects.size()), 1), o.rect);
    out.entities.push_back(e);
    out.rects.push_back(std::move(o));
  });
  core::spatial_rebuild(out.index, items);
  if (before != nullptr) {
    out.pass = before->pass + 1;
    // Boxes are compared place by place, which only makes sense if the same nodes stand in the
    // same order. One node added, hidden or removed ends the comparison for this pass.
    out.follows_before = before->entities == out.entities;
    for (std::size_t i = 0; out.follows_before && i < out.rects.size(); ++i) {
      const core::Rect& was = before->rects[i].rect;
      const core::Rect& is = out.rects[i].rect;
      if (was == is) continue;
      // Past a few moved boxes, testing each connector against them all costs more than the index.
      if (out.moved.size() >= kMostMovedBoxes) {
        out.follows_before = false;
        out.moved.clear();
        break;
      }
      // Both places matter: a box that left the path can free it, and one that arrived can block
      // it.
      out.moved.push_back(was);
      out.moved.push_back(is);
    }
  }
  return out;
}

std::optional<MindMapConnectorGeometry> mindmap_connector_geometry(const core::World& world,
                                                                   const core::ToolState* preview, core::Entity child,
                                                                   const MindMapObstacles* all, MindMapConnectorMemo* memo) {
  // A root has no parent to connect to, so it gets no geometry.
  const auto* n = world.get<MindMapNode>(child);
  if (n == nullptr || !n->parent) return std::nullopt;
  const core::Entity parent = *n->parent;
  const MindMapDirection side = n->side == kNoSide ? kSideRight : n->side;
  const auto* p = world.get<MindMapNode>(parent);
  const auto* r = world.get<MindMapNode>(n->root);
  // If the root is not found, the connector is drawn as a horizontal, curved one of a map with
  // auto layout.
  const bool horizontal = r == nullptr || r->orientation != MindMapOrientation::vertical;
  const bool curved = r == nullptr || r->connector_style != MindMapConnectorStyle::elbow;
  const bool manual = r != nullptr && !r->auto_layout;

  const Placed pp = placed(world, preview, parent);
  const Placed np = placed(world, preview, child);
  float G = pp.x, H = pp.y, I = np.x, J = np.y;
  // A parent that is no mind-map node counts as a point of zero size. Scales enter by their
  // absolute value, so a mirrored node keeps a positive size.
  const float wp = p ? p->width * std::abs(pp.sx) : 0.0f, hp = p ? p->height * std::abs(pp.sy) : 0.0f;
  const float wn = n->width * std::abs(np.sx), hn = n->height * std::abs(np.sy);
  const float cx = I, cy = J;  // the child's own centre, for its edge anchors

  bool along_x = horizontal;
  const float dx = I - G, dy = J - H;
  // In a manual map the nodes' real positions may overrule the map's orientation, but only if one
  // distance is clearly the larger. With dx = 100 and dy = 70, 100 exceeds 87.5 and the path runs
  // along x; with dy = 90 the bar is 112.5 and the orientation stands.
  if (manual) {
    if (std::abs(dx) > 1.25f * std::abs(dy)) {
      along_x = true;
    } else if (std::abs(dy) > 1.25f * std::abs(dx)) {
      along_x = false;
    }
  }
  const float d = along_x ? dx : dy;
  // Direction from parent to child along the chosen axis. When the centres are within 1 unit of
  // each other the sign would be chance, so the node's stored side decides.
  const float L = std::abs(d) > 1.0f ? (d < 0.0f ? -1.0f : 1.0f) : static_cast<float>(mindmap_side_sign(side));
  if (manual) {
    // Ends this close across the axis are aligned, so the connector is straight.
    float& pc = along_x ? H : G;
    float& nc = along_x ? J : I;
    const float nh = along_x ? hn : wn, ph = along_x ? hp : wp;
    if (std::abs(pc - nc) <= 12.0f) {
      if (nc - nh / 2.0f <= pc && pc <= nc + nh / 2.0f) {
        nc = pc;
      } else if (pc - ph / 2.0f <= nc && nc <= pc + ph / 2.0f) {
        pc = nc;
      }
    }
  }
  LinePoint S, E, C1, C2;
  std::uint8_t start_dir, end_dir;
  // Anchors sit on the facing edges, and both control points lie halfway between them, so the
  // curve leaves and arrives along the axis. A parent at x = 0, 100 wide, and a child at 300, 80
  // wide, give S at 50, E at 260 and controls at 155. Sides are numbered 0 for +y, 1 for +x, 2 for
  // -y and 3 for -x; the end side is the child's edge that faces the parent.
  if (along_x) {
    S = {G + L * wp / 2.0f, H};
    E = {I - L * wn / 2.0f, J};
    const float M = (S.first + E.first) / 2.0f;
    C1 = {M, S.second};
    C2 = {M, E.second};
    start_dir = L > 0.0f ? 1 : 3;
    end_dir = L > 0.0f ? 3 : 1;
  } else {
    S = {G, H + L * hp / 2.0f};
    E = {I, J - L * hn / 2.0f};
    const float M = (S.second + E.second) / 2.0f;
    C1 = {S.first, M};
    C2 = {E.first, M};
    start_dir = L > 0.0f ? 0 : 2;
    end_dir = L > 0.0f ? 2 : 0;
  }
  // Only a box meeting the direct path or the end's step can be hit by them; the routes
  // around a hit see every node.
  const core::Rect area =
      points_box({S, C1, C2, E, add(E, mul(plugin_line_element::side_outward(end_dir), kEndClearance))}, 1.0f);
  // Unchanged inputs and the same boxes near the path give the same connector; a path that saw
  // every node, the same boxes everywhere.
  if (all == nullptr) memo = nullptr;
  // Positions and scales after any preview, plus the scaled sizes. What else shapes the path,
  // apart from the obstacles, is held in the flags; the colour is compared separately.
  const std::array<float, 12> inputs{pp.x, pp.y, pp.sx, pp.sy, np.x, np.y, np.sx, np.sy, wp, hp, wn, hn};
  const std::uint32_t flags = side | (horizontal ? 0x100u : 0u) | (curved ? 0x200u : 0u) | (manual ? 0x400u : 0u);
  const bool same_inputs = memo != nullptr && memo->result && memo->inputs == inputs && memo->flags == flags &&
                           memo->color == n->branch_color;
  // Must be read before the memo's pass is overwritten on the next line. `moved` covers a single
  // step between passes, so a memo that missed a pass can't rely on it.
  const bool checked_just_before = memo != nullptr && memo->pass + 1 == all->pass;
  if (memo != nullptr) memo->pass = all->pass;
  // Checked against the pass just before, with the same nodes: only a box that moved in or out of
  // the area can change what the index finds near the path, and none that moved a route around
  // every node.
  if (same_inputs && checked_just_before && all->follows_before && memo->ends == std::pair{parent, child} &&
      (memo->saw_every ? all->moved.empty() : !any_meets(all->moved, area))) {
    return memo->result;
  }
  // Starts with the few boxes near the direct path when a prepared list exists, else with every
  // node.
  std::vector<RouteObstacle> obstacles = all ? near_but(*all, area, parent, child) : node_obstacles(world, preview, parent, child);
  bool every = all == nullptr;
  // Called before a search for a detour, which may lead far outside `area` and must not run into
  // boxes that the near list left out.
  const auto see_every = [&] {
    if (!every) obstacles = all_but(*all, parent, child);
    every = true;
  };
  if (memo != nullptr) {
    memo->ends = std::pair{parent, child};
    // Second chance for reuse, when the pass history does not settle it: identical near boxes in
    // the same order lead to the same result. It does not hold for a path that was routed around
    // all nodes, as a distant box may have changed. The ends are stored first so that the next
    // pass can use the quicker check.
    if (same_inputs && !memo->saw_every && std::ranges::equal(memo->near, obstacles, {}, {}, &RouteObstacle::rect)) {
      return memo->result;
    }
    ++memo->worked_out;
    memo->inputs = inputs;
    memo->flags = flags;
    memo->color = n->branch_color;
    memo->near.clear();
    // Stored before see_every can replace the list, so the memo keeps the near boxes even for a
    // path that ends up seeing every node.
    for (const RouteObstacle& o : obstacles) memo->near.push_back(o.rect);
  }
  // A lambda called on the spot: its many returns all lead to the single place below that fills
  // the memo.
  MindMapConnectorGeometry result = [&]() -> MindMapConnectorGeometry {
    const Rgb rgb = parse_hex_color(n->branch_color);
    const plugin_line_element::LineColor color{rgb[0], rgb[1], rgb[2], 1.0f};

    // Something covers the child's anchor or the space just outside it, so no path can end there
    // cleanly. The child's other three sides are tried and the route with the lowest score wins;
    // on a tie the side tried first stays. If none works, the code goes on to the direct path
    // below.
    if (point_or_step_hits_obstacle(E, end_dir, obstacles)) {
      see_every();
      std::optional<std::vector<LinePoint>> best;
      float best_score = 0.0f;
      for (const std::uint8_t c : {std::uint8_t{3}, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{2}}) {
        if (c == end_dir) continue;
        const LinePoint anchor = c == 1   ? LinePoint{cx + wn / 2.0f, cy}
                                 : c == 3 ? LinePoint{cx - wn / 2.0f, cy}
                                 : c == 0 ? LinePoint{cx, cy + hn / 2.0f}
                                          : LinePoint{cx, cy - hn / 2.0f};
        if (point_or_step_hits_obstacle(anchor, c, obstacles)) continue;
        auto route = route_mindmap_elbow(S, anchor, start_dir, c, obstacles);
        if (!route) continue;
        const float score = mindmap_route_score(*route, S, anchor);
        if (!best || score < best_score) {
          best = std::move(route);
          best_score = score;
        }
      }
      if (best) {
        if (curved) return rounded_result(round_clear(*best, kAlternativeRadii, 4.0f, obstacles), color);
        return polyline_result(simplify_mindmap_route(*best), std::nullopt, color);
      }
    }
    if (curved) {
      // The near boxes suffice for this test, since the curve can't leave `area`. If no route is
      // found, the direct curve is drawn even though it crosses a box.
      if (!obstacles.empty() && polyline_hits_obstacles(cubic_samples(S, C1, C2, E), obstacles)) {
        see_every();
        if (auto route = route_mindmap_elbow(S, E, start_dir, end_dir, obstacles)) {
          return rounded_result(round_clear(*route, kDirectRadii, 8.0f, obstacles), color);
        }
      }
      return line_result(S, C1, C2, E, color);
    }
    const std::array<LinePoint, 4> z{S, C1, C2, E};
    // For aligned ends the four points fall on one line and shrink to a straight segment. As with
    // the curve, the direct elbow is kept if no route around the boxes is found.
    std::vector<LinePoint> path = simplify_mindmap_route(z);
    if (!obstacles.empty() && polyline_hits_obstacles(path, obstacles)) {
      see_every();
      if (auto route = route_mindmap_elbow(S, E, start_dir, end_dir, obstacles)) path = std::move(*route);
    }
    return polyline_result(simplify_mindmap_route(path), std::nullopt, color);
  }();
  // saw_every decides which reuse check counts in the next pass: any moved box at all, or just
  // those meeting the area.
  if (memo != nullptr) {
    memo->result = result;
    memo->saw_every = every;
  }
  return result;
}

// A connector carries either a line or a polyline, so the other kind is removed when the path
// changes its kind. An insert is made only when the stored geometry differs, which spares needless
// writes for connectors that did not move.
void apply_mindmap_connector_geometry(core::World& world, core::Entity connector, const MindMapConnectorGeometry& g) {
  if (const auto* line = std::get_if<LineGeometry>(&g.path)) {
    const auto* now = world.get<LineGeometry>(connector);
    const auto near = [](LinePoint a, LinePoint b) {
      const float ddx = a.first - b.first, ddy = a.second - b.second;
      // The distance is squared, so 0.0001 means ends at most 0.01 apart count as equal. Control
      // points and colour must match exactly.
      return ddx * ddx + ddy * ddy <= 0.0001f;
    };
    const bool same = now != nullptr && near(now->start(), line->start()) && near(now->end(), line->end()) &&
                      now->ctrl1 == line->ctrl1 && now->ctrl2 == line->ctrl2 && now->color == line->color;
    if (world.has<PolylineGeometry>(connector)) world.remove<PolylineGeometry>(connector);
    if (!same) (void)world.insert(connector, *line);
    return;
  }
  const auto& path = std::get<PolylineGeometry>(g.path);
  const auto* now = world.get<PolylineGeometry>(connector);
  // Worked out before the remove and insert below, while `now` still points at the stored path.
  const bool same = now != nullptr && now->points == path.points && now->color == path.color &&
                    now->joint_rounded == path.joint_rounded;
  if (world.has<LineGeometry>(connector)) world.remove<LineGeometry>(connector);
  if (!same) (void)world.insert(connector, path);
}

// Routes in both directions, because the router may find a different path, or none, from the other
// end. The backward one is reversed so that the result always runs from a to b. The lower score
// wins and a tie goes to forward; if one is missing the other is used, and if both are, the result
// is empty.
std::optional<std::vector<LinePoint>> route_mindmap_elbow(LinePoint a, LinePoint b, std::uint8_t start_side,
                                                          std::uint8_t end_side,
                                                          std::span<const RouteObstacle> obstacles) {
  auto forward = plugin_line_element::connector_router(a.first, a.second, b.first, b.second, start_side, end_side,
                                                       obstacles, 24.0f, 1.0f);
  auto backward = plugin_line_element::connector_router(b.first, b.second, a.first, a.second, end_side, start_side,
                                                        obstacles, 24.0f, 1.0f);
  if (backward) std::ranges::reverse(*backward);
  if (forward && backward) {
    return mindmap_route_score(*forward, a, b) <= mindmap_route_score(*backward, a, b) ? std::move(forward)
                                                                                      : std::move(backward);
  }
  return forward ? std::move(forward) : std::move(backward);
}

// Length plus 1.5 times the farthest distance of a point from the line through a and b; lower is
// better. From (0,0) to (100,0) by way of (0,40) and (100,40), the length is 180 and the deviation
// 40, which gives 240.
float mindmap_route_score(std::span<const LinePoint> points, LinePoint a, LinePoint b) {
  float total = 0.0f;
  for (std::size_t i = 1; i < points.size(); ++i) total += length(sub(points[i], points[i - 1]));
  const LinePoint ab = sub(b, a);
  // The floor of 1 avoids a division by zero when both ends coincide.
  const float denom = std::max(length(ab), 1.0f);
  float deviation = 0.0f;
  for (const LinePoint& p : points) {
    const LinePoint ap = sub(p, a);
    deviation = std::max(deviation, std::abs(ap.first * ab.second - ap.second * ab.first) / denom);
  }
  return total + 1.5f * deviation;
}

// Replaces each corner by two points, one on either side of it, joined by an arc. For a corner at
// (100,0) between (0,0) and (100,50) with radius 64, the cut is min(64, 40, 20) = 20, giving
// points (80,0) and (100,20). Points and handles stay the same length throughout, and the route's
// two ends are kept as they are.
RoundedPath round_route_corners(std::span<const LinePoint> points, float radius) {
  RoundedPath out;
  if (points.size() <= 2) {
    out.points.assign(points.begin(), points.end());
    out.handles.assign(points.size(), PointHandles{});
    return out;
  }
  const auto push = [&](LinePoint p, PointHandles h) {
    out.points.push_back(p);
    out.handles.push_back(h);
  };
  push(points.front(), {});
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const LinePoint u = points[i - 1], v = points[i], w = points[i + 1];
    const float lin = length(sub(v, u)), lout = length(sub(w, v));
    // A neighbour this close gives no usable direction, so the corner is left out of the result.
    if (lin < 1.0f || lout < 1.0f) continue;
    const LinePoint din = mul(sub(v, u), 1.0f / lin), dout = mul(sub(w, v), 1.0f / lout);
    // The dot product of unit directions is near 1 for a straight run and near -1 for a turn back.
    // Neither has a corner to round, and the point is dropped.
    if (std::abs(din.first * dout.first + din.second * dout.second) > 0.99f) continue;
    // Taking at most 0.4 of each segment leaves room for the cuts of two corners that share one.
    // The floor of 1 takes over once a segment is shorter than 2.5.
    const float k = std::max(std::min({radius, 0.4f * lin, 0.4f * lout}), 1.0f);
    push(sub(v, mul(din, k)), PointHandles{std::nullopt, mul(din, k * kArcHandle)});
    push(add(v, mul(dout, k)), PointHandles{mul(dout, -k * kArcHandle), std::nullopt});
  }
  push(points.back(), {});
  return out;
}

// Tests the curves as drawn, not the corner points. A missing handle puts the control point on the
// end itself, so a piece without handles is sampled as a straight line.
bool path_hits_obstacles(const RoundedPath& path, std::span<const RouteObstacle> obstacles) {
  for (std::size_t i = 1; i < path.points.size(); ++i) {
    const LinePoint p0 = path.points[i - 1], p1 = path.points[i];
    const auto& out = i - 1 < path.handles.size() ? path.handles[i - 1].out : std::nullopt;
    const auto& in = i < path.handles.size() ? path.handles[i].in : std::nullopt;
    const LinePoint c1 = out ? add(p0, *out) : p0;
    const LinePoint c2 = in ? add(p1, *in) : p1;
    if (polyline_hits_obstacles(cubic_samples(p0, c1, c2, p1), obstacles)) return true;
  }
  return false;
}

namespace {

// Far above a probe's rounding error, far below a node.
float segment_slack(LinePoint a, LinePoint b) {
  // Grows with the largest coordinate, as float rounding does: a largest value of 999 gives a
  // slack of 0.01.
  return 1e-5f * (1.0f + std::max({std::abs(a.first), std::abs(a.second), std::abs(b.first), std::abs(b.second)}));
}

// Whether a probe of segment i (from points[i - 1] to points[i]) lies in r. Boxes that miss the
// segment's own box, widened by the slack, are passed over untested.
bool segment_hits(std::span<const LinePoint> points, std::size_t i, const core::Rect& r) {
  const LinePoint a = points[i - 1], b = points[i];
  const float slack = segment_slack(a, b);
  if (r.max_x < std::min(a.first, b.first) - slack || r.min_x > std::max(a.first, b.first) + slack ||
      r.max_y < std::min(a.second, b.second) - slack || r.min_y > std::max(a.second, b.second) + slack) {
    return false;
  }
  const LinePoint ab = sub(b, a);
  // Probes lie at most 4 units apart, both ends included: a length of 10 gives 3 steps and 4
  // probes.
  const float steps = std::ceil(length(ab) / 4.0f);
  // A NaN or huge length still ends: the step count is bounded.
  const int n = steps >= 1.0f && steps < 1e6f ? static_cast<int>(steps) : 1;
  for (int k = 0; k <= n; ++k) {
    const LinePoint p = add(a, mul(ab, static_cast<float>(k) / static_cast<float>(n)));
    if (r.min_x <= p.first && p.first <= r.max_x && r.min_y <= p.second && p.second <= r.max_y) return true;
  }
  return false;
}

}  // namespace

// Gives the same answer as testing every segment against every box. Where the points run one way
// along x, it finds the segments worth testing by binary search, so long sampled curves stay
// cheap.
bool polyline_hits_obstacles(std::span<const LinePoint> points, std::span<const RouteObstacle> obstacles) {
  if (points.size() < 2 || obstacles.empty()) return false;
  bool rising = true, falling = true;
  float slack = 0.0f;
  for (std::size_t i = 1; i < points.size(); ++i) {
    rising = rising && points[i].first >= points[i - 1].first;
    falling = falling && points[i].first <= points[i - 1].first;
    // The largest slack of all segments widens the columns, so the run can't leave out a segment
    // that segment_hits would still have probed.
    slack = std::max(slack, segment_slack(points[i - 1], points[i]));
  }
  const std::size_t n = points.size();
  // Along x in one direction, the segments that reach a box's columns are one run of them.
  const auto first_where = [&](auto&& pred) {  // the first index in [1, n) from which pred holds
    std::size_t lo = 1, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (pred(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  // A NaN in x fails both comparisons and an infinite coordinate makes the slack infinite; either
  // way each segment is tested in turn.
  const bool ordered = (rising || falling) && std::isfinite(slack);
  for (const RouteObstacle& o : obstacles) {
    std::size_t from = 1, to = n;
    if (ordered) {
      const float lo = o.rect.min_x - slack, hi = o.rect.max_x + slack;
      // The run begins with the first segment whose end reaches the box and stops before the first
      // whose start is past it. For x = 0, 10, 20, 30, 40 and a box from 22 to 28, `from` is 3 and
      // `to` is 4, so only the segment from 20 to 30 is probed.
      if (rising) {
        from = first_where([&](std::size_t i) { return points[i].first >= lo; });
        to = first_where([&](std::size_t i) { return points[i - 1].first > hi; });
      } else {
        from = first_where([&](std::size_t i) { return points[i].first <= hi; });
        to = first_where([&](std::size_t i) { return points[i - 1].first < lo; });
      }
    }
    for (std::size_t i = from; i < to; ++i) {
      if (segment_hits(points, i, o.rect)) return true;
    }
  }
  return false;
}

// The step lies kEndClearance outside the given side. Checking it as well as the anchor rejects an
// end that is free itself but has a box right in front of it.
bool point_or_step_hits_obstacle(LinePoint p, std::uint8_t side, std::span<const RouteObstacle> obstacles) {
  return in_obstacle(p, obstacles) ||
         in_obstacle(add(p, mul(plugin_line_element::side_outward(side), kEndClearance)), obstacles);
}

// Drops points less than 0.5 from the last one kept, and middle points of straight runs along an
// axis. (0,0), (50,0), (50,0), (100,0) becomes (0,0), (100,0). Slanted runs are left as they are.
std::vector<LinePoint> simplify_mindmap_route(std::span<const LinePoint> points) {
  std::vector<LinePoint> out;
  for (const LinePoint& p : points) {
    if (!out.empty()) {
      const LinePoint d = sub(p, out.back());
      if (d.first * d.first + d.second * d.second < 0.25f) continue;
    }
    // A loop, because removing one point can leave the two before it in line with the new one.
    while (out.size() >= 2) {
      const LinePoint a = out[out.size() - 2], b = out.back();
      const bool same_x = std::abs(a.first - b.first) < 0.5f && std::abs(b.first - p.first) < 0.5f;
      const bool same_y = std::abs(a.second - b.second) < 0.5f && std::abs(b.second - p.second) < 0.5f;
      if (!same_x && !same_y) break;
      out.pop_back();
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace tarvel::plugin_mind_map
