/*
 * Turns gestures written in board units into host input and gives tests the results to read. A
 * call such as down or move converts its point through the current camera into a PointerInput and
 * passes it to the host, whose active select tool acts on the world; tests then look at
 * components, tool state, overlays and the events gathered in `delivered`. The host and the tool
 * read the same `now`, so time passes only when a test or drag() advances it. The fixture keeps
 * pointers to some of the kinds, so a test can set their answers before a gesture and read what
 * they recorded after it.
 */
#pragma once
// A headless canvas host with the select tool on an injected clock, driven
// through host_handle_input and host_frame_update, with fixture element kinds
// beside the default box: "sized" resizes its own box, "keep" keeps its
// proportions on corners, "link" is a connector that keeps its children upright,
// "cell" is a table cell, "ends" has an element handle, "palette" drags new
// boxes out of itself.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "host_fixture.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer::testing {

class SizedKind : public core::ElementBehavior {
 public:
  bool resizes_box() const override { return true; }
  // Only the size of the new rectangle is kept: (10, 20)-(60, 50) becomes bounds (0, 0)-(50, 30).
  // The position is not written here.
  bool apply_resize(core::Rect box, std::uint8_t, core::World& world, Entity e) const override {
    return world.insert(e, core::BoundingBox{0, 0, box.max_x - box.min_x, box.max_y - box.min_y}).has_value();
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"transform", "bounds"};
  }
};

class KeepKind : public core::ElementBehavior {
 public:
  bool keeps_aspect_ratio() const override { return true; }
};

class LinkKind : public core::ElementBehavior {
 public:
  bool counter_transforms_children() const override { return true; }
};

// A table cell: owned by its group; ArrowRight names the next cell of the group.
class CellKind : public core::ElementBehavior {
 public:
  // A cell outside any group has no owner.
  std::optional<Entity> owner_entity(const core::World& world, Entity e) const override {
    const auto* m = world.get<core::GroupMember>(e);
    return m ? std::optional<Entity>(m->group) : std::nullopt;
  }
  std::optional<Entity> text_input(core::World& world, Entity e, std::string_view code) const override {
    const auto* m = world.get<core::GroupMember>(e);
    const auto* members = m ? world.get<core::GroupMembers>(m->group) : nullptr;
    if (!members || code != "ArrowRight") return std::nullopt;
    // Comparing i + 1 with the size keeps the read of the next member in range, makes the last
    // cell answer nothing, and stays correct for an empty list, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < members->members.size(); ++i) {
      if (members->members[i] == e) return members->members[i + 1];
    }
    return std::nullopt;
  }
  bool insert_text(core::World&, Entity, std::optional<std::string> text) const override {
    offered.push_back(text.value_or("<none>"));
    return accepts;
  }
  bool accepts = true;
  // Mutable because insert_text is const in the interface but has to record its calls.
  mutable std::vector<std::string> offered;
};

// An element with one handle 20 units in from the middle of its right edge
// (clear of the selection's resize handles): the pointer is
// snapped to a 10-unit grid, the element's first child follows the handle as
// its anchor, and applying the handle puts the right edge there.
class EndsKind : public core::ElementBehavior {
 public:
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                                 const core::World&, Entity, float zoom) const override {
    // Scale and rotation are ignored, so elements of this kind should stay unscaled and unturned.
    // At (100, 100) with a 100 × 40 box the handle is at (100 + 100 - 20, 100 + 20) = (180, 120).
    const core::Vec2 at{wt.x + box.max_x - 20, wt.y + (box.min_y + box.max_y) / 2};
    // A reach of 8 screen pixels: 8 units at zoom 1 and 4 at zoom 2, with the limit itself still a
    // hit.
    if (std::hypot(p.x - at.x, p.y - at.y) > 8 / zoom) return std::nullopt;
    return core::HandleHit{at.x, at.y, handle_id, flags};
  }
  // std::round takes halves away from zero, so 225 becomes 230 and 224 becomes 220.
  core::Vec2 adjust_point(const core::World&, Entity, std::uint32_t, core::Vec2 p, core::ToolState&,
                          float) const override {
    return {std::round(p.x / 10) * 10, std::round(p.y / 10) * 10};
  }
  std::vector<std::pair<Entity, core::Transform>> anchor_points(const core::World& world, Entity e, std::uint32_t,
                                                                core::Vec2 point) const override {
    const auto children = world.children_of(e);
    // front() on an empty list would be undefined, and an element without children simply has no
    // anchor.
    if (children.empty()) return {};
    return {{children.front(), core::Transform{point.x, point.y}}};
  }
  // Sets only the right edge, relative to the element's x, and ignores the point's y. Released at
  // x = 230 on an element at 100, max_x becomes 130, and the handle is then found at 210, 20 units
  // inside the new edge. Without a transform or a box it changes nothing and returns false.
  bool apply_handle(Entity e, std::uint32_t, core::Vec2 point, core::World& world, core::ToolState&,
                    float) const override {
    const auto* t = world.get<core::Transform>(e);
    auto* box = world.get_mut<core::BoundingBox>(e);
    if (!t || !box) return false;
    box->max_x = point.x - t->x;
    return true;
  }
  std::span<const std::string_view> snapshot_component_keys() const override {
    // Static, because the returned span does not own the array and must stay valid after the call.
    // It names the one component that apply_handle changes.
    static constexpr std::string_view kKeys[] = {"bounds"};
    return kKeys;
  }
  // Read anew on each hit test, so a test can change the handle through `ends` after the host has
  // been built.
  std::uint32_t handle_id = 0;
  std::uint32_t flags = 0;
};

