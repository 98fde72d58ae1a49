/*
 * Connects the connector code to the interfaces of the core and scene layers. The behavior methods
 * convert between the core vector and frame types and the plugin's own, then delegate to the
 * connector functions, with the world and tool state passed in on each call. Registration hands a
 * descriptor and a render plugin to the set; the descriptor in turn supplies the component
 * factories and the behavior entries. Those entries pair a geometry test with a behavior, which is
 * how an entity comes to be treated as a connector.
 */
#include "tarvel/plugins/line-element/register.hpp"

#include <cmath>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_line_element {

namespace {

class LineElementDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    // Each factory is moved into the registry, which takes it over from the list.
    for (auto& factory : line_element_factories()) registry.register_component_factory(std::move(factory));
  }
  void register_behaviors(scene::PluginSet& set) const override { register_line_element_behaviors(set); }
};

}  // namespace

namespace {

LinePoint to_point(core::Vec2 v) { return {v.x, v.y}; }
core::Vec2 to_vec(LinePoint p) { return {p.first, p.second}; }
core::OrientedFrame to_frame(const ConnectorFrame& f) { return {f.rect, f.rotation}; }

// Has static storage, so the span returned by snapshot_component_keys stays valid for as long as
// the program runs.
constexpr std::string_view kSnapshotKeys[] = {kPolylineKey, kLineGeometryKey, "line.label"};

}  // namespace

core::Rect LineElementBehavior::world_bounds(const core::Transform& wt, const core::BoundingBox& box) const {
  return connector_world_bounds(wt, box);
}

bool LineElementBehavior::contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                         float) const {
  return connector_contains_point(to_point(p), wt, box);
}

bool LineElementBehavior::hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                   const core::World& world, core::Entity e, float zoom) const {
  return connector_hit_test(to_point(p), wt, box, world, e, zoom);
}

std::optional<core::HandleHit> LineElementBehavior::handle_at_point(core::Vec2 p, const core::Transform& wt,
                                                                    const core::BoundingBox& box,
                                                                    const core::World& world, core::Entity e,
                                                                    float zoom) const {
  // The handle code is passed on undecoded. No hit becomes an empty optional, which keeps a miss
  // apart from a handle at the origin.
  const auto h = connector_handle_at_point(to_point(p), wt, box, world, e, zoom);
  if (!h) return std::nullopt;
  return core::HandleHit{h->x, h->y, h->code, h->flags};
}

core::Vec2 LineElementBehavior::adjust_point(const core::World& world, core::Entity e, std::uint32_t handle_id,
                                             core::Vec2 p, core::ToolState& state, float zoom) const {
  return to_vec(connector_adjust_point(handle_id, to_point(p), world, e, state, zoom));
}

// Clears the same snap state that has_transient_state reports on; a new kind of transient state
// has to be added to both.
void LineElementBehavior::clear_transient_state(core::ToolState& state) const { clear_line_snap_state(state); }

bool LineElementBehavior::has_transient_state(const core::ToolState& state) const {
  return has_line_snap_state(state);
}

std::optional<bool> LineElementBehavior::is_selectable(const core::World& world, core::Entity e) const {
  return connector_is_unbound(world, e);
}

// The optional is always filled, so a bound connector gets a definite no and not a missing answer.
std::optional<bool> LineElementBehavior::is_draggable(const core::World& world, core::Entity e) const {
  return connector_is_unbound(world, e);
}

// A bound connector is re-placed by the connector systems after the drag; a cached frame would not follow it.
bool LineElementBehavior::joins_frame_cache(const core::World& world, core::Entity e) const {
  return connector_is_unbound(world, e);
}

core::Vec2 LineElementBehavior::world_center(const core::Transform& wt, const core::BoundingBox& box) const {
  return to_vec(connector_world_center(wt, box));
}

