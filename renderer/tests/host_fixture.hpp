/*
 * Gives host tests a plugin they can steer and whose calls they can read back.
 * default_set_with_box appends a descriptor and a recording renderer to the default plugin set and
 * returns the set; HostParts keeps raw pointers to both, plus the call list the renderer writes
 * into. The set owns the two objects, so those pointers last no longer than it does, and the
 * HostParts must stay in place while a host can still call the renderer. An entity belongs to the
 * plugin when its EntityType name is "box": the renderer, the descriptor and the behaviour
 * predicate each test for it, and spawn_box writes it.
 */
#pragma once
// A canvas host built through the construction steps from the default plugin
// table, plus a "box" element plugin whose entities have a plain behaviour
// and a render plugin that records every call it gets.

#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::renderer::testing {

using Calls = std::vector<std::string>;

// Overrides every render plugin operation and writes its name down.
class RecordingRenderPlugin : public scene::RenderPlugin {
 public:
  // The id is copied into a string, while the call list is borrowed and must outlive the plugin.
  // The last flag becomes the fixed answer of redraw_on_setting.
  RecordingRenderPlugin(std::string_view id, Calls* calls, bool redraw_on_setting = false)
      : id_(id), calls_(calls), redraw_on_setting_(redraw_on_setting) {}
  std::string_view id() const override { return id_; }
  // The comma operator writes the call down first and then yields the object, which keeps a
  // recorded answer to one expression.
  const RenderPlugin& as_any() const override { return note("as_any"), *this; }
  RenderPlugin& as_any_mut() override { return note("as_any_mut"), *this; }
  std::vector<std::uint8_t> supported_backends() const override { return note("supported_backends"), std::vector<std::uint8_t>{0, 1}; }
  void init_gpu(RenderTarget&) override { note("init_gpu"); }
  void begin_frame() override { note("begin_frame"); }
  void resize_targets(RenderTarget&, std::uint32_t w, std::uint32_t h) override {
    // The size is part of the entry, so a resize to 800 by 600 reads "box.resize_targets 800x600"
    // when the id is "box".
    note("resize_targets " + std::to_string(w) + "x" + std::to_string(h));
  }
  void preload(core::World&, std::span<const Entity>) override { note("preload"); }
  void attach_world(core::World&) override { note("attach_world"); }
  void update_world(core::World&, std::span<const Entity>) override { note("update_world"); }
  // The answer is no, so being asked and being updated can be told apart: a test sees
  // "box.wants_update" without a "box.update_world" caused by it.
  bool wants_update() const override { return note("wants_update"), false; }
  bool world_ready(const core::World&) const override { return note("world_ready"), true; }
  std::pair<std::uint64_t, std::uint64_t> load_progress(const core::World&) const override {
    return note("load_progress"), std::pair<std::uint64_t, std::uint64_t>{0, 0};
  }
  bool assets_ready(const core::World&) const override { return note("assets_ready"), true; }
  bool tracks_hover(const core::World&, Entity) const override { return note("tracks_hover"), false; }
  bool set_background_color(double, double, double, double) override { return note("set_background_color"), false; }
  // The value is dumped into the entry, so a test can check what arrived as well as that something
  // did.
  void set_host_setting(const nlohmann::json& value) override { note("set_host_setting " + value.dump()); }
  bool redraw_on_setting() const override { return note("redraw_on_setting"), redraw_on_setting_; }
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override {
    return note("instance_counts"), std::pair<std::uint32_t, std::uint32_t>{0, 0};
  }
  // Answers from the public flag, which a test flips between frames to keep the plugin updating or
  // to let it rest.
  bool is_animating() const override { return note("is_animating"), animating; }
  std::vector<Entity> active_entities() const override { return note("active_entities"), std::vector<Entity>{}; }
  std::pair<bool, double> redraw_interval() const override { return note("redraw_interval"), std::pair{false, 0.0}; }
  void update_camera(const core::Camera&, RenderTarget&) override { note("update_camera"); }
  bool redraw_on_camera_change() const override { return note("redraw_on_camera_change"), false; }
  std::vector<Entity> refresh_on_zoom(const core::World&, const std::unordered_set<Entity>&,
                                      const core::Camera&) const override {
    return note("refresh_on_zoom"), std::vector<Entity>{};
  }
  bool redraw_on_tool_state() const override { return note("redraw_on_tool_state"), true; }
  bool items_need_order_keys() const override { return note("items_need_order_keys"), true; }
  bool draws_entity(const core::World& w, Entity e) const override {
    note("draws_entity");
    // An entity without an EntityType gives null here and counts as not drawn.
    const auto* type = w.get<core::EntityType>(e);
    return type && type->name == "box";
  }
  bool keeps_live(const core::World&, Entity) const override { return note("keeps_live"), false; }
  bool breaks_drag_cache(const core::World&, Entity) const override { return note("breaks_drag_cache"), false; }
  std::vector<ecs::ComponentId> watched_component_types() const override {
    return note("watched_component_types"), std::vector<ecs::ComponentId>{};
  }
  void prepare(core::World&, std::span<const Entity>, scene::RenderContext&, std::vector<scene::DrawItem>&) override {
    note("prepare");
  }
  void draw(RenderBackend&, const scene::DrawBatch&, scene::PassContext&) override { note("draw"); }
  void draw_boxed(RenderBackend&, const scene::DrawItem&, scene::PassContext&) override { note("draw_boxed"); }
  bool clear_when_idle() const override { return note("clear_when_idle"), false; }
  bool prepare_on_pan() const override { return note("prepare_on_pan"), true; }
  void draw_preview(RenderBackend&, scene::PassContext&) override { note("draw_preview"); }
  bool contributes_to_bounds() const override { return note("contributes_to_bounds"), true; }

