/*
 * Arranges the members of grid containers inside the padding, moving and resizing them to match. A
 * run first decides from the change tracker, the drag and the move previews whether there is work.
 * It then copies the affected containers and their members into flat records, sorts the members
 * and places them container by container. Containers with fixed columns or rows go through the
 * grid engine; the others are wrapped into lines and shrunk to fit. Buffers and the set of warned
 * entities outlive a run, while the list of moved entities is emptied when the next run starts.
 */
#include "tarvel/plugins/layout/system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behaviors_resource.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/grid_engine/grid.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/drag_state.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/order.hpp"
#include "tarvel/plugins/layout/placement.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_layout {

namespace {

using core::BoundingBox;
using core::Transform;
using ecs::Entity;

constexpr std::string_view kLogTarget = "tarvel_plugin_layout::system";
constexpr float kBoxEpsilon = 0.0001f;

// A change to one of these types wakes the system. A component that starts to affect the
// arrangement has to be added here, or its edits go unnoticed until something else triggers a run.
const std::array<core::ComponentTypeId, 5>& watched_types() {
  static const std::array<core::ComponentTypeId, 5> types{
      ecs::component_id<LayoutContainer>(), ecs::component_id<LayoutItem>(), ecs::component_id<BoundingBox>(),
      ecs::component_id<Transform>(), ecs::component_id<LayoutSortMetadata>()};
  return types;
}

// Values are copied before a member is moved, so writes made while arranging cannot disturb the
// geometry of containers still to come. Position and scale come from the move preview when there
// is one.
struct ContainerSnapshot {
  LayoutContainer layout;
  Entity entity;
  BoundingBox bounds;
  float x = 0, y = 0, sx = 1, sy = 1;
};

// Three sizes are kept for a member: base is the unscaled bounding box, scaled is base times the
// absolute scale, and box is what gets arranged. The last two differ only when a selection frame
// is used; off is then the distance from the centre of the scaled box to the centre of the frame.
struct MemberRecord {
  LayoutItem item;
  Entity entity;
  bool placeholder = false;
  float box_w = 0, box_h = 0;
  float off_x = 0, off_y = 0;
  float scaled_w = 0, scaled_h = 0;
  float base_w = 0, base_h = 0;
  float sx = 1, sy = 1;
};

// NaN gives 0, values past the range the largest value.
std::uint64_t saturate_u64(double v) {
  if (!(v > 0.0)) return 0;
  // As a double this literal is 2^64, the first value that no longer fits; converting it or a
  // larger one would be undefined behaviour.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

bool finite_all(std::initializer_list<float> values) {
  return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
}

LayoutSystem::DragSignature signature_of(const core::ToolState* state) {
  // Most frames hold no named state at all: no lookup then.
  const LayoutDrag* drag = state && state->named_count() > 0 ? layout_drag_state(*state) : nullptr;
  if (drag == nullptr) return {};
  // Kind 1 is a drag over a target and kind 0 a drag over none, so entering or leaving a container
  // always shows up as a change of kind.
  if (drag->target) return {1, drag->target->to_bits(), drag->index};
  return {0, 0, drag->index};
}

bool drag_changed(const LayoutSystem::DragSignature& a, const LayoutSystem::DragSignature& b) {
  if (a.kind != b.kind) return true;
  // Two signatures of kind 2 count as equal without a look at their other fields.
  if (a.kind == 2) return false;
  if (a.kind == 1) return a.target != b.target || a.index != b.index;
  return a.index != b.index;
}

// Whether following the member's containers from `first` leads back to the member.
bool container_chain_loops(const core::World& world, Entity member, Entity first) {
  Entity at = first;
  // The bound ends the walk when the chain runs into a loop that does not contain the member. With
  // A in B and B in A, the walk for A starts at B, reaches A on the second step and returns true.
  for (int step = 0; step < 64; ++step) {
    if (at == member) return true;
    const auto* item = world.get<LayoutItem>(at);
    if (item == nullptr || item->container == at) return false;
    at = item->container;
  }
  return false;
}

MemberRecord member_record(const core::World& world, core::ElementBehaviors behaviors, Entity e, const LayoutItem& item,
                           const BoundingBox& b, const Transform& t, const core::EntityType* type) {
  MemberRecord m;
  m.item = item;
  m.entity = e;
  m.base_w = b.max_x - b.min_x;
  m.base_h = b.max_y - b.min_y;
  m.sx = t.scale_x;
  m.sy = t.scale_y;
  m.scaled_w = std::fabs(t.scale_x) * m.base_w;
  m.scaled_h = std::fabs(t.scale_y) * m.base_h;
  m.box_w = m.scaled_w;
  m.box_h = m.scaled_h;
  // These two types are arranged by their selection frame instead of the plain bounding box; if no
  // frame is returned, the scaled box set above stays.
  if (type && (type->name == "sticker" || type->name == "file") && !behaviors.empty()) {
    if (auto frame = core::element_selection_frame(behaviors, world, e)) {
      // Centre of the scaled box in world space, using the signed scale so that flipped elements
      // come out right: x 100, scale 2 and bounds 0 to 10 give 110. A frame centred at 115 then
      // has an offset of 5.
      const float bcx = t.x + t.scale_x * (b.min_x + b.max_x) / 2.0f;
      const float bcy = t.y + t.scale_y * (b.min_y + b.max_y) / 2.0f;
      m.box_w = frame->rect.max_x - frame->rect.min_x;
      m.box_h = frame->rect.max_y - frame->rect.min_y;
      m.off_x = (frame->rect.min_x + frame->rect.max_x) / 2.0f - bcx;
      m.off_y = (frame->rect.min_y + frame->rect.max_y) / 2.0f - bcy;
    }
  }
  return m;
}

struct Geometry {
  float W = 0, H = 0, aw = 0, ah = 0;
  float left = 0, top = 0, content_left = 0, content_top = 0;
  float pl = 0, pr = 0, pt = 0, pb = 0;
};

// Works out the container's outer and content rectangles, treating its position as the centre.
// With x 300, width 400 and padding 16, the left edge is 100, the content starts at 116 and 368 is
// available.
std::optional<Geometry> geometry_of(const ContainerSnapshot& c) {
  Geometry g;
  g.W = (c.bounds.max_x - c.bounds.min_x) * std::fabs(c.sx);
  g.H = (c.bounds.max_y - c.bounds.min_y) * std::fabs(c.sy);
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones.
  if (!(g.W > 0.0f) || !(g.H > 0.0f) || !finite_all({g.W, g.H, c.x, c.y})) return std::nullopt;
  g.pl = std::max(c.layout.padding_left, 0.0f);
  g.pr = std::max(c.layout.padding_right, 0.0f);
  g.pt = std::max(c.layout.padding_top, 0.0f);
  g.pb = std::max(c.layout.padding_bottom, 0.0f);
  // Padding larger than the container would give a negative size; at least 1 is kept so that later
  // divisions and limits work.
  g.aw = std::max(g.W - g.pl - g.pr, 1.0f);
  g.ah = std::max(g.H - g.pt - g.pb, 1.0f);
  g.left = c.x - g.W / 2.0f;
  g.top = c.y - g.H / 2.0f;
  g.content_left = g.left + g.pl;
  g.content_top = g.top + g.pt;
  return g;
}

// The switch has no default label, so a compiler can warn when an enumerator is added without a
// mapping. The return after it serves values outside the enumeration.
grid_engine::ContentAlign content_align(LayoutJustify j) {
  using A = grid_engine::ContentAlign;
  switch (j) {
    case LayoutJustify::Start: return A::Start;
    case LayoutJustify::Center: return A::Center;
    case LayoutJustify::End: return A::End;
    case LayoutJustify::SpaceBetween: return A::SpaceBetween;
    case LayoutJustify::SpaceAround: return A::SpaceAround;
    case LayoutJustify::SpaceEvenly: return A::SpaceEvenly;
  }
  return A::Start;
}

grid_engine::ContentAlign content_align(LayoutAlignContent j) {
  using A = grid_engine::ContentAlign;
  switch (j) {
    case LayoutAlignContent::Start: return A::Start;
    case LayoutAlignContent::Center: return A::Center;
    case LayoutAlignContent::End: return A::End;
    case LayoutAlignContent::SpaceBetween: return A::SpaceBetween;
    case LayoutAlignContent::SpaceAround: return A::SpaceAround;
    case LayoutAlignContent::Stretch: return A::Stretch;
  }
  return A::Start;
}

grid_engine::ItemAlign item_align(LayoutAlign a) {
  switch (a) {
    case LayoutAlign::Start: return grid_engine::ItemAlign::Start;
    case LayoutAlign::Center: return grid_engine::ItemAlign::Center;
    case LayoutAlign::End: return grid_engine::ItemAlign::End;
  }
  return grid_engine::ItemAlign::Start;
}

// Turns a member's length into a grid engine dimension that does not exceed the available space.
// With 368 available, 500 px becomes 368 and 0 px becomes 1, while 150 percent becomes the
// fraction 1. Auto uses the member's current box.
grid_engine::Dimension item_length_to_engine(const LayoutLength& l, float available, float box) {
  switch (l.kind) {
    // The argument order matters: a NaN value passes through std::max, and std::min then returns
    // its first argument, the available size.
    case LayoutLengthKind::Px: return grid_engine::Dimension::length(std::min(available, std::max(l.value, 1.0f)));
    case LayoutLengthKind::Percent: {
      const float f = l.value / 100.0f;
      // std::clamp would let a NaN through, so it is replaced by 0 beforehand.
      return grid_engine::Dimension::percent(std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f));
    }
    case LayoutLengthKind::Auto: break;
  }
  return grid_engine::Dimension::length(std::min(available, std::max(box, 1.0f)));
}

struct ArrangeBuffers {
  std::vector<grid_engine::GridItem> items;
  std::vector<WrapItem> wrap;
};

class Arranger {
 public:
  Arranger(core::World& world, core::ElementBehaviors behaviors, std::unordered_set<Entity>& warned,
           ArrangeBuffers& buffers)
      : world_(world), behaviors_(behaviors), warned_(warned), items_(buffers.items), wrap_(buffers.wrap) {}

