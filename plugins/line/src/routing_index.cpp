/*
 * Answers obstacle and neighbour queries for connector routing from lists gathered in one walk of
 * the world. The constructor fills parallel obstacle lists and a list of neighbour paths, with a
 * table by entity index leading back to an entity's entries. Excluded entities and targets are
 * applied at query time, so the lists serve every connector. Spatial queries use a grid built on
 * first need; refresh patches one entity in place or rebuilds the whole index. Grid and kept
 * routes are filled inside const methods without a lock, so one index serves one thread at a time.
 */
#include "tarvel/plugins/line/routing_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/router.hpp"

namespace tarvel::plugin_line {

namespace {

bool in_list(std::span<const ecs::Entity> list, ecs::Entity e) { return std::find(list.begin(), list.end(), e) != list.end(); }

constexpr float kIndexCell = 256.0f;
// Rectangles wider than this many cells a side are listed apart, and every query reads them.
constexpr std::int64_t kIndexCellSpan = 16;

// Floor, not truncation: -1 lands in cell -1 and 300 in cell 1. Truncating would fold the cells on
// both sides of zero into one.
std::int64_t index_cell_of(float v) { return static_cast<std::int64_t>(std::floor(v / kIndexCell)); }
// cx takes the upper 32 bits and cy the lower. Narrowing cy to 32 bits first strips its sign
// extension, so a negative cy leaves the cx half alone: (1, -1) gives 0x1FFFFFFFF.
std::int64_t index_cell_key(std::int64_t cx, std::int64_t cy) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint32_t>(cy));
}

// The cells a rectangle covers, or none when it is too wide (or not finite) to list cell by cell.
bool index_cell_range(const core::Rect& r, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1) {
  if (!(std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) && std::isfinite(r.max_y)))
    return false;
  // The bound keeps the quotient far inside the 64-bit range, where the cast in index_cell_of is
  // defined.
  if (!(std::fabs(r.min_x) < 1e12f && std::fabs(r.max_x) < 1e12f && std::fabs(r.min_y) < 1e12f &&
        std::fabs(r.max_y) < 1e12f))
    return false;
  x0 = index_cell_of(r.min_x);
  y0 = index_cell_of(r.min_y);
  x1 = index_cell_of(r.max_x);
  y1 = index_cell_of(r.max_y);
  // Compares the difference of cell numbers, so up to 16 cells a side pass: 0 to 4095 covers cells
  // 0 to 15 and is listed, 0 to 4096 reaches cell 16 and is not. The outputs may be written even
  // when the answer is false.
  return x1 - x0 < kIndexCellSpan && y1 - y0 < kIndexCellSpan;
}

// Inputs equal bit for bit: the router's answer is a function of its inputs' bits.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
// Comparing bits tells 0.0 from -0.0 and lets a NaN match itself, both the reverse of what ==
// does.
bool same_bits(LinePoint a, LinePoint b) { return same_bits(a.first, b.first) && same_bits(a.second, b.second); }
bool same_bits(const core::Rect& a, const core::Rect& b) {
  return same_bits(a.min_x, b.min_x) && same_bits(a.min_y, b.min_y) && same_bits(a.max_x, b.max_x) &&
         same_bits(a.max_y, b.max_y);
}
bool same_bits(const RouteObstacle& a, const RouteObstacle& b) {
  if (!same_bits(a.rect, b.rect) || a.outline.has_value() != b.outline.has_value()) return false;
  if (!a.outline) return true;
  // The four-iterator form also returns false when the two outlines differ in length.
  return std::equal(a.outline->begin(), a.outline->end(), b.outline->begin(), b.outline->end(),
                    [](LinePoint p, LinePoint q) { return same_bits(p, q); });
}

// Folds 64-bit words in one by one, so the order of the add calls counts. Equal inputs give equal
// hashes, but not the reverse: a match is only a hint that same_bits must confirm.
struct BitsHash {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint64_t v) { h = (h ^ v) * 1099511628211ull; }
  // The explicit widening picks the integer overload; a bare 32-bit value would be ambiguous
  // between the overloads.
  void add(float v) { add(std::uint64_t{std::bit_cast<std::uint32_t>(v)}); }
  void add(LinePoint p) {
    add(p.first);
    add(p.second);
  }
};

}  // namespace

