/*
 * Supplies the world and the adjustable behaviours that the select tool tests run on. A test asks
 * a SelectBoard for a kind, sets its flags, spawns entities of that type, and then passes ctx() to
 * the operation under test. Behaviours are found through the entity's EntityType name, so each
 * flag applies to all entities of a kind at once. Text calls are written to the board's log and
 * drag starts to the descriptor, where a test can read them back. The behaviours point into the
 * board, so it has to stay in place while they are used.
 */
#pragma once
// A small board for the select tool's operations: a world, fixture element
// behaviours keyed by EntityType that implement only what a case calls, a
// ToolState, an InputState, the core registry and a descriptor map.

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::renderer::tools {
using core::BoundingBox;
using core::Entity;
using core::Transform;
}  // namespace tarvel::renderer::tools

namespace tarvel::renderer::tools::testing {

// Answers what each case sets; the rest is the default behaviour.
class FixtureBehavior : public core::ElementBehavior {
 public:
  // The answer of handle_mode. The frame tests use 3 for an element whose frame must not offer
  // rotation.
  std::uint8_t mode = 0;
  bool connector = false;
  bool text = false;
  bool selectable = true;
  bool draggable = true;
  // Separate from resizable: this says that a resize changes the element's own box, while
  // resizable says whether it takes part in a resize at all.
  bool resizes = false;
  bool resizable = true;
  // Table cells: an entity whose GroupMember names an entity of type "table" is owned by it.
  bool owned_by_table = false;
  // A handle at a fixed world point, hit within 4 units.
  std::optional<core::HandleHit> handle;
  // Holds views, not strings, so the text must outlive the behaviour; string literals do. While it
  // is empty, component_keys answers nullopt and not an empty list.
  std::vector<std::string_view> keys;  // component keys of an undoable edit
  // Points to the board's log; note() does nothing while it is null.
  std::vector<std::string>* log = nullptr;

  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const Transform&, const BoundingBox&,
                                                 const core::World&, Entity, float) const override {
    // Measures plain world distance and ignores the element's Transform and the zoom. For a handle
    // at (10, 10) the point (13, 12) hits at about 3.6, and (13, 13) misses at about 4.2.
    if (handle && std::hypot(p.x - handle->x, p.y - handle->y) <= 4.0f) return handle;
    return std::nullopt;
  }
  // Needs the flag, a GroupMember and a group of type "table". If one is lacking, the answer is
  // nullopt and the entity counts as an ordinary element.
  std::optional<Entity> owner_entity(const core::World& world, Entity e) const override {
    if (!owned_by_table) return std::nullopt;
    const auto* member = world.get<core::GroupMember>(e);
    if (!member) return std::nullopt;
    const auto* type = world.get<core::EntityType>(member->group);
    if (!type || type->name != "table") return std::nullopt;
    return member->group;
  }
  // Answers the owner's members inside r in list order. An owner without GroupMembers gives
  // nullopt, which differs from an empty list, meaning that no member lies inside.
  std::optional<std::vector<Entity>> owned_in_rect(const core::World& world, Entity owner,
                                                   core::Rect r) const override {
    std::vector<Entity> out;
    const auto* members = world.get<core::GroupMembers>(owner);
    if (!members) return std::nullopt;
    for (Entity m : members->members) {
      const auto* t = world.get<Transform>(m);
      const auto* b = world.get<BoundingBox>(m);
      if (!t || !b) continue;
      const core::Vec2 c = core::bounds_center(core::mapped_rect(*t, *b));
      // A member counts by its centre, with half a unit of slack against rounding at the edges.
      // For r from x 10 to 20 a cell centred at 15 is in, and one centred at 5 is out because 5 <
      // 9.5.
      if (c.x >= r.min_x - 0.5f && c.x <= r.max_x + 0.5f && c.y >= r.min_y - 0.5f && c.y <= r.max_y + 0.5f) {
        out.push_back(m);
      }
    }
    return out;
  }
  std::optional<bool> is_selectable(const core::World&, Entity) const override { return selectable; }
  std::optional<bool> is_draggable(const core::World&, Entity) const override { return draggable; }
  bool is_connector() const override { return connector; }
  bool has_text() const override { return text; }
  bool resizes_box() const override { return resizes; }
  bool is_resizable(const core::World&, Entity) const override { return resizable; }
  std::uint8_t handle_mode() const override { return mode; }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    if (keys.empty()) return std::nullopt;
    return keys;
  }
  void begin_text_edit(core::World&, Entity e, std::optional<core::Vec2> p) const override {
    note("begin " + std::to_string(e.index()) + " " + (p ? point(*p) : std::string("none")));
  }
  void text_pointer(core::World&, Entity e, core::Vec2 p, const core::ToolInputEvent&) const override {
    note("pointer " + std::to_string(e.index()) + " " + point(p));
  }
  void end_text_edit(core::World&, Entity e) const override { note("end " + std::to_string(e.index())); }

 private:
  // Rounds to whole numbers so log lines compare exactly: (4.6, 105.2) becomes "5,105".
  static std::string point(core::Vec2 p) {
    return std::to_string(static_cast<int>(std::lround(p.x))) + "," + std::to_string(static_cast<int>(std::lround(p.y)));
  }
  void note(std::string what) const {
    if (log) log->push_back(std::move(what));
  }
};