  void warn_once(Entity e, const std::string& message) {
    // An entity is logged once while it stays in the set, whatever the message: a container warned
    // about its tracks is not warned again about its member count.
    if (warned_.insert(e).second) utils::log(utils::LogLevel::Warn, kLogTarget, message);
  }

  void give_box(const MemberRecord& m, float tw, float th, float cx, float cy) {
    const core::ElementBehavior* behavior =
        behaviors_.empty() ? nullptr : core::find_element_behavior(behaviors_, world_, m.entity);
    // Passes the unscaled size with the signed scale, from which the new scale is derived and the
    // flip kept. Only entities whose Transform was really written count as moved.
    if (place_layout_item_changed(world_, behavior, m.entity, m.base_w, m.base_h, m.sx, m.sy, tw, th, cx, cy)) {
      moved_.push_back(m.entity);
    }
  }

  // Meant to be called once, after the last container, since it hands over the list.
  std::vector<Entity> take_moved() { return std::move(moved_); }

  void explicit_grid(const ContainerSnapshot& c, const Geometry& g, const std::vector<MemberRecord>& members) {
    const std::size_t n = members.size();
    // Counting at least one member keeps the clamp range below valid and the row count above zero
    // for an empty container.
    const std::size_t m = std::max<std::size_t>(n, 1);
    std::uint32_t wanted_columns = c.layout.grid_columns, wanted_rows = c.layout.grid_rows;
    if (wanted_columns > kMaxGridTracks || wanted_rows > kMaxGridTracks) {
      warn_once(c.entity, "layout container " + c.entity.debug_string() + " asks for " +
                              std::to_string(wanted_columns) + " x " + std::to_string(wanted_rows) +
                              " grid tracks; using at most " + std::to_string(kMaxGridTracks) + " each");
      wanted_columns = std::min(wanted_columns, kMaxGridTracks);
      wanted_rows = std::min(wanted_rows, kMaxGridTracks);
    }
    std::uint64_t cols = wanted_columns;
    if (cols == 0) {
      // Picks columns so that cells come out roughly square: 6 members in 300 x 200 give sqrt(9),
      // so 3 columns, and the division rounded up below gives 2 rows. Seven members would give 3
      // rows.
      const double r = std::round(std::sqrt(static_cast<double>(m) * g.aw / std::max(g.ah, 1.0f)));
      cols = std::clamp<std::uint64_t>(saturate_u64(r), 1, m);
    }
    const std::uint64_t rows = wanted_rows != 0 ? wanted_rows : (m + cols - 1) / cols;
    // Size of one cell when the tracks share the space evenly: 300 wide, 3 columns and a gap of 10
    // give 280 / 3, about 93.3. It later caps the size that the engine returns.
    const float cw = (g.aw - static_cast<float>(std::max<std::uint64_t>(cols, 1) - 1) * c.layout.gap_x) /
                     static_cast<float>(cols);
    const float ch = (g.ah - static_cast<float>(std::max<std::uint64_t>(rows, 1) - 1) * c.layout.gap_y) /
                     static_cast<float>(rows);

    grid_engine::GridStyle style;
    // The style gets the outer size plus the padding, so the returned boxes count from the
    // container's outer corner; that is why g.left and g.top are added to them below.
    style.width = g.W;
    style.height = g.H;
    style.padding_left = g.pl;
    style.padding_right = g.pr;
    style.padding_top = g.pt;
    style.padding_bottom = g.pb;
    style.column_gap = std::max(c.layout.gap_x, 0.0f);
    style.row_gap = std::max(c.layout.gap_y, 0.0f);
    style.columns = static_cast<std::uint32_t>(cols);
    // The requested count is passed, not the derived one: 0 leaves the number of rows to the
    // engine.
    style.rows = wanted_rows;
    style.justify_content = content_align(c.layout.justify);
    style.align_items = item_align(c.layout.align);
    style.align_content = content_align(c.layout.align_content);
    items_.clear();
    for (const MemberRecord& r : members) {
      if (r.placeholder) {
        // The placeholder takes part in the layout so that the others make room for it, but it is
        // skipped when boxes are given out.
        items_.push_back({grid_engine::Dimension::length(std::min(g.aw, std::max(r.box_w, 1.0f))),
                          grid_engine::Dimension::length(std::min(g.ah, std::max(r.box_h, 1.0f)))});
      } else {
        items_.push_back({item_length_to_engine(r.item.width, g.aw, r.box_w),
                          item_length_to_engine(r.item.height, g.ah, r.box_h)});
      }
    }
    const std::vector<grid_engine::ItemBox> boxes = grid_engine::layout_grid(style, items_);
    for (std::size_t i = 0; i < n; ++i) {
      const MemberRecord& r = members[i];
      if (r.placeholder) continue;
      // Boxes are matched to members by index, so the items must be pushed in member order with
      // none left out.
      const float w = std::min(boxes[i].width, cw), h = std::min(boxes[i].height, ch);
      const float left =
          std::max(std::min(g.left + boxes[i].x, std::max(g.content_left + g.aw - w, g.content_left)), g.content_left);
      const float top =
          std::max(std::min(g.top + boxes[i].y, std::max(g.content_top + g.ah - h, g.content_top)), g.content_top);
      place_scaled(r, left, top, w, h);
    }
  }

