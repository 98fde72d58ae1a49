/*
 * Works out where one dragged element would land in a grid container and keeps the drop preview up
 * to date while the pointer moves. begin_layout_drag records the element's size, grab offset and
 * home container; update_layout_drag then finds the container under the pointer, computes a slot
 * and rewrites the overlays; clear_layout_drag removes state and overlays again. All three share
 * one LayoutDrag held in the tool state, and an update without that state does nothing. The
 * remaining functions edit layout-item JSON and answer questions about selections, drop targets
 * and despawned members.
 */
#include "tarvel/plugins/layout/drag.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/order.hpp"
#include "tarvel/plugins/layout/system.hpp"

namespace tarvel::plugin_layout {

namespace {

using ecs::Entity;
using nlohmann::json;

// A Rect has only minimum and maximum corners, so a rotated element is represented by the upright
// box around it.
core::Rect transformed_bounds(const core::BoundingBox& b, const core::Transform& t) {
  return core::transformed_rect_bounds(core::Rect{b.min_x, b.min_y, b.max_x, b.max_y}, t.x, t.y, t.scale_x,
                                       t.scale_y, t.rotation);
}

bool holds(const core::Rect& r, float x, float y) { return x >= r.min_x && x <= r.max_x && y >= r.min_y && y <= r.max_y; }
bool holds(const std::array<float, 4>& r, float x, float y) {
  return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
}
// Edges are inclusive, so rectangles that only touch count as overlapping.
bool overlaps(const core::Rect& a, const core::Rect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// NaN gives 0, values past the range the largest value.
std::uint64_t to_count(double v) {
  // Written as a negated test because NaN fails v > 0.0 as well and so lands here with the
  // negatives.
  if (!(v > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, so whatever passes this test fits the type and the
  // cast below is defined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// Dividing the maximum by a tests for overflow without causing it; a == 0 is excluded first to
// avoid dividing by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Overlays are picked by their position in the OverlayItem variant, so reordering its alternatives
// changes what gets removed here.
void drop_overlays(core::ToolState& state) {
  std::erase_if(state.overlays, [](const core::OverlayItem& o) { return o.index() >= 3 && o.index() <= 5; });
}

// Result of a slot search. index is the number of members, not counting the dragged one, that come
// before the drop position; each rectangle is meaningful only while its valid flag is set.
struct Slot {
  std::uint64_t index = 0;
  bool preview_valid = false;
  std::array<float, 4> preview{};
  bool hover_valid = false;
  std::array<float, 4> hover{};
};

// Finds the cell under the dragged element's centre in an evenly divided grid. With an inner area
// of 400 by 200, 10-unit gaps, no column count and n = 7, there are 8 slots, round(sqrt(2 * 8)) =
// 4 columns and 2 rows. Cells are then 92.5 wide, which makes the column pitch 102.5. A centre 250
// from the left falls in column 2; in row 1 that gives index 2 + 1 * 4 = 6.
Slot explicit_slot(const LayoutContainer& c, const core::Rect& bounds, const core::BoundingBox& b,
                   const core::Transform& t, std::size_t n, const LayoutDrag& d, float px, float py) {
  const float W = std::fabs(t.scale_x) * (b.max_x - b.min_x), H = std::fabs(t.scale_y) * (b.max_y - b.min_y);
  const float pl = std::max(c.padding_left, 0.0f), pr = std::max(c.padding_right, 0.0f);
  const float pt = std::max(c.padding_top, 0.0f), pb = std::max(c.padding_bottom, 0.0f);
  // The floor of 1 keeps the aspect ratio below finite when padding uses up the whole container.
  const float aw = std::max(W - pl - pr, 1.0f), ah = std::max(H - pt - pb, 1.0f);
  // One slot more than the members, so the dragged element has a place after the last of them.
  const std::uint64_t slots = n + 1;
  std::uint64_t cols = std::min(c.grid_columns, kMaxGridTracks);
  // Zero columns means the count is derived from the shape of the inner area. It is held between 1
  // and the slot count, because it is a divisor below and cols - 1 must not wrap.
  if (cols == 0) {
    cols = std::min<std::uint64_t>(slots, std::max<std::uint64_t>(
                                              to_count(std::round(std::sqrt(aw / ah * static_cast<float>(slots)))), 1));
  }
  // Division rounding up: 8 slots in 3 columns need 3 rows.
  const std::uint64_t rows = (slots + cols - 1) / cols;
  const float cw = (aw - static_cast<float>(cols - 1) * c.gap_x) / static_cast<float>(cols);
  const float ch = (ah - static_cast<float>(rows - 1) * c.gap_y) / static_cast<float>(rows);
  const float left = bounds.min_x + pl, top = bounds.min_y + pt;
  // grab_offset leads from the pointer to the element's centre, so the slot follows the element
  // and not the spot where it was grabbed.
  const float cx = px + d.grab_offset[0], cy = py + d.grab_offset[1];
  // to_count turns a negative quotient into 0, so a centre left of the grid selects the first
  // column, and the minimum keeps one to the right in the last.
  const std::uint64_t column = std::min(to_count(std::floor((cx - left) / (cw + c.gap_x))), cols - 1);
  const double row_f = std::floor((cy - top) / (ch + c.gap_y));
  const std::uint64_t row = row_f < 1.0 ? 0 : to_count(row_f);
  Slot s;
  // A very distant row could overflow the product, so the sum saturates and is then cut to n,
  // which means appending after the last member.
  s.index = std::min<std::uint64_t>(n, saturating_add(column, saturating_mul(row, cols)));
  const float x0 = left + static_cast<float>(column) * (cw + c.gap_x);
  const float y0 = top + static_cast<float>(row) * (ch + c.gap_y);
  s.preview_valid = s.hover_valid = true;
  // The preview shrinks to the cell but never grows beyond the dragged element's own size.
  s.preview = {x0, y0, x0 + std::min(cw, d.size[0]), y0 + std::min(ch, d.size[1])};
  s.hover = {x0, y0, x0 + cw + c.gap_x, y0 + ch + c.gap_y};
  return s;
}

// Members whose vertical extents overlap, together with the box around them.
struct Row {
  std::vector<SnapshotMember> members;
  float min_y = 0, max_y = 0, min_x = 0, max_x = 0;
  float centre() const { return (min_y + max_y) / 2.0f; }
};

// Derives the slot from where the members sit, for containers with neither a column nor a row
// count. Members are grouped into rows, the row closest to the pointer is chosen, and the place
// within it is decided by member centres. With two rows of three and the pointer between the first
// and second centres of the lower row, above = 3 and i = 1, giving index 4. members must not be
// empty, since rows[best] is read unconditionally; update_layout_drag handles the empty container
// itself.
Slot automatic_slot(const LayoutContainer& c, std::vector<SnapshotMember> members, const LayoutDrag& d, float px,
                    float py) {
  stable_member_sort(members, [](const SnapshotMember& a, const SnapshotMember& b) {
    return compare_reading_order(a.min_x, a.min_y, b.min_x, b.min_y);
  });
  std::vector<Row> rows;
  for (const SnapshotMember& m : members) {
    // The test uses the row's accumulated extent, so a tall member can draw later ones into its
    // row. Sorting by top edge first means that only the last row has to be checked.
    if (!rows.empty() && rows.back().max_y >= m.min_y && rows.back().min_y <= m.max_y) {
      Row& r = rows.back();
      r.members.push_back(m);
      r.min_y = std::min(r.min_y, m.min_y);
      r.max_y = std::max(r.max_y, m.max_y);
      r.min_x = std::min(r.min_x, m.min_x);
      r.max_x = std::max(r.max_x, m.max_x);
    } else {
      rows.push_back(Row{{m}, m.min_y, m.max_y, m.min_x, m.max_x});
    }
  }
  for (Row& r : rows) {
    // Reading order compares top edges before left edges, so members at slightly different heights
    // may be out of horizontal order until this second sort.
    stable_member_sort(r.members, [](const SnapshotMember& a, const SnapshotMember& b) { return a.min_x < b.min_x; });
  }
  std::size_t best = 0;
  float best_distance = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float distance = std::fabs(rows[i].centre() - py);
    // The strict comparison lets the upper row win when the pointer is equally far from two.
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  const Row& row = rows[best];
  std::size_t i = 0;
  while (i < row.members.size() && !((row.members[i].min_x + row.members[i].max_x) / 2.0f > px)) ++i;
  // Row-local positions become container-wide ones by adding the members of the rows above.
  std::size_t above = 0;
  for (std::size_t k = 0; k < best; ++k) above += rows[k].members.size();
  Slot s;
  s.index = std::min<std::uint64_t>(members.size(), above + i);
  s.preview_valid = s.hover_valid = true;
  const float gx = std::max(c.gap_x, 16.0f), gy = std::max(c.gap_y, 16.0f);
  // Inserting before a member puts the preview on that member's corner, limited to its size. Past
  // the end of the row there is nothing to cover, so the preview stands one gap after the last
  // member at full size.
  if (i < row.members.size()) {
    const SnapshotMember& m = row.members[i];
    s.preview = {m.min_x, m.min_y, m.min_x + std::min(d.size[0], m.max_x - m.min_x),
                 m.min_y + std::min(d.size[1], m.max_y - m.min_y)};
  } else {
    const SnapshotMember& last = row.members.back();
    const float x0 = last.max_x + c.gap_x;
    s.preview = {x0, last.min_y, x0 + d.size[0], last.min_y + d.size[1]};
  }
  // The vertical limits lie halfway to the neighbouring row centres. The first and last rows have
  // no neighbour on one side and extend by the gap, at least 16.
  const float top = best > 0 ? (rows[best - 1].centre() + row.centre()) / 2.0f : row.min_y - gy;
  const float bottom = best + 1 < rows.size() ? (row.centre() + rows[best + 1].centre()) / 2.0f : row.max_y + gy;
  const float extra = i >= row.members.size() ? std::max(d.size[0], 16.0f) : 0.0f;
  s.hover = {row.min_x - gx, top, row.max_x + gx + extra, bottom};
  return s;
}

}  // namespace

// Stickers and files are measured by their selection frame. When there is none, they fall through
// to the world bounds used for other elements.
std::optional<core::Rect> element_layout_bounds(const core::World& world, core::ElementBehaviors behaviors, Entity e) {
  if (const auto* type = world.get<core::EntityType>(e); type && (type->name == "sticker" || type->name == "file")) {
    if (auto frame = core::element_selection_frame(behaviors, world, e)) return frame->rect;
  }
  return core::element_world_bounds(behaviors, world, e);
}

// Lists a container's members with their current bounds, sorted by order and then by entity.
// Elements without bounds are left out, so positions in the result can differ from a plain count
// of LayoutItem entries. Passing nullopt excludes nobody, since no entity equals an empty
// optional.
std::vector<SnapshotMember> container_members(const core::World& world, core::ElementBehaviors behaviors,
                                              Entity container, std::optional<Entity> excluded) {
  std::vector<SnapshotMember> out;
  world.view<LayoutItem>().each([&](Entity e, const LayoutItem& item) {
    if (item.container != container || e == excluded || world.has<NonLayoutItem>(e)) return;
    if (auto r = element_layout_bounds(world, behaviors, e)) out.push_back({e, r->min_x, r->min_y, r->max_x, r->max_y, item.order});
  });
  stable_member_sort(out, [](const SnapshotMember& a, const SnapshotMember& b) {
    return compare_container_order({a.entity, a.order}, {b.entity, b.order});
  });
  return out;
}

// Picks the grid container with the smallest bounding area under the point, so a container nested
// in a larger one wins. The hit test uses the upright bounding box, so corners outside a rotated
// container still count as hits.
std::optional<Entity> layout_container_at(const core::World& world, float x, float y) {
  std::vector<std::pair<Entity, float>> candidates;
  world.view<LayoutContainer, core::BoundingBox, core::Transform>().each(
      [&](Entity e, const LayoutContainer& c, const core::BoundingBox& b, const core::Transform& t) {
        if (c.mode != LayoutMode::Grid) return;
        const core::Rect r = transformed_bounds(b, t);
        if (holds(r, x, y)) candidates.emplace_back(e, (r.max_x - r.min_x) * (r.max_y - r.min_y));
      });
  if (candidates.empty()) return std::nullopt;
  stable_member_sort(candidates, [](const auto& a, const auto& b) { return a.second < b.second; });
  return candidates.front().first;
}

void begin_layout_drag(core::ToolContext& ctx, std::span<const Entity> entities) {
  // Runs before any LayoutItem is read, and also for selections that then start no layout drag.
  repair_item_containers(ctx.world);
  if (entities.size() != 1) return;
  const Entity e = entities.front();
  if (ctx.world.has<LayoutContainer>(e) || ctx.world.has<NonLayoutItem>(e)) return;
  LayoutDrag d;
  d.dragged = e;
  const core::Vec2 pointer = ctx.input.world_position;
  if (auto r = element_layout_bounds(ctx.world, ctx.behaviors, e)) {
    d.size = {r->max_x - r->min_x, r->max_y - r->min_y};
    // With bounds from 100 to 200 and the pointer at 120, the offset is 30; moving the pointer to
    // 320 later puts the centre at 350.
    d.grab_offset = {(r->min_x + r->max_x) / 2.0f - pointer.x, (r->min_y + r->max_y) / 2.0f - pointer.y};
  }
  if (const auto* item = ctx.world.get<LayoutItem>(e)) {
    d.source = item->container;
    const auto all = container_members(ctx.world, ctx.behaviors, item->container, std::nullopt);
    const auto at = std::ranges::find_if(all, [&](const SnapshotMember& m) { return m.entity == e; });
    // An element without bounds is missing from the list, which leaves the iterator at the end and
    // the index equal to the member count.
    d.index = static_cast<std::uint64_t>(at - all.begin());
    std::vector<SnapshotMember> rest;
    for (const auto& m : all) {
      if (m.entity != e) rest.push_back(m);
    }
    // Seeds the cache with the source container minus the dragged element, so later updates
    // measure against the positions held at the start of the drag.
    d.snapshots.emplace_back(item->container, std::move(rest));
  }
  d.target = d.source;
  // Read before d is moved into the tool state, after which d must not be relied on.
  const bool has_source = d.source.has_value();
  set_layout_drag_state(ctx.state, std::move(d));
  ctx.state.changed = true;
  if (!has_source) return;
  const auto bounds = core::element_world_bounds(ctx.behaviors, ctx.world, e);
  if (!bounds) return;
  ctx.state.flag_entity(e);
  const auto* own_z = ctx.world.get<core::ZIndex>(e);
  const std::int32_t z = own_z ? own_z->z : 0;
  // Also flags non-selectable entities that lie above the dragged element and touch its bounds.
  // Entities without a ZIndex are skipped, while a dragged element without one counts as 0.
  ctx.world.view<core::NonSelectable, core::BoundingBox, core::Transform>().each(
      [&](Entity other, const core::NonSelectable&, const core::BoundingBox& b, const core::Transform& t) {
        const auto* oz = ctx.world.get<core::ZIndex>(other);
        if (oz == nullptr || oz->z <= z) return;
        if (overlaps(transformed_bounds(b, t), *bounds)) ctx.state.flag_entity(other);
      });
}

void update_layout_drag(core::ToolContext& ctx) {
  const LayoutDrag* current = layout_drag_state(ctx.state);
  if (current == nullptr) return;
  // Works on a copy so that the stored drag stays available for the comparison at the end.
  LayoutDrag d = *current;
  const float px = ctx.input.world_position.x, py = ctx.input.world_position.y;
  const std::optional<Entity> target = layout_container_at(ctx.world, px, py);
  if (!target && !d.target && d.hover_valid && holds(d.hover, px, py)) return;

  Slot slot;
  std::optional<core::Rect> target_bounds;
  if (target) {
    // Each container is measured once per drag, when the pointer first reaches it. Slots therefore
    // do not shift under the pointer if members move meanwhile.
    auto it = std::ranges::find_if(d.snapshots, [&](const auto& s) { return s.first == *target; });
    if (it == d.snapshots.end()) {
      d.snapshots.emplace_back(*target, container_members(ctx.world, ctx.behaviors, *target, d.dragged));
      it = d.snapshots.end() - 1;
    }
    const std::vector<SnapshotMember>& members = it->second;
    // The target came from a view over LayoutContainer, so c is not null here.
    const auto* c = ctx.world.get<LayoutContainer>(*target);
    const auto* b = ctx.world.get<core::BoundingBox>(*target);
    const auto* t = ctx.world.get<core::Transform>(*target);
    target_bounds = core::element_world_bounds(ctx.behaviors, ctx.world, *target);
    // With no members to measure against, the slot is index 0 at the padded top-left corner, at
    // the dragged element's full size.
    if (members.empty()) {
      if (target_bounds) {
        const float x0 = target_bounds->min_x + std::max(c->padding_left, 0.0f);
        const float y0 = target_bounds->min_y + std::max(c->padding_top, 0.0f);
        slot.preview_valid = slot.hover_valid = true;
        slot.preview = slot.hover = {x0, y0, x0 + d.size[0], y0 + d.size[1]};
      }
    } else if (c->grid_columns != 0 || c->grid_rows != 0) {
      if (b != nullptr && t != nullptr) {
        slot = explicit_slot(*c, transformed_bounds(*b, *t), *b, *t, members.size(), d, px, py);
      }
    } else {
      slot = automatic_slot(*c, members, d, px, py);
    }
    d.index = slot.index;
    d.preview_valid = slot.preview_valid;
    d.preview = slot.preview;
    d.hover_valid = slot.hover_valid;
    d.hover = slot.hover;
  } else {
    // index is left at its last value, so without a target it says nothing about a drop position.
    d.preview_valid = false;
    d.hover_valid = false;
  }
  d.target = target;

  // Two invalid previews count as equal whatever their coordinates. The comparison must come
  // before the set call, because current points into the state that call writes.
  const bool same_preview =
      current->preview_valid == d.preview_valid && (!d.preview_valid || current->preview == d.preview);
  const bool unchanged = current->target == d.target && current->index == d.index && same_preview;
  set_layout_drag_state(ctx.state, d);
  // The refreshed hover area and snapshots are already stored; only rebuilding the overlays and
  // reporting a change are skipped.
  if (unchanged) return;
  drop_overlays(ctx.state);
  if (d.target && target_bounds) {
    ctx.state.overlays.emplace_back(
        core::DropFill{target_bounds->min_x, target_bounds->min_y, target_bounds->max_x, target_bounds->max_y});
  }
  if (d.preview_valid) ctx.state.overlays.emplace_back(core::DropRect{d.preview[0], d.preview[1], d.preview[2], d.preview[3]});
  ctx.state.changed = true;
}

void clear_layout_drag(core::ToolState& state) {
  // Flags are cleared only if a layout drag is present, so this check has to precede the removal
  // of its state.
  if (state.has_named(kLayoutDragState) && !state.flagged_entities.empty()) state.flagged_entities.clear();
  state.remove_named(kLayoutDragState);
  drop_overlays(state);
  state.changed = true;
}

// Updates a list of component JSON to match a drop. Without a container the layout-item entry is
// erased; otherwise existing entries get the new container and order, or one is appended. Lists
// that hold a layout component, and elements marked NonLayoutItem, are returned untouched.
void assign_layout_item(const core::World& world, std::optional<Entity> element, std::vector<json>& components,
                        std::optional<std::uint64_t> container, std::int32_t order) {
  auto is_type = [](const json& c, std::string_view type) {
    if (!c.is_object()) return false;
    const auto it = c.find("type");
    return it != c.end() && it->is_string() && it->get_ref<const std::string&>() == type;
  };
  if (std::ranges::any_of(components, [&](const json& c) { return is_type(c, kLayoutKey); })) return;
  if (element && world.alive(*element) && world.has<NonLayoutItem>(*element)) return;
  if (!container) {
    std::erase_if(components, [&](const json& c) { return is_type(c, kLayoutItemKey); });
    return;
  }
  bool found = false;
  for (json& c : components) {
    if (!is_type(c, kLayoutItemKey)) continue;
    found = true;
    c["container"] = *container;
    c["order"] = order;
    // Only missing sizes are filled in, so a width or height already chosen survives a move
    // between containers.
    if (!c.contains("width")) c["width"] = json{{"kind", "auto"}};
    if (!c.contains("height")) c["height"] = json{{"kind", "auto"}};
  }
  if (!found) {
    components.push_back(json{{"type", kLayoutItemKey},
                              {"container", *container},
                              {"order", order},
                              {"width", {{"kind", "auto"}}},
                              {"height", {{"kind", "auto"}}}});
  }
}

// The second value is the member count, which is the position for appending; it is capped so that
// the narrowing cast cannot wrap.
std::pair<std::optional<Entity>, std::uint32_t> layout_drop_target_at(core::ToolContext& ctx, float x, float y) {
  const auto container = layout_container_at(ctx.world, x, y);
  if (!container) return {std::nullopt, 0};
  const auto count = container_members(ctx.world, ctx.behaviors, *container, std::nullopt).size();
  return {container, static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()))};
}

// True when the element's own container is part of the selection. Only the direct container is
// looked at, not containers further out.
bool moves_with_selected_container(const core::World& world, std::span<const Entity> selected, Entity e) {
  const auto* item = world.get<LayoutItem>(e);
  if (item == nullptr) return false;
  return std::ranges::any_of(
      selected, [&](Entity s) { return s == item->container && world.has<LayoutContainer>(s); });
}

// Entities that are neither item nor container are ignored, even if their transform changed. For
// the rest, being listed in LayoutMoved or in one of the four change sets is enough.
bool selection_layout_changed(const core::World& world, std::span<const Entity> entities) {
  const auto& tracker = world.tracker();
  const std::array<core::ComponentTypeId, 4> types{ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<LayoutItem>(), ecs::component_id<LayoutContainer>()};
  const auto* moved = world.resources().get<LayoutMoved>();
  return std::ranges::any_of(entities, [&](Entity e) {
    if (!world.has<LayoutItem>(e) && !world.has<LayoutContainer>(e)) return false;
    if (moved != nullptr && std::ranges::find(moved->entities, e) != moved->entities.end()) return true;
    return std::ranges::any_of(types, [&](core::ComponentTypeId type) {
      const auto* set = tracker.tracker_set_for_type(type);
      return set != nullptr && set->contains(e);
    });
  });
}

bool selection_has_container(const core::World& world, std::span<const Entity> entities) {
  return std::ranges::any_of(entities, [&](Entity e) {
    const auto* type = world.get<core::EntityType>(e);
    // The type name is accepted too, so an entity typed as a layout counts even without the
    // component.
    return world.has<LayoutContainer>(e) || (type && type->name == kLayoutKey);
  });
}

bool layout_claims_selection(const core::World& world, std::span<const Entity> entities) {
  return std::ranges::any_of(entities,
                             [&](Entity e) { return world.has<LayoutItem>(e) || world.has<LayoutContainer>(e); });
}

// Reads LayoutItem from the entities themselves, so it has to run before they are despawned. The
// result lists each container once and is meant for relayout_despawn_containers afterwards.
std::vector<Entity> containers_of_despawned(const core::World& world, std::span<const Entity> entities) {
  std::vector<Entity> out;
  for (Entity e : entities) {
    const auto* item = world.get<LayoutItem>(e);
    if (item != nullptr && std::ranges::find(out, item->container) == out.end()) out.push_back(item->container);
  }
  return out;
}

void relayout_despawn_containers(core::World& world, std::span<const Entity> containers) {
  for (Entity c : containers) {
    // A container may have been despawned together with its members, so it is checked again before
    // being marked.
    if (world.alive(c) && world.has<LayoutContainer>(c)) world.tracker().mark_changed<LayoutContainer>(c);
  }
}

}  // namespace tarvel::plugin_layout