// Works from the transform and box alone. selection_frame also receives the world and entity, so
// the two may differ for the same connector.
core::OrientedFrame LineElementBehavior::oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const {
  return to_frame(connector_scaled_frame(wt, box));
}

std::optional<core::OrientedFrame> LineElementBehavior::selection_frame(const core::Transform& wt,
                                                                        const core::BoundingBox& box,
                                                                        const core::World& world,
                                                                        core::Entity e) const {
  return to_frame(connector_selection_frame(wt, box, world, e));
}

// Constant, because this behavior is registered only for entities that carry line or polyline
// geometry.
bool LineElementBehavior::is_connector() const { return true; }

// The zoom argument is unused, so an edit does not depend on how far the view is zoomed. The
// return value is passed through from apply_handle_edit.
bool LineElementBehavior::apply_handle(core::Entity e, std::uint32_t handle_id, core::Vec2 point, core::World& world,
                                       core::ToolState& state, float) const {
  return apply_handle_edit(handle_id, to_point(point), world, e, state);
}

// The handle kind is packed into the id and must be decoded first. Label handles answer false, and
// each other kind answers true.
bool LineElementBehavior::refreshes_after_handle(std::uint32_t handle_id) const {
  return !is_label_edit_handle(decode_edit_handle(handle_id).kind);
}

std::span<const std::string_view> LineElementBehavior::snapshot_component_keys() const { return kSnapshotKeys; }

void LineElementBehavior::text_pointer(core::World& world, core::Entity e, core::Vec2 local,
                                       const core::ToolInputEvent&) const {
  // The tool hands over the point from the box's minimum corner, unscaled and
  // unrotated about the position; take it back to the world.
  LinePoint w = to_point(local);
  const auto t = core::world_transform(world, e);
  // Without a world transform or a box the conversion is impossible, and w keeps the local point
  // as given.
  if (const auto* box = world.get<core::BoundingBox>(e); t && box) {
    // The box minimum is added before scaling because the point is measured from that corner.
    // Local (10, 5) with box minimum (-20, -10) and scale 2 gives u = -20 and v = -10.
    const float u = (local.x + box->min_x) * t->scale_x, v = (local.y + box->min_y) * t->scale_y;
    const float c = std::cos(t->rotation), s = std::sin(t->rotation);
    // Rotation comes after scaling and translation last; another order would misplace the point
    // under uneven scale. Continuing with position (100, 100), no rotation gives (80, 90) and a
    // quarter turn gives (110, 80).
    w = {t->x + u * c - v * s, t->y + u * s + v * c};
  }
  record_double_click(world, e, w);
}

std::vector<std::pair<core::Entity, core::Transform>> LineElementBehavior::anchor_points(const core::World& world,
                                                                                         core::Entity e,
                                                                                         std::uint32_t handle_id,
                                                                                         core::Vec2 point) const {
  // Only queries the world, which is const here; the returned transforms are for the caller to
  // use.
  return handle_drag_followers(world, e, handle_id, to_point(point));
}

// A free function, because its address is stored in the behavior entry as the test for matching
// entities.
bool has_line_geometry(const core::World& world, core::Entity e) {
  return world.has<LineGeometry>(e);
}

bool has_polyline_geometry(const core::World& world, core::Entity e) {
  return world.has<PolylineGeometry>(e);
}

// Line and polyline geometry are separate components, so each needs its own entry with its own
// test; both lead to the same behavior class. Entries are appended without looking for existing
// ones, so a second call on the same set would duplicate them.
void register_line_element_behaviors(scene::PluginSet& set) {
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{&has_line_geometry, std::make_shared<const LineElementBehavior>()});
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{&has_polyline_geometry, std::make_shared<const LineElementBehavior>()});
}

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<LineElementDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<LineElementRenderPlugin>(); }

// Registers descriptor and renderer as a pair and gives up ownership of both. The Tools argument
// is unnamed because this plugin does not use it.
void register_line_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_line_element