// Remembers the router's answers and repeats one when the same inputs come again. The arguments
// are the whole key and the world is not consulted, so moving an entity cannot make a kept route
// stale; it only leads to different inputs.
std::optional<plugin_line_element::Route> RoutingIndex::route_orthogonal_once(LinePoint start, LinePoint end, BindingSide start_side,
                                                         BindingSide end_side,
                                                         std::span<const RouteObstacle> obstacles) const {
  BitsHash hash;
  hash.add(start);
  hash.add(end);
  // The shift keeps the two ends apart: sides 1 and 2 give 258, sides 2 and 1 give 513.
  hash.add(std::uint64_t{start_side} << 8 | end_side);
  hash.add(std::uint64_t{obstacles.size()});
  for (const RouteObstacle& o : obstacles) {
    hash.add(LinePoint{o.rect.min_x, o.rect.min_y});
    hash.add(LinePoint{o.rect.max_x, o.rect.max_y});
    // The added one sets an empty outline (1) apart from no outline (0). Outline points are left
    // out of the hash and compared only by same_bits.
    hash.add(std::uint64_t{o.outline ? o.outline->size() + 1 : 0});
  }
  // The hash comes first as the cheap rejection; the full comparison after it keeps a collision
  // from returning another input's route. Obstacles are compared in order, so the same set in
  // another order is routed anew.
  for (const KeptRoute& k : kept_routes_) {
    if (k.hash != hash.h || k.start_side != start_side || k.end_side != end_side || !same_bits(k.start, start) ||
        !same_bits(k.end, end) || k.obstacles.size() != obstacles.size())
      continue;
    const auto& a = k.obstacles;
    if (std::equal(a.begin(), a.end(), obstacles.begin(), obstacles.end(),
                   [](const RouteObstacle& p, const RouteObstacle& q) { return same_bits(p, q); }))
      return k.route;
  }
  auto route = plugin_line_element::route_orthogonal(start.first, start.second, end.first, end.second, start_side,
                                                     end_side, obstacles);
  // The obstacles are copied because the span's storage belongs to the caller and may be gone by
  // the next call.
  kept_routes_.push_back(
      {hash.h, start, end, start_side, end_side, std::vector<RouteObstacle>(obstacles.begin(), obstacles.end()), route});
  return route;
}

// obstacle_entries_, obstacles_ and rects_ share one numbering, so every push must go to all
// three. Neighbour entities and paths are paired the same way.
RoutingIndex::RoutingIndex(const core::World& world, const core::ToolState* preview)
    : preview_(preview), lists_as_without_preview_(!preview || preview->preview_transforms.empty()) {
  world.view<core::BoundingBox>().each([&](ecs::Entity e, const core::BoundingBox& box) {
    const ObstacleKind kind = obstacle_kind(world, e);
    if (kind == ObstacleKind::none) return;
    // Tested before the rectangle is computed, so a child obstacle clears the flag even when it
    // yields no rectangle.
    if (preview && world.has<core::Parent>(e)) lists_as_without_preview_ = false;
    const auto r = obstacle_world_rect(world, e, box, preview);
    if (!r) return;
    // Taken before the push below, so the size is the index this entry is about to get.
    if (kind == ObstacleKind::group) groups_.push_back(obstacle_entries_.size());
    // Places store the index plus one, which leaves zero to mean "not listed".
    place_of(e).obstacle = static_cast<std::uint32_t>(obstacle_entries_.size() + 1);
    obstacle_entries_.push_back({e, kind});
    obstacles_.push_back({std::nullopt, *r});
    rects_.push_back(*r);
  });
  const auto add = [&](ecs::Entity e, std::optional<NeighbourConnectorPath> path) {
    if (!path) return;
    // An entity may own two paths, one per geometry. The first path found takes slot 0, and a
    // geometry without a path takes no slot.
    Place& place = place_of(e);
    (place.neighbours[0] == 0 ? place.neighbours[0] : place.neighbours[1]) = static_cast<std::uint32_t>(neighbours_.size() + 1);
    neighbour_entities_.push_back(e);
    neighbours_.push_back(std::move(*path));
  };
  world.view<LineGeometry>().each(
      [&](ecs::Entity e, const LineGeometry& g) { add(e, neighbour_line_path(world, e, g, preview)); });
  world.view<PolylineGeometry>().each(
      [&](ecs::Entity e, const PolylineGeometry& p) { add(e, neighbour_polyline_path(world, e, p, preview)); });
}

// Grows the table on demand, so a returned reference holds only until the next call. The index is
// widened before the one is added, so the largest index cannot wrap to zero.
RoutingIndex::Place& RoutingIndex::place_of(ecs::Entity e) {
  if (places_.size() <= e.index()) places_.resize(std::size_t{e.index()} + 1);
  return places_[e.index()];
}