// A descriptor whose select-tool hooks answer what a case sets.
class FixtureDescriptor : public scene::IdDescriptor {
 public:
  FixtureDescriptor() : IdDescriptor("fixture") {}
  std::uint8_t selection_handle_mode(core::ToolContext&, std::span<const Entity>) const override {
    return handle_mode_answer;
  }
  bool selection_geometry_changed(core::ToolContext&, std::span<const Entity>) const override { return chrome_changed; }
  void on_select_drag_start(core::ToolContext&, std::span<const Entity> entities) const override {
    // Copies the span, because the entities it views need not outlive the call.
    drag_starts.emplace_back(entities.begin(), entities.end());
  }
  std::vector<std::string> capabilities(const core::World& world, Entity e) const override {
    const auto* type = world.get<core::EntityType>(e);
    if (type && type->name == "box") return {"style", "fill"};
    return {};
  }
  std::uint8_t handle_mode_answer = scene::kNoHandleMode;
  bool chrome_changed = false;
  // Mutable because the hook that fills it is const.
  mutable std::vector<std::vector<Entity>> drag_starts;
};

struct SelectBoard {
  core::World world;
  std::vector<core::ElementBehaviorEntry> behaviors;
  // Shares each behaviour with the entry in behaviors, so a flag set through kind() also affects
  // entities that were spawned earlier.
  std::map<std::string, std::shared_ptr<FixtureBehavior>> kinds;
  core::ToolState state;
  tools::SelectState select_state;  // as the tool holds it between events
  core::InputState input;
  core::ComponentRegistry registry = core::component_registry_new();
  scene::PluginDescriptorMap plugins;
  FixtureDescriptor* descriptor = nullptr;
  std::vector<std::string> log;
  bool with_registry = true;

  SelectBoard() {
    auto d = std::make_unique<FixtureDescriptor>();
    // The raw pointer is taken before ownership passes to plugins. The object itself does not
    // move, so descriptor stays valid as long as plugins holds it.
    descriptor = d.get();
    plugins.by_id.emplace(d->id(), std::move(d));
    kind("box");
    kind("table");
    kind("cell").owned_by_table = true;
  }

  // Built anew on each call; with_registry has to be set before, since a context made earlier
  // keeps its registry pointer.
  core::ToolContext ctx() { return core::ToolContext{world, input, behaviors, state, with_registry ? &registry : nullptr, &plugins}; }

  // The behaviour of entities of this type, made on first use.
  FixtureBehavior& kind(const std::string& name) {
    auto& slot = kinds[name];
    if (!slot) {
      slot = std::make_shared<FixtureBehavior>();
      slot->log = &log;
      // The name is captured by value because the matcher outlives the argument. The match is
      // exact, so an entity finds at most one behaviour, and one without an EntityType finds none.
      behaviors.push_back({[name](const core::World& w, Entity e) {
                             const auto* type = w.get<core::EntityType>(e);
                             return type && type->name == name;
                           },
                           slot});
    }
    return *slot;
  }

  Entity spawn(const std::string& type, Transform t, BoundingBox box) {
    // Registers the behaviour first, so no spawned entity is left without one.
    kind(type);
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::EntityType{type});
    (void)world.insert(e, t);
    (void)world.insert(e, box);
    return e;
  }
  // The local box starts at the origin, so for an unturned box x and y are its top left corner in
  // the world.
  Entity box(float x, float y, float w, float h, float rotation = 0.0f) {
    return spawn("box", Transform{x, y, 1, 1, rotation, 0}, BoundingBox{0, 0, w, h});
  }
  // A group entity (type "group", no behaviour) over the members.
  Entity group(std::vector<Entity> members, const std::string& type = "") {
    const Entity g = world.spawn_empty_entity();
    if (!type.empty()) {
      kind(type);
      (void)world.insert(g, core::EntityType{type});
    }
    (void)world.insert(g, core::Group{});
    // Links both ways, member to group and group to members. This loop has to come before the next
    // line, which moves the list away.
    for (Entity m : members) (void)world.insert(m, core::GroupMember{g});
    (void)world.insert(g, core::GroupMembers{std::move(members)});
    return g;
  }
  void child_of(Entity child, Entity parent) { (void)world.insert(child, core::Parent{parent}); }
  // World and screen get the same point, as with a view that is neither zoomed nor panned.
  void point_at(float x, float y) {
    input.world_position = {x, y};
    input.screen_position = {x, y};
  }
  void select(std::vector<Entity> entities) { state.selection = std::move(entities); }
};

}  // namespace tarvel::renderer::tools::testing
