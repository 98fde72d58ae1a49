/*
 * Gives each test its own host, with clock, camera, ids and events under the test's control.
 * Connectors and targets are spawned straight into the world, while pointer calls take world
 * points, map them to the screen through the render camera and enter through the host's input
 * handler. The host and the select tool read the same `now`, so for both of them time stands still
 * until it is raised. A handle edit runs as drag_handle and then release; the world, the delivered
 * events and the undo stack then show what was committed.
 */
#pragma once
// A headless canvas host with the line-element plugin and the select tool,
// driven through host_handle_input with world points, for handle drags,
// snapping and hits on real connectors.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/scene/plugin_parts.hpp"
#include "tarvel/plugins/line-element/register.hpp"

namespace tarvel::plugin_line_element::testing {

using nlohmann::json;

// "line.binding" comes with the connector plugin; here it comes alone.
class BindingDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return "line"; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_line_binding_factory());
  }
};

class ConnectorSelect : public ::testing::Test {
 protected:
  // `more` adds the plugins of a wider test (which then brings "line.binding" itself).
  explicit ConnectorSelect(std::function<void(scene::PluginSet&)> more = {}) {
    // The set has to be complete before the host is created, because it is moved into the host.
    auto set = scene::plugin_set_new();
    register_line_element(set, scene::Tools::without);
    if (more) {
      more(set);
    } else {
      scene::register_plugin(set, std::make_unique<BindingDescriptor>());
    }
    owned_host = renderer::create_canvas_host(std::move(set));
    host().now_ms = [this] { return now; };
    // The clock is set first, since the tool manager takes ownership of the tool below.
    auto select = std::make_unique<renderer::tools::SelectTool>();
    select->now_ms = [this] { return now; };
    host().tool_manager.register_tool(std::move(select));
    renderer::resize_viewport(host(), 800, 600, 1.0f, 800, 600);
    camera(0, 0, 1);
    host().tool_manager.set_active_tool("select", host().world, host().behaviors(), host().component_registry,
                                        &host().plugin_descriptors());
    host().event_callback = [this](renderer::HostEvent e) { delivered.push_back(std::move(e)); };
  }

  renderer::CanvasHost& host() { return *owned_host; }
  core::World& world() { return owned_host->world; }

  // pointer() maps through render_camera(), so the sync must follow the controller writes. The
  // moving flag is cleared last, leaving the camera at rest for the input that follows.
  void camera(float x, float y, float z) {
    host().camera_controller.x = x;
    host().camera_controller.y = y;
    host().camera_controller.zoom = z;
    renderer::sync_camera(host());
    host().camera_moving = false;
  }

  // The coordinates overwrite any same-named keys in `style`, which is a copy. A failed parse
  // fails the test but still returns the entity, as EXPECT_TRUE does not stop the helper.
  core::Entity line(float x0, float y0, float x1, float y1, json style = json::object()) {
    style["startX"] = x0;
    style["startY"] = y0;
    style["endX"] = x1;
    style["endY"] = y1;
    const core::Entity e = world().spawn_empty_entity();
    EXPECT_TRUE(line_geometry_from_json(world(), e, style).has_value());
    world().bind_stable_id(next_id++, e);
    return e;
  }
  core::Entity polyline(json points, json style = json::object()) {
    style["points"] = std::move(points);
    const core::Entity e = world().spawn_empty_entity();
    EXPECT_TRUE(polyline_geometry_from_json(world(), e, style).has_value());
    world().bind_stable_id(next_id++, e);
    return e;
  }
  // A connectable element centred on (x, y).
  core::Entity target(float x, float y, float w, float h) {
    const core::Entity e = world().spawn_empty_entity();
    (void)world().insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world().insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world().insert(e, core::Connectable{});
    world().bind_stable_id(next_id++, e);
    return e;
  }

  // An up reports no buttons, and neither does a move with `held` false, which makes it a hover.
  // `clicks` is passed on as given, so a double click has to send 2 itself.
  void pointer(std::uint8_t phase, float wx, float wy, bool held = true, std::uint8_t clicks = 1) {
    const auto [sx, sy] = renderer::world_to_screen(host().render_camera(), wx, wy);
    renderer::PointerInput p;
    p.phase = phase;
    p.x = sx;
    p.y = sy;
    p.buttons = phase == renderer::kPhaseUp || !held ? 0 : 1;
    p.click_count = clicks;
    renderer::host_handle_input(host(), p);
  }
  void down(float wx, float wy) { pointer(renderer::kPhaseDown, wx, wy); }
  void move(float wx, float wy) { pointer(renderer::kPhaseMove, wx, wy); }
  void up(float wx, float wy) { pointer(renderer::kPhaseUp, wx, wy); }
  void frame() { (void)renderer::host_frame_update(host(), gpu::TextureView{}, 800, 600); }

  // Selects `e`, presses on its handle at `from`, starts the drag and ends at `to`.
  void drag_handle(core::Entity e, float fx, float fy, float tx, float ty) {
    // The button is still down on return, so a test can read the snap state and the preview before
    // release().
    renderer::select_entity(host(), e);
    down(fx, fy);
    move(fx + 10, fy);
    now += 20;
    move(tx, ty);
  }
  void release(float tx, float ty) {
    up(tx, ty);
    frame();
  }

  // Flushes first so that queued events are included. The list keeps growing over the test; clear
  // `delivered` to look only at later ones. An event without payload yields a null json.
  std::vector<json> delivered_named(const std::string& name) {
    renderer::flush_host_events(host());
    std::vector<json> out;
    for (const auto& e : delivered) {
      if (e.name == name) out.push_back(e.payload ? e.payload->get() : json());
    }
    return out;
  }
  bool undo() {
    if (host().undo_stack.empty()) return false;
    // Copied before the pop destroys it. The entry is not kept anywhere, so a test that wants to
    // redo must take its own copy first.
    const json entry = host().undo_stack.back().get();
    host().undo_stack.pop_back();
    return renderer::apply_history_step(host(), entry, true);
  }
  const renderer::tools::SelectState& state() {
    return dynamic_cast<renderer::tools::SelectTool&>(*host().tool_manager.tool("select")).state;
  }

  std::unique_ptr<renderer::CanvasHost> owned_host;
  std::vector<renderer::HostEvent> delivered;
  double now = 1'000'000.0;
  // Starts above 2^40, so an id does not fit in 32 bits. The spawning helpers share the counter,
  // which keeps their ids distinct.
  std::uint64_t next_id = (std::uint64_t{1} << 40) + 1;
};

}  // namespace tarvel::plugin_line_element::testing