std::optional<std::size_t> RoutingIndex::obstacle_at(ecs::Entity e) const {
  if (places_.size() <= e.index() || places_[e.index()].obstacle == 0) return std::nullopt;
  const std::size_t at = places_[e.index()].obstacle - 1;
  // The table is keyed by index alone, so the stored entity is compared too: a different entity
  // with the same index gets no entry.
  if (obstacle_entries_[at].entity != e) return std::nullopt;
  return at;
}

// Returns how many elements of out were written; the rest stay uninitialised and must not be read.
std::size_t RoutingIndex::neighbours_at(ecs::Entity e, std::size_t (&out)[2]) const {
  if (places_.size() <= e.index()) return 0;
  std::size_t n = 0;
  for (const std::uint32_t slot : places_[e.index()].neighbours) {
    if (slot != 0 && neighbour_entities_[slot - 1] == e) out[n++] = slot - 1;
  }
  return n;
}

bool RoutingIndex::keeps(const core::World& world, const Entry& entry, std::span<const ecs::Entity> excluded,
                         std::span<const ecs::Entity> targets) const {
  if (in_list(excluded, entry.entity)) return false;
  // Only listed kinds reach this point, so what is not "always" is a group, and a group's answer
  // depends on this query's targets and its present members.
  return entry.kind == ObstacleKind::always || is_group_obstacle(world, entry.entity, targets);
}

// True when the query would keep every entry, so callers can hand out the prebuilt list whole. An
// excluded entity that is no obstacle does not matter, and beyond exclusion only groups can drop
// out, so only they are asked.
bool RoutingIndex::filters_nothing(const core::World& world, std::span<const ecs::Entity> excluded,
                                   std::span<const ecs::Entity> targets) const {
  for (const ecs::Entity e : excluded) {
    if (obstacle_at(e)) return false;
  }
  return std::all_of(groups_.begin(), groups_.end(), [&](std::size_t i) {
    return keeps(world, obstacle_entries_[i], excluded, targets);
  });
}

std::vector<RouteObstacle> RoutingIndex::routing_obstacles(const core::World& world,
                                                           std::span<const ecs::Entity> excluded,
                                                           std::span<const ecs::Entity> targets) const {
  if (filters_nothing(world, excluded, targets)) return obstacles_;
  // Walks in entry order, so the filtered list keeps the relative order of the full one.
  std::vector<RouteObstacle> out;
  out.reserve(obstacles_.size());
  for (std::size_t i = 0; i < obstacles_.size(); ++i) {
    if (keeps(world, obstacle_entries_[i], excluded, targets)) out.push_back(obstacles_[i]);
  }
  return out;
}

std::vector<core::Rect> RoutingIndex::obstacle_rects(const core::World& world, std::span<const ecs::Entity> excluded,
                                                     std::span<const ecs::Entity> targets) const {
  if (filters_nothing(world, excluded, targets)) return rects_;
  std::vector<core::Rect> out;
  out.reserve(rects_.size());
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    if (keeps(world, obstacle_entries_[i], excluded, targets)) out.push_back(rects_[i]);
  }
  return out;
}