  void automatic_grid(const Geometry& g, float gap_x_raw, float gap_y_raw, const std::vector<MemberRecord>& members) {
    const float gap_x = std::max(gap_x_raw, 0.0f), gap_y = std::max(gap_y_raw, 0.0f);
    wrap_.clear();
    // The index leads back from a wrapped item to its member record, as the lines hold copies of
    // the items.
    for (std::size_t i = 0; i < members.size(); ++i) wrap_.push_back({members[i].box_w, members[i].box_h, i});
    const WrapContext ctx{wrap_, gap_x, g.aw, gap_y};
    float scale = 1.0f;
    // Shrinks only when the full size is too tall; members are not enlarged to fill spare room.
    if (!wrap_fits_at_scale(ctx, g.ah, 1.0f)) {
      float lo = kBoxEpsilon, hi = 1.0f;
      // Bisects for the largest scale that fits. The range starts just under 1 wide and drops
      // below 0.0005 after 11 halvings, so the count of 24 is only a backstop.
      for (int halvings = 0; halvings < 24 && hi - lo >= 0.0005f; ++halvings) {
        const float mid = (lo + hi) / 2.0f;
        (wrap_fits_at_scale(ctx, g.ah, mid) ? lo : hi) = mid;
      }
      // The low end is taken because it was tested and fits, unless no tried scale did and it is
      // still the starting minimum. The high end is known to be too tall.
      scale = lo;
    }
    const WrapLines lines = wrap_items_into_lines(ctx, scale);
    float y = g.content_top;
    for (const auto& line : lines.lines) {
      float x = g.content_left, row_h = 0.0f;
      for (const WrapItem& item : line) {
        const MemberRecord& r = members[item.index];
        // Must use the same minimum of 1 and the same scale as the wrapping, or the positions
        // would not match the widths the lines were broken at.
        const float w = std::max(r.box_w, 1.0f) * scale, h = std::max(r.box_h, 1.0f) * scale;
        if (!r.placeholder) place_scaled(r, x, y, w, h);
        // The step is taken for a placeholder too, which leaves the visible gap at the drop
        // position. Gaps are not scaled.
        x += w + gap_x;
        if (!std::isnan(h)) row_h = std::max(row_h, h);
      }
      y += row_h + gap_y;
    }
  }

