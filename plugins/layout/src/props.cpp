/*
 * Turns layout components into JSON properties, applies property patches, and finishes a layout
 * drag. Patches go straight into the world and are marked in the change tracker, with no event
 * returned. A finished drag goes one of two ways, depending on whether it has a target: the
 * dragged entity joins that container, or it leaves the one it was in. In both cases the world is
 * changed right here, and a world_commit event with forward and inverse commands describes the
 * change to the host.
 */
#include "tarvel/plugins/layout/props.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/drag.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_layout {

namespace {

using ecs::Entity;
using nlohmann::json;

// A member of the wrong JSON type reads as absent, so a patch leaves that field as it was.
const json* string_member(const json& j, std::string_view key) {
  const json* v = utils::json_member(j, key);
  return v && v->is_string() ? v : nullptr;
}
const json* number_member(const json& j, std::string_view key) {
  const json* v = utils::json_member(j, key);
  return v && v->is_number() ? v : nullptr;
}

json sort_options(const core::World& world, Entity container) {
  json options = json::array({json{{"key", "manual"}, {"label", "Manual"}},
                              json{{"key", "added_to_layout"}, {"label", "Added To Layout"}}});
  std::vector<std::string> seen{"manual", "added_to_layout"};
  world.view<LayoutItem>().each([&](Entity e, const LayoutItem& item) {
    if (item.container != container || world.has<NonLayoutItem>(e)) return;
    const auto* meta = world.get<LayoutSortMetadata>(e);
    if (meta == nullptr) return;
    for (const auto& entry : meta->entries) {
      // The first label found for a key wins, and an entry cannot replace the two built-in keys
      // because they are in the list from the start.
      if (std::ranges::find(seen, entry.key) != seen.end()) continue;
      seen.push_back(entry.key);
      options.push_back(json{{"key", entry.key}, {"label", entry.label}});
    }
  });
  return options;
}

// True when the patch's container part holds an accepted key; `c` then has it applied.
bool patch_container(LayoutContainer& c, const json& part) {
  bool any = false;
  if (const json* v = string_member(part, "mode")) {
    // An unknown mode becomes None, which makes layout_apply_props remove the container.
    c.mode = layout_mode_from(v->get_ref<const std::string&>()).value_or(LayoutMode::None);
    any = true;
  }
  if (const json* v = string_member(part, "wrap")) {
    c.wrap = v->get_ref<const std::string&>() == "wrap";
    any = true;
  }
  if (const json* v = number_member(part, "gap")) {
    // Must run before gapX and gapY so that they can override it: {"gap": 10, "gapX": 4} ends as 4
    // across and 10 down.
    c.gap_x = c.gap_y = utils::json_number_or(v, c.gap_x);
    any = true;
  }
  if (const json* v = number_member(part, "gapX")) {
    c.gap_x = utils::json_number_or(v, c.gap_x);
    any = true;
  }
  if (const json* v = number_member(part, "gapY")) {
    c.gap_y = utils::json_number_or(v, c.gap_y);
    any = true;
  }
  if (const json* p = utils::json_member(part, "padding"); p && p->is_object()) {
    // Padding is replaced as a whole: a side left out of the object goes to the default and does
    // not keep its current value.
    c.padding_top = utils::json_number_or(*p, "top", kDefaultLayoutPadding);
    c.padding_right = utils::json_number_or(*p, "right", kDefaultLayoutPadding);
    c.padding_bottom = utils::json_number_or(*p, "bottom", kDefaultLayoutPadding);
    c.padding_left = utils::json_number_or(*p, "left", kDefaultLayoutPadding);
    any = true;
  }
  if (const json* v = string_member(part, "justify")) {
    c.justify = layout_justify_from(v->get_ref<const std::string&>());
    any = true;
  }
  if (const json* v = string_member(part, "align")) {
    c.align = layout_align_from(v->get_ref<const std::string&>());
    any = true;
  }
  if (const json* v = string_member(part, "alignContent")) {
    c.align_content = layout_align_content_from(v->get_ref<const std::string&>());
    any = true;
  }
  for (auto [key, field] : {std::pair{"gridColumns", &c.grid_columns}, std::pair{"gridRows", &c.grid_rows}}) {
    if (const json* v = utils::json_member(part, key)) {
      // A value that does not read as unsigned is passed over and does not count as an accepted
      // key.
      if (auto n = utils::json_unsigned(*v)) {
        *field = static_cast<std::uint32_t>(*n);
        any = true;
      }
    }
  }
  if (const json* v = utils::json_member(part, "sort")) {
    c.sort = read_layout_sort(*v);
    any = true;
  }
  return any;
}

LayoutLength patch_length(const json& v) {
  if (!v.is_object()) return {};
  LayoutLength l = read_layout_length(&v);
  // Auto carries no number, so one sent along with it is dropped and not stored.
  if (l.kind == LayoutLengthKind::Auto) l.value = 0.0f;
  return l;
}

bool lengths_differ(const LayoutLength& a, const LayoutLength& b) {
  if (a.kind != b.kind) return true;
  // The value is ignored for Auto. Written as a negated equality so that a NaN counts as
  // different.
  return a.kind != LayoutLengthKind::Auto && !(a.value == b.value);
}

bool items_differ(const LayoutItem& a, const LayoutItem& b) {
  return lengths_differ(a.width, b.width) || lengths_differ(a.height, b.height) || a.container != b.container ||
         a.order != b.order;
}

json transform_json(const core::Transform& t) {
  return json{{"type", "transform"},
              {"position", {t.x, t.y}},
              {"rotation", t.rotation},
              {"scale", {t.scale_x, t.scale_y}}};
}

core::HostEvent world_commit(const std::vector<core::WorldCommand>& forward,
                             const std::vector<core::WorldCommand>& inverse) {
  // One drop becomes one action, so the host receives all its commands together.
  json action{{"forward", core::world_commands_to_json(forward)}, {"inverse", core::world_commands_to_json(inverse)}};
  return core::HostEvent{"world_commit", utils::JsonBox(json{{"actions", json::array({std::move(action)})}})};
}

// What the select tool's own release does to its move previews.
void end_move_preview(core::ToolState& state) {
  state.clear_preview_transforms();
  state.drag_texture_requested = false;
  core::set_select_dragging(state, false);
}

// Puts the dragged entity into the target at the drop index and renumbers the members. The changes
// are worked out completely before the first write, so both member lists are read from the world
// as it was. The dragged entity's Transform is not touched here; placing it is left to the layout
// system, which watches LayoutItem for changes.
std::optional<core::HostEvent> drop_into(core::ToolContext& ctx, const LayoutDrag& d) {
  core::World& world = ctx.world;
  const Entity target = *d.target;
  const auto* own = world.get<LayoutItem>(d.dragged);
  // The container being left: the one the drag recorded, else the one the entity is linked to now,
  // else none for an entity that was in no layout.
  const std::optional<Entity> origin = d.source ? d.source : (own ? std::optional(own->container) : std::nullopt);

  std::vector<Entity> list;
  for (const auto& m : container_members(world, ctx.behaviors, target, d.dragged)) list.push_back(m.entity);
  // The index is capped at the list size, so a stale one appends. With A, B, C and index 1, the
  // entity X gives A, X, B, C, numbered 0 to 3.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(d.index, list.size())), d.dragged);

  struct Change {
    Entity entity;
    std::optional<LayoutItem> old;
    LayoutItem now;
  };
  std::vector<Change> changes;
  auto consider = [&](Entity e, LayoutItem now) {
    const auto* old = world.get<LayoutItem>(e);
    // Members whose link and order stay the same are left out, which keeps them out of the event
    // and the change tracker.
    if (old != nullptr && !items_differ(*old, now)) return;
    changes.push_back({e, old ? std::optional(*old) : std::nullopt, now});
  };
  // Closes the hole in the container being left: when B goes from A, B, C, then A keeps 0 and C
  // moves from 2 to 1. A drop within the same container skips this, as the numbering below covers
  // it.
  if (origin && *origin != target) {
    std::int32_t pos = 0;
    for (const auto& m : container_members(world, ctx.behaviors, *origin, d.dragged)) {
      if (const auto* item = world.get<LayoutItem>(m.entity)) {
        LayoutItem now = *item;
        now.order = pos;
        consider(m.entity, now);
      }
      ++pos;
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    LayoutItem now;
    // Starting from the existing component keeps the member's width and height; an entity without
    // one starts from the defaults.
    if (const auto* item = world.get<LayoutItem>(list[i])) now = *item;
    now.container = target;
    now.order = static_cast<std::int32_t>(i);
    consider(list[i], now);
  }
  // A drop that changes nothing gives no event, and the move previews are left as they are.
  if (changes.empty()) {
    clear_layout_drag(ctx.state);
    return std::nullopt;
  }
  std::vector<core::WorldCommand> forward, inverse;
  for (const Change& c : changes) {
    if (!c.old) continue;
    forward.emplace_back(core::WorldCommand::SetComponent{c.entity.to_bits(), utils::JsonBox(write_layout_item(c.now))});
    inverse.emplace_back(core::WorldCommand::SetComponent{c.entity.to_bits(), utils::JsonBox(write_layout_item(*c.old))});
  }
  // Entities that had no LayoutItem need an add, undone by a remove, where the others are set to
  // new and old values. The two lists are filled in step so that they stay mirror images.
  for (const Change& c : changes) {
    if (c.old) continue;
    forward.emplace_back(core::WorldCommand::AddComponent{c.entity.to_bits(), utils::JsonBox(write_layout_item(c.now))});
    inverse.emplace_back(core::WorldCommand::RemoveComponent{c.entity.to_bits(), std::string(kLayoutItemKey)});
  }
  for (const Change& c : changes) {
    (void)world.insert(c.entity, c.now);
    world.tracker().mark_changed<LayoutItem>(c.entity);
  }
  // Undo has to run backwards: forward "set A, set B, add X" becomes "remove X, set B, set A".
  std::ranges::reverse(inverse);
  end_move_preview(ctx.state);
  clear_layout_drag(ctx.state);
  return world_commit(forward, inverse);
}

// Takes the dragged entity out of its layout and leaves it where it was dropped. An entity that
// was in no layout only has its drag state cleared, and no event is returned.
std::optional<core::HostEvent> drop_outside(core::ToolContext& ctx, const LayoutDrag& d) {
  core::World& world = ctx.world;
  const Entity e = d.dragged;
  const auto* item = world.get<LayoutItem>(e);
  if (item == nullptr) {
    clear_layout_drag(ctx.state);
    return std::nullopt;
  }
  // Copied now, because the component is removed below and the inverse command still needs its
  // contents.
  const LayoutItem old_item = *item;
  std::optional<core::Transform> old_transform, new_transform;
  if (const auto* t = world.get<core::Transform>(e)) {
    old_transform = *t;
    // The preview holds the position on screen during the drag; writing it to the world keeps the
    // element there once the preview is cleared.
    new_transform = ctx.state.preview_transform(e).value_or(*t);
    (void)world.insert(e, *new_transform);
    world.tracker().mark_changed<core::Transform>(e);
  }
  (void)world.remove<LayoutItem>(e);
  world.tracker().mark_changed<LayoutItem>(e);
  clear_layout_drag(ctx.state);
  std::vector<core::WorldCommand> forward, inverse;
  forward.emplace_back(core::WorldCommand::RemoveComponent{e.to_bits(), std::string(kLayoutItemKey)});
  inverse.emplace_back(core::WorldCommand::AddComponent{e.to_bits(), utils::JsonBox(write_layout_item(old_item))});
  // Transform commands are added only if the drop really moved the element. Both optionals are
  // filled together, so testing the old one covers the new one.
  if (old_transform && !(*old_transform == *new_transform)) {
    forward.emplace_back(core::WorldCommand::SetComponent{e.to_bits(), utils::JsonBox(transform_json(*new_transform))});
    inverse.emplace_back(core::WorldCommand::SetComponent{e.to_bits(), utils::JsonBox(transform_json(*old_transform))});
  }
  // Left set, the element would keep drawing at its preview and the select tool's chrome stay
  // hidden: the select tool does not clear them when a plugin answers the drop.
  end_move_preview(ctx.state);
  return world_commit(forward, inverse);
}

}  // namespace

bool layout_owns_entity(const core::World& world, Entity e) {
  if (world.has<LayoutContainer>(e)) return true;
  const auto* type = world.get<core::EntityType>(e);
  // An entity of the layout type stays owned even after its container component was removed, for
  // example by setting the mode to None.
  return type != nullptr && type->name == kLayoutKey;
}

std::optional<json> layout_element_props(const core::World& world, Entity e) {
  const auto* c = world.get<LayoutContainer>(e);
  const auto* item = world.get<LayoutItem>(e);
  // No value means the entity has no part in a layout, which differs from an empty object.
  if (c == nullptr && item == nullptr) return std::nullopt;
  json out = json::object();
  if (c != nullptr) {
    json layout = write_layout_container(*c);
    layout.erase("type");
    layout["availableSortKeys"] = sort_options(world, e);
    out["layout"] = std::move(layout);
  }
  if (item != nullptr) {
    out["layoutItem"] = json{{"container", item->container.to_bits()},
                             {"width", write_layout_length(item->width)},
                             {"height", write_layout_length(item->height)}};
  }
  return out;
}

std::vector<std::string> layout_capabilities(const core::World& world, Entity e) {
  std::vector<std::string> out;
  if (world.has<LayoutContainer>(e)) out = {"layout", "shape"};
  if (world.has<LayoutItem>(e)) out.emplace_back("layout-item");
  return out;
}

void layout_apply_props(core::World& world, std::span<const Entity> entities, const json& patch) {
  const json* nested_layout = utils::json_member(patch, "layout");
  // A patch may be nested or flat: {"layout": {"gap": 8}} and {"gap": 8} do the same. If "layout"
  // is not an object, the patch itself is searched.
  const json& container_part = nested_layout && nested_layout->is_object() ? *nested_layout : patch;
  const json* nested_item = utils::json_member(patch, "layoutItem");
  const json& member_part = nested_item && nested_item->is_object() ? *nested_item : patch;
  const json* width = utils::json_member(member_part, "width");
  const json* height = utils::json_member(member_part, "height");
  for (Entity e : entities) {
    if (!world.alive(e)) continue;
    const auto* current = world.get<LayoutContainer>(e);
    // Works on a copy, so the world is untouched when the patch holds no container key. An entity
    // that is no container yet starts from the default values.
    LayoutContainer c = current ? *current : LayoutContainer{};
    if (patch_container(c, container_part)) {
      if (c.mode == LayoutMode::None) {
        // Mode None is never stored through a patch: it means the component goes away, and a
        // change is marked only if there was one to remove.
        if (world.remove<LayoutContainer>(e)) world.tracker().mark_changed<LayoutContainer>(e);
      } else {
        (void)world.insert(e, std::move(c));
        world.tracker().mark_changed<LayoutContainer>(e);
      }
    }
    // Sizes apply to existing members only; a width or height does not turn an entity into a
    // member.
    if ((width || height) && world.has<LayoutItem>(e)) {
      auto* item = world.get_mut<LayoutItem>(e);
      if (width) item->width = patch_length(*width);
      if (height) item->height = patch_length(*height);
      world.tracker().mark_changed<LayoutItem>(e);
    }
  }
}

std::optional<core::HostEvent> finish_layout_drag(core::ToolContext& ctx) {
  const LayoutDrag* state = layout_drag_state(ctx.state);
  if (state == nullptr) return std::nullopt;
  // Copied because both branches clear the stored drag while they still work from this value.
  const LayoutDrag d = *state;
  return d.target ? drop_into(ctx, d) : drop_outside(ctx, d);
}

}  // namespace tarvel::plugin_layout