// Built once and kept until refresh resets it. The dense form stores all cells' entries back to
// back in slots, with offsets marking where each cell starts; the sparse form keeps one list per
// occupied cell.
const RoutingIndex::Cells& RoutingIndex::cells() const {
  if (cells_) return *cells_;
  Cells& c = cells_.emplace();
  c.first_x.assign(rects_.size(), 0);
  c.first_y.assign(rects_.size(), 0);
  // The box of every listed rectangle's cells: one slot per cell when the rectangles fill a fair
  // share of it, else (a board with far outliers) a map of the occupied cells.
  std::int64_t bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;
  std::size_t listed = 0;
  for (const core::Rect& r : rects_) {
    std::int64_t x0, y0, x1, y1;
    if (!index_cell_range(r, x0, y0, x1, y1)) continue;
    if (listed++ == 0) {
      bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
    } else {
      bx0 = std::min(bx0, x0), by0 = std::min(by0, y0), bx1 = std::max(bx1, x1), by1 = std::max(by1, y1);
    }
  }
  const std::int64_t nx = bx1 - bx0 + 1, ny = by1 - by0 + 1;
  // The limit on each side is tested before the product, which keeps nx * ny small enough not to
  // overflow. With 1000 listed rectangles the budget is 16000 cells, so 160 by 100 is dense and
  // 160 by 101 goes to the map.
  c.dense = listed > 0 && nx <= 4096 && ny <= 4096 &&
            nx * ny <= std::max<std::int64_t>(4096, 16 * static_cast<std::int64_t>(listed));
  if (c.dense) {
    c.x0 = bx0, c.y0 = by0, c.nx = nx, c.ny = ny;
    c.offsets.assign(static_cast<std::size_t>(nx * ny) + 1, 0);
  }
  // Two rounds for the slots: count per cell, then place in ascending entry order.
  for (const int round : {0, 1}) {
    if (round == 1 && c.dense) {
      // Counts were stored one slot late, so the running sum turns them into starts. Cells holding
      // 2, 0 and 1 entries give 0, 2, 0, 1 and then 0, 2, 2, 3: the middle cell is empty and the
      // last one owns slot 2.
      for (std::size_t k = 1; k < c.offsets.size(); ++k) c.offsets[k] += c.offsets[k - 1];
      c.slots.resize(c.offsets.back());
    }
    // A copy serves as the write cursors, since in() still needs the offsets unchanged.
    std::vector<std::uint32_t> placed = round == 1 && c.dense ? c.offsets : std::vector<std::uint32_t>{};
    for (std::uint32_t i = 0; i < rects_.size(); ++i) {
      std::int64_t x0, y0, x1, y1;
      if (!index_cell_range(rects_[i], x0, y0, x1, y1)) {
        // Wide entries and map entries are added in the first round only; the second would list
        // them twice.
        if (round == 0) c.wide.push_back(i);
        continue;
      }
      // The lowest cell of each rectangle is kept so that any_obstacle_near can tell which shared
      // cell should report it.
      c.first_x[i] = x0;
      c.first_y[i] = y0;
      for (std::int64_t cx = x0; cx <= x1; ++cx) {
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
          if (!c.dense) {
            if (round == 0) c.entries[index_cell_key(cx, cy)].push_back(i);
            continue;
          }
          const auto slot = static_cast<std::size_t>((cy - c.y0) * c.nx + (cx - c.x0));
          if (round == 0) {
            ++c.offsets[slot + 1];
          } else {
            c.slots[placed[slot]++] = i;
          }
        }
      }
    }
  }
  return c;
}

std::span<const std::uint32_t> RoutingIndex::Cells::in(std::int64_t cx, std::int64_t cy) const {
  if (!dense) {
    // Uses find, so a lookup never adds an empty cell. The returned span points into the grid and
    // ends with it.
    const auto it = entries.find(index_cell_key(cx, cy));
    return it == entries.end() ? std::span<const std::uint32_t>{} : std::span<const std::uint32_t>(it->second);
  }
  if (cx < x0 || cy < y0 || cx >= x0 + nx || cy >= y0 + ny) return {};
  const auto slot = static_cast<std::size_t>((cy - y0) * nx + (cx - x0));
  return std::span<const std::uint32_t>(slots).subspan(offsets[slot], offsets[slot + 1] - offsets[slot]);
}

// Hands candidate indices to visit until it returns true, and reports whether it did. Sharing a
// cell does not mean meeting the query, so visit must test the rectangle itself, and the order is
// not ascending. A query too wide for the grid visits every rectangle.
template <class Visit>
bool RoutingIndex::any_obstacle_near(const core::Rect& r, Visit visit) const {
  std::int64_t x0, y0, x1, y1;
  if (!index_cell_range(r, x0, y0, x1, y1)) {
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      if (visit(i)) return true;
    }
    return false;
  }
  const Cells& c = cells();
  for (const std::uint32_t i : c.wide) {
    if (visit(std::size_t{i})) return true;
  }
  // A value's cell grows with the value (the division by a power of two and the floor are both
  // monotone), so a rectangle meeting the query, edges included, shares one of the query's own
  // cells. Each is visited once, in the first of those cells that holds it.
  for (std::int64_t cx = x0; cx <= x1; ++cx) {
    for (std::int64_t cy = y0; cy <= y1; ++cy) {
      for (const std::uint32_t i : c.in(cx, cy)) {
        // For a rectangle in columns 2 to 4 and a query over columns 3 to 5, columns 3 and 4 both
        // hold it; max(2, 3) = 3 lets only column 3 report it. Rows work alike.
        if (cx != std::max(c.first_x[i], x0) || cy != std::max(c.first_y[i], y0)) continue;
        if (visit(std::size_t{i})) return true;
      }
    }
  }
  return false;
}

std::vector<std::size_t> RoutingIndex::obstacles_near(const core::Rect& r) const {
  std::vector<std::size_t> out;
  (void)any_obstacle_near(r, [&](std::size_t i) {
    out.push_back(i);
    return false;
  });
  // The grid yields entries cell by cell; sorting restores list order. These are still candidates,
  // and excluded entities are among them.
  std::sort(out.begin(), out.end());
  return out;
}