// A "palette" element drags a new 20 × 20 box out of itself; the pointer over
// a "quiet" element counts as over nothing.
class PaletteDescriptor : public scene::IdDescriptor {
 public:
  PaletteDescriptor() : IdDescriptor("palette") {}
  std::optional<scene::DragRecord> spawn_on_press(core::ToolContext& ctx, Entity e,
                                                  const scene::PressView&) const override {
    if (!is(ctx.world, e, "palette")) return std::nullopt;
    // The new box is centred on the pointer: half of its 20 units is taken off each axis, so a
    // press at (50, 60) places it at (40, 50).
    const core::Vec2 w = ctx.input.world_position;
    return scene::DragRecord{{nlohmann::json{{"type", "entity_type"}, {"entity_type", "box"}},
                              nlohmann::json{{"type", "transform"}, {"position", {w.x - 10, w.y - 10}}, {"rotation", 0},
                                             {"scale", {1, 1}}},
                              nlohmann::json{{"type", "bounds"}, {"min", {0, 0}}, {"max", {20, 20}}}},
                             core::Cursor::named(core::CursorKind::crosshair)};
  }
  std::uint8_t press_target(core::ToolContext& ctx, Entity e) const override {
    return is(ctx.world, e, "quiet") ? scene::kHoverNothing : scene::kHoverNoOpinion;
  }

 private:
  // An entity with no type matches no name.
  static bool is(const core::World& world, Entity e, std::string_view name) {
    const auto* t = world.get<core::EntityType>(e);
    return t && t->name == name;
  }
};

class SelectHost : public ::testing::Test {
 protected:
  // The core factories and the box plugin; the program's other plugins play no part here.
  scene::PluginSet select_set() {
    scene::PluginSet set = scene::plugin_set_new();
    auto descriptor = std::make_unique<BoxDescriptor>();
    // The plain pointer is taken before the move hands ownership to the set; the tests use it to
    // reach the descriptor afterwards. The recorder below is handled the same way.
    parts.box = descriptor.get();
    auto recorder = std::make_unique<RecordingRenderPlugin>("box", &parts.calls);
    parts.recorder = recorder.get();
    scene::register_plugin_with_renderer(set, std::move(descriptor), std::move(recorder));
    // Puts a behavior at the front of the list, ahead of those already in the set, and matches it
    // by the entity's type name. The matcher holds its own copy of the name because it outlives
    // this call.
    auto kind = [&](std::string name, std::shared_ptr<const core::ElementBehavior> b) {
      set.element_behaviors.insert(set.element_behaviors.begin(),
                                   {[name](const core::World& w, Entity e) {
                                      const auto* t = w.get<core::EntityType>(e);
                                      return t && t->name == name;
                                    },
                                    std::move(b)});
    };
    kind("sized", std::make_shared<SizedKind>());
    kind("keep", std::make_shared<KeepKind>());
    kind("link", std::make_shared<LinkKind>());
    cells = std::make_shared<CellKind>();
    kind("cell", cells);
    ends = std::make_shared<EndsKind>();
    kind("ends", ends);
    // These two use the default element behavior; what sets them apart comes from
    // PaletteDescriptor, which checks the same type names.
    kind("palette", std::make_shared<core::ElementBehavior>());
    kind("quiet", std::make_shared<core::ElementBehavior>());
    scene::register_plugin(set, std::make_unique<PaletteDescriptor>());
    return set;
  }

  // By the time this body runs every member is initialized, including `now`, which the clock
  // lambdas capture through `this`. The tool has to be registered before it can be made active,
  // and its plain pointer is taken before the move.
  SelectHost() {
    host.now_ms = [this] { return now; };
    auto select = std::make_unique<tools::SelectTool>();
    select->now_ms = [this] { return now; };
    tool = select.get();
    host.tool_manager.register_tool(std::move(select));
    resize_viewport(host, 800, 600, 1.0f, 800, 600);
    camera(0, 0, 1);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
  }

  // Every element gets the next stable id, so no two share one in the history.
  Entity element(const std::string& type, core::Transform t, core::BoundingBox box) {
    const Entity e = spawn_box(host.world, t, box);
    (void)host.world.insert(e, core::EntityType{type});
    host.world.bind_stable_id(next_id++, e);  // history entries name elements by stable id
    return e;
  }
  Entity box(float x, float y, float w, float h) { return element("box", core::Transform{x, y}, {0, 0, w, h}); }