  bool animating = false;

 private:
  // Const, although it appends, because the list is reached through a pointer; that is what lets
  // the const queries record themselves. Entries have the form id, dot, operation, as in
  // "box.begin_frame".
  void note(std::string what) const { calls_->push_back(id_ + "." + what); }
  std::string id_;
  Calls* calls_;
  bool redraw_on_setting_;
};

// The shape every "box" element has: the default behaviour.
class BoxBehavior : public core::ElementBehavior {};

class BoxDescriptor : public scene::IdDescriptor {
 public:
  BoxDescriptor() : IdDescriptor("box") {}
  bool owns_entity(const core::World& w, Entity e) const override {
    const auto* type = w.get<core::EntityType>(e);
    return type && type->name == "box";
  }
  // Pairs a predicate with a shared behaviour and puts the pair at the end of the list, after
  // those already registered. HostFrame puts its own pair for "box" at the front instead.
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(
        {[](const core::World& w, Entity e) {
           const auto* type = w.get<core::EntityType>(e);
           return type && type->name == "box";
         },
         std::make_shared<BoxBehavior>()});
  }
  // Returns what the test stored in props, or nothing while it is unset.
  std::optional<nlohmann::json> element_props(const core::World&, Entity) const override { return props; }
  bool claims_selection(const core::World&, std::span<const Entity>) const override { return claims; }
  // Copies the span into a vector of its own, since the caller's storage need not last until the
  // test looks. Returning the whole tree reports each of its entities as collected.
  std::vector<Entity> on_despawn(core::World&, std::span<const Entity> tree) const override {
    despawn_trees.emplace_back(tree.begin(), tree.end());
    return {tree.begin(), tree.end()};
  }
  void after_despawns(core::World&, std::span<const Entity> collected) const override {
    after_despawn_calls.emplace_back(collected.begin(), collected.end());
  }
  // These four are mutable because the overrides that record into them are const, and because a
  // test sets the answers on a live descriptor.
  mutable std::optional<nlohmann::json> props;
  mutable bool claims = false;
  mutable std::vector<std::vector<Entity>> despawn_trees;
  mutable std::vector<std::vector<Entity>> after_despawn_calls;
};

// The default set with the box plugin and its recording renderer appended.
struct HostParts {
  Calls calls;
  // Both pointers are null until default_set_with_box fills them, and they do not own what they
  // point to.
  RecordingRenderPlugin* recorder = nullptr;
  BoxDescriptor* box = nullptr;
  std::vector<HostEvent> delivered;
};

inline scene::PluginSet default_set_with_box(HostParts& parts, bool redraw_on_setting = false) {
  scene::PluginSet set = composition::default_plugin_set();
  auto descriptor = std::make_unique<BoxDescriptor>();
  // The raw pointer has to be taken before the move below empties the unique_ptr; the object
  // itself stays at the same address. The recorder is handled the same way.
  parts.box = descriptor.get();
  auto recorder = std::make_unique<RecordingRenderPlugin>("box", &parts.calls, redraw_on_setting);
  parts.recorder = recorder.get();
  scene::register_plugin_with_renderer(set, std::move(descriptor), std::move(recorder));
  return set;
}

// A box entity of the world with a transform and a local box.
inline Entity spawn_box(core::World& world, core::Transform t, core::BoundingBox box) {
  // No stable id is bound here. A test whose JSON names the entity by number binds one itself, as
  // box_with_id does.
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::EntityType{"box"});
  (void)world.insert(e, t);
  (void)world.insert(e, box);
  (void)world.insert(e, core::SerializeTransform{});
  return e;
}

}  // namespace tarvel::renderer::testing