bool RoutingIndex::path_hits_obstacle(const core::World& world, std::span<const LinePoint> path,
                                      std::span<const ecs::Entity> excluded,
                                      std::span<const ecs::Entity> targets) const {
  const auto bounds = path_bounds(path);
  if (!bounds) return false;
  // Index obstacles carry no outline: only those meeting the path's box can be hit.
  return any_obstacle_near(*bounds, [&](std::size_t i) {
    // The box test goes first because keeps may search a group's members.
    if (!rect_intersects(rects_[i], *bounds) || !keeps(world, obstacle_entries_[i], excluded, targets)) return false;
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
      if (plugin_line_element::segment_hits_obstacle(path[k], path[k + 1], obstacles_[i])) return true;
    }
    return false;
  });
}

// Returns views into neighbours_ that skip the excluded entities, without copying a path. With
// five paths and cuts at 1 and 2 the runs are [0, 1) and [3, 5). A later refresh may rebuild the
// list, so the runs must not be held across one.
std::vector<std::span<const NeighbourConnectorPath>> RoutingIndex::neighbour_runs(
    std::span<const ecs::Entity> excluded) const {
  std::vector<std::size_t> cuts;
  for (const ecs::Entity e : excluded) {
    std::size_t at[2];
    const std::size_t n = neighbours_at(e, at);
    cuts.insert(cuts.end(), at, at + n);
  }
  // from only moves forward, so the cuts must ascend; the order of excluded says nothing about
  // list order.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::span<const NeighbourConnectorPath>> runs;
  const std::span<const NeighbourConnectorPath> all(neighbours_);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    if (cut > from) runs.push_back(all.subspan(from, cut - from));
    from = cut + 1;
  }
  if (from < all.size()) runs.push_back(all.subspan(from));
  return runs;
}

// To be called after e has changed. Short of a rebuild only e's own entries are renewed, so other
// entities that moved with it need their own calls. Patching in place is allowed only while e
// keeps the same set of entries, because all other indices then stay valid.
void RoutingIndex::refresh(const core::World& world, ecs::Entity e) {
  if (preview_ && world.has<core::Parent>(e) && obstacle_kind(world, e) != ObstacleKind::none) {
    lists_as_without_preview_ = false;
  }
  if (const auto at = obstacle_at(e)) {
    const auto* box = world.get<core::BoundingBox>(e);
    const auto r = box ? obstacle_world_rect(world, e, *box, preview_) : std::nullopt;
    // A changed kind needs a rebuild, since groups_ lists entries by kind.
    if (r && obstacle_kind(world, e) == obstacle_entries_[*at].kind) {
      // The comparison must come before the overwrite. An unmoved rectangle keeps the grid.
      if (rects_[*at] != *r) cells_.reset();
      obstacles_[*at].rect = *r;
      rects_[*at] = *r;
    } else {
      *this = RoutingIndex(world, preview_);
      return;
    }
  } else if (obstacle_kind(world, e) != ObstacleKind::none && world.has<core::BoundingBox>(e)) {
    *this = RoutingIndex(world, preview_);
    return;
  }
  // An entity with both geometries has the line's entry first, as the walks list them.
  std::vector<std::optional<NeighbourConnectorPath>> fresh;
  if (const auto* g = world.get<LineGeometry>(e)) fresh.push_back(neighbour_line_path(world, e, *g, preview_));
  if (const auto* p = world.get<PolylineGeometry>(e)) fresh.push_back(neighbour_polyline_path(world, e, *p, preview_));
  std::size_t at[2];
  const std::size_t listed = neighbours_at(e, at);
  if (listed == 0) {
    // Not listed (no transform, say) and still not a neighbour: nothing moves.
    if (std::any_of(fresh.begin(), fresh.end(), [](const auto& f) { return f.has_value(); })) *this = RoutingIndex(world, preview_);
    return;
  }
  // A geometry that yields no path has no slot, so unequal counts or a missing path mean fresh[k]
  // and at[k] no longer match one to one.
  if (fresh.size() != listed || std::any_of(fresh.begin(), fresh.end(), [](const auto& f) { return !f; })) {
    *this = RoutingIndex(world, preview_);
    return;
  }
  for (std::size_t k = 0; k < fresh.size(); ++k) neighbours_[at[k]] = std::move(*fresh[k]);
}

}  // namespace tarvel::plugin_line