 private:
  // The member's box made w by h with its top-left at (left, top).
  void place_scaled(const MemberRecord& r, float left, float top, float w, float h) {
    const bool has_w = r.box_w > kBoxEpsilon, has_h = r.box_h > kBoxEpsilon;
    // Converts a size asked for the arranged box into one for the bounding box. For box 40, scaled
    // size 30, offset 5, left 100 and target width 20, the factor is 0.5, so the width becomes 15
    // and the centre 100 + 10 - 2.5 = 107.5. A side with almost no extent cannot be divided by; it
    // gets the target size as it is and ignores the offset.
    const float fx = has_w ? w / r.box_w : 0.0f, fy = has_h ? h / r.box_h : 0.0f;
    const float cx = left + w / 2.0f - (has_w ? r.off_x * fx : 0.0f);
    const float cy = top + h / 2.0f - (has_h ? r.off_y * fy : 0.0f);
    give_box(r, has_w ? r.scaled_w * fx : w, has_h ? r.scaled_h * fy : h, cx, cy);
  }

  core::World& world_;
  core::ElementBehaviors behaviors_;
  std::unordered_set<Entity>& warned_;
  std::vector<grid_engine::GridItem>& items_;
  std::vector<WrapItem>& wrap_;
  std::vector<Entity> moved_;
};

}  // namespace