  // At once, not by a camera flight.
  void camera(float x, float y, float z) {
    host.camera_controller.x = x;
    host.camera_controller.y = y;
    host.camera_controller.zoom = z;
    sync_camera(host);
    host.camera_moving = false;
  }
  std::pair<float, float> screen(float wx, float wy) const { return world_to_screen(host.render_camera(), wx, wy); }

  // The point is in board units and is converted with the camera as it stands, so a camera change
  // must come before the gesture. `buttons` is 0 on a release and when nothing is held, which is
  // how the host can tell a hover from a drag.
  void pointer(std::uint8_t phase, float wx, float wy, bool shift = false, bool alt = false, bool held = true) {
    const auto [sx, sy] = screen(wx, wy);
    PointerInput p;
    p.phase = phase;
    p.x = sx;
    p.y = sy;
    p.button = 0;
    p.buttons = phase == kPhaseUp || !held ? 0 : 1;
    p.shift = shift;
    p.alt = alt;
    host_handle_input(host, p);
  }
  void down(float wx, float wy, bool shift = false, bool alt = false) { pointer(kPhaseDown, wx, wy, shift, alt); }
  void move(float wx, float wy, bool shift = false) { pointer(kPhaseMove, wx, wy, shift); }
  void up(float wx, float wy, bool shift = false) { pointer(kPhaseUp, wx, wy, shift); }
  // A move with no button held.
  void hover(float wx, float wy) { pointer(kPhaseMove, wx, wy, false, false, false); }
  std::string cursor() { return std::string(core::cursor_css_name(host.tool_state().cursor)); }
  // Carries no position: only the phase is set.
  void cancel() {
    PointerInput p;
    p.phase = kPhaseCancel;
    host_handle_input(host, p);
  }
  void key(std::string code, bool shift = false, std::string text = "", bool ctrl = false) {
    KeyInput k;
    k.code = std::move(code);
    k.key = std::move(text);
    k.shift = shift;
    k.ctrl = ctrl;
    host_handle_input(host, k);
  }
  void frame() { (void)host_frame_update(host, gpu::TextureView{}, 800, 600); }

  // Press at `from`, leave the threshold, let a frame draw the drag texture, then go to `to`.
  void drag(float fx, float fy, float tx, float ty, bool shift = false) {
    // The distance is divided by the zoom to stay 20 pixels on screen, so it is 10 units at zoom
    // 2. The button is left down at the end, so a test can look at the drag in progress and must
    // call up() or cancel() itself.
    down(fx, fy, shift);
    move(fx + 20 / host.camera_controller.zoom, fy, shift);  // 20 screen pixels: the move starts
    frame();
    now += 20;
    move(tx, ty, shift);
  }

  core::ToolContext context() {
    return core::ToolContext{host.world, host.tool_manager.input(), host.behaviors(), host.tool_state(),
                             host.component_registry, &host.plugin_descriptors()};
  }
  // Looks the tool up by name in the manager; the cast to a reference throws if some other type is
  // registered there.
  const tools::SelectState& state() { return dynamic_cast<tools::SelectTool&>(*host.tool_manager.tool("select")).state; }
  // The entity must have a transform, since the pointer is dereferenced without a check.
  core::Transform transform(Entity e) const { return *host.world.get<core::Transform>(e); }

  // Flushes first, so events still queued are counted. The list is not emptied, so the result
  // covers everything since the test last cleared `delivered`. An event without a payload gives a
  // null value.
  std::vector<nlohmann::json> delivered_named(const std::string& name) {
    flush_host_events(host);
    std::vector<nlohmann::json> out;
    for (const auto& e : delivered) {
      if (e.name == name) out.push_back(e.payload ? e.payload->get() : nlohmann::json());
    }
    return out;
  }
  template <class Item>
  std::vector<Item> overlays_of() {
    std::vector<Item> out;
    for (const auto& o : host.tool_state().overlays) {
      if (const auto* item = std::get_if<Item>(&o)) out.push_back(*item);
    }
    return out;
  }
  // The entry is copied out before the pop destroys it, then applied in the undo direction.
  // Returns false when there is nothing to undo.
  bool undo() {
    if (host.undo_stack.empty()) return false;
    const nlohmann::json entry = host.undo_stack.back().get();
    host.undo_stack.pop_back();
    return apply_history_step(host, entry, true);
  }

  HostParts parts;
  tools::SelectTool* tool = nullptr;
  std::shared_ptr<CellKind> cells;
  std::shared_ptr<EndsKind> ends;
  // Building the host calls select_set(), which writes to `parts`, `cells` and `ends`. Members are
  // initialized in the order they are declared, so those three must stay above this line.
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(select_set());
  CanvasHost& host = *owned_host;
  std::vector<HostEvent> delivered;
  double now = 1'000'000.0;
  std::uint64_t next_id = (std::uint64_t{1} << 40) + 1;  // stable ids are at least 2^32
};

}  // namespace tarvel::renderer::testing