// Kept between runs so that vectors are reused. There may be more member lists than containers in
// the current run; only the leading ones, matched by slot, are valid.
struct LayoutSystem::Scratch {
  std::vector<std::vector<MemberRecord>> members;
  ArrangeBuffers buffers;
};

// Points members at the entity that now carries their container's stable id, if that is a
// different one. A link is left alone unless the new entity is alive, settled and a container
// itself.
void repair_item_containers(core::World& world) {
  std::vector<std::pair<Entity, Entity>> moves;  // member, new container
  world.view<LayoutItem>().each([&](Entity e, const LayoutItem& item) {
    const auto id = world.entity_stable_id(item.container);
    if (!id) return;
    const auto now = world.resolve_entity(*id);
    if (!now || *now == item.container || !world.alive(*now) || !world.is_settled_stable_entity(*now) ||
        !world.has<LayoutContainer>(*now)) {
      return;
    }
    moves.emplace_back(e, *now);
  });
  // Applied after the view has finished, so components are not modified while being iterated.
  for (const auto& [e, container] : moves) {
    if (auto* item = world.get_mut<LayoutItem>(e)) {
      item->container = container;
      world.tracker().mark_changed<LayoutItem>(e);
    }
  }
}

void LayoutSystem::run_layout_system(core::World& world, const core::ToolState* state) {
  last_arranged_ = 0;
  // Happens before the early returns, so that readers do not see the moves of an earlier run again
  // after an idle frame.
  if (published_moves_) {
    if (auto* moved = world.resources().get<LayoutMoved>()) moved->entities.clear();
    published_moves_ = false;
  }
  const core::ChangeTracker& tracker = world.tracker();
  const auto& types = watched_types();
  // The link types are among the watched ones: an idle frame asks the tracker once.
  const bool changes =
      tracker.everything_changed || !tracker.despawned.empty() || tracker.any_changed_for_types(types);
  static const std::array<core::ComponentTypeId, 2> kLinkTypes{ecs::component_id<LayoutContainer>(),
                                                               ecs::component_id<LayoutItem>()};
  if (changes && (tracker.everything_changed || !tracker.despawned.empty() ||
                  tracker.any_changed_for_types(kLinkTypes))) {
    // Has to come before the changed entities are collected below: repaired members are marked as
    // changed, which brings in their new containers.
    repair_item_containers(world);
  }

  const DragSignature now = signature_of(state);
  const bool dragged = drag_changed(last_drag_, now);
  // Stored even when the run ends early, so the next comparison is against the latest state.
  last_drag_ = now;
  const bool moving = state != nullptr && !state->preview_transforms.empty();
  if (!dragged && !moving && !changes) return;

  std::vector<Entity> changed;
  tracker.changed_entities_for_types(types, changed);
  // Binary search requires `changed` to be sorted, so nothing may be appended to it after the
  // tracker has filled it.
  const auto in_changed = [&](Entity e) { return std::ranges::binary_search(changed, e); };
  const auto in_moving = [&](Entity e) { return state != nullptr && state->preview_transforms.contains(e); };
  // A drag change can affect the container left as well as the one entered, so the narrower
  // selection is skipped and all grid containers are taken.
  const bool take_all = dragged || tracker.everything_changed;

  std::unordered_set<Entity> dirty;
  if (!take_all) {
    for (Entity e : changed) {
      // A changed or moving member makes its container due, even if the container itself did not
      // change.
      if (const auto* item = world.get<LayoutItem>(e)) dirty.insert(item->container);
    }
    if (state != nullptr) {
      for (const auto& [e, t] : state->preview_transforms) {
        if (const auto* item = world.get<LayoutItem>(e)) dirty.insert(item->container);
      }
    }
  }

  std::vector<ContainerSnapshot> containers;
  std::unordered_map<Entity, std::size_t> slot_of;
  world.view<LayoutContainer, BoundingBox, Transform>().each(
      [&](Entity e, const LayoutContainer& c, const BoundingBox& b, const Transform& t) {
        if (c.mode != LayoutMode::Grid) return;
        if (!take_all && !in_changed(e) && !in_moving(e) && !dirty.contains(e)) return;
        // A container being dragged is laid out at its preview position, so its members follow
        // during the move.
        const Transform eff = state ? state->preview_transform(e).value_or(t) : t;
        // The slot links three things: the container snapshot, its member list and this lookup.
        // They must be filled in the same order.
        slot_of.emplace(e, containers.size());
        containers.push_back({c, e, b, eff.x, eff.y, eff.scale_x, eff.scale_y});
      });
  if (containers.empty()) return;

  const auto* resource = world.resources().get<core::ElementBehaviorsResource>();
  const core::ElementBehaviors behaviors = resource ? resource->entries : core::ElementBehaviors{};

  // Members of every taken container, gathered in one pass.
  if (!scratch_) scratch_ = std::make_shared<Scratch>();
  std::vector<std::vector<MemberRecord>>& members = scratch_->members;
  if (members.size() < containers.size()) members.resize(containers.size());
  // Clearing keeps the capacity and removes the members of the previous run.
  for (std::size_t i = 0; i < containers.size(); ++i) members[i].clear();
  std::vector<Entity> looping;
  world.view<LayoutItem, BoundingBox, Transform>().each(
      [&](Entity e, const LayoutItem& item, const BoundingBox& b, const Transform& t) {
        const auto it = slot_of.find(item.container);
        if (it == slot_of.end()) return;
        if (world.has<NonLayoutItem>(e)) return;
        const auto* type = world.get<core::EntityType>(e);
        if (type && type->name == "line") return;
        // Placing a member that contains its own container would move the two in turns, so such
        // members are dropped from the arrangement.
        if (container_chain_loops(world, e, item.container)) {
          looping.push_back(e);
          return;
        }
        MemberRecord r = member_record(world, behaviors, e, item, b, t, type);
        if (!finite_all({r.box_w, r.box_h, r.scaled_w, r.scaled_h, r.base_w, r.base_h})) {
          // The list also takes members with sizes that are not finite; both kinds are reported
          // together after the pass.
          looping.push_back(e);
          return;
        }
        members[it->second].push_back(std::move(r));
      });

  Arranger arranger(world, behaviors, warned_, scratch_->buffers);
  for (Entity e : looping) {
    arranger.warn_once(e, "layout member " + e.debug_string() +
                              " is skipped: its containers lead back to it, or its box is not finite");
  }

  const LayoutDrag* drag = state ? layout_drag_state(*state) : nullptr;
  for (std::size_t ci = 0; ci < containers.size(); ++ci) {
    const ContainerSnapshot& c = containers[ci];
    pin_container_z_index(world, c.entity);
    const auto g = geometry_of(c);
    if (!g) continue;
    std::vector<MemberRecord>& list = members[ci];
    if (c.layout.sort) {
      const LayoutSort& sort = *c.layout.sort;
      stable_member_sort(list, [&](const MemberRecord& a, const MemberRecord& b) {
        return compare_sorted_items(sort, world, {a.entity, a.item.order}, {b.entity, b.item.order});
      });
    } else {
      stable_member_sort(list, [](const MemberRecord& a, const MemberRecord& b) {
        return compare_container_order({a.entity, a.item.order}, {b.entity, b.item.order});
      });
    }
    // Cut after sorting, so the members kept are the first in layout order and not in storage
    // order.
    if (list.size() > kMaxLayoutMembers) {
      arranger.warn_once(c.entity, "layout " + c.entity.debug_string() + " arranges its first " +
                                       std::to_string(kMaxLayoutMembers) + " of " + std::to_string(list.size()) +
                                       " members; the rest stay where they are");
      list.resize(kMaxLayoutMembers);
    }
    if (drag != nullptr) {
      // The dragged member goes out first, so that the index counts positions without it, as
      // drop_into does. With A, B, C, dragging A to index 2 in the same container gives B, C,
      // placeholder.
      if (drag->source == c.entity) std::erase_if(list, [&](const MemberRecord& r) { return r.entity == drag->dragged; });
      if (drag->target == c.entity) {
        MemberRecord placeholder;
        placeholder.placeholder = true;
        // All three sizes are the drag size, with no offset, since the placeholder has no entity
        // to measure.
        placeholder.box_w = placeholder.scaled_w = placeholder.base_w = drag->size[0];
        placeholder.box_h = placeholder.scaled_h = placeholder.base_h = drag->size[1];
        const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drag->index, list.size()));
        list.insert(list.begin() + at, placeholder);
      }
    }
    ++last_arranged_;
    // A single fixed track count is enough to choose the grid engine; the other count is then
    // derived.
    if (c.layout.grid_columns == 0 && c.layout.grid_rows == 0) {
      arranger.automatic_grid(*g, c.layout.gap_x, c.layout.gap_y, list);
    } else {
      arranger.explicit_grid(c, *g, list);
    }
  }
  std::vector<Entity> moved = arranger.take_moved();
  if (!moved.empty()) {
    // An existing list is replaced, and the flag tells the next run that there is something to
    // empty.
    world.resources().get_or_insert_with<LayoutMoved>([] { return LayoutMoved{}; }).entities = std::move(moved);
    published_moves_ = true;
  }
}

}  // namespace tarvel::plugin_layout
