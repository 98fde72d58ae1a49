// Which render plugin operations each host operation calls, in order, as the
// recording plugin sees them.
#include <gtest/gtest.h>

#include <functional>

#include "headless_device.hpp"
#include "host_box_style.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::Calls;

class HostCallOrder : public testing::HeadlessTest {};

// Runs a list of host operations against one host and compares the log in parts.calls with the
// exact sequence expected, so an extra, missing or reordered call fails. An empty list states that
// the operation must not reach the plugin at all.
TEST_F(HostCallOrder, EachHostOperationCallsItsPluginOperationsInOrder) {
  testing::HostParts parts;
  auto owned_host = testing::styled_box_host(parts);
  CanvasHost& host = *owned_host;
  host.client_ids.set_client_ordinal(1);
  auto backend = std::make_unique<GpuBackend>();
  // No size is set on the target here; the set-up log below shows the one it brings, 1280x720.
  backend->set_target(board_offscreen_target(instance, adapter, device, queue));
  BoardLoad board;
  // The board's entities are keyed by id written as text; the same id is used as a number below to
  // find the loaded box.
  board.entities = json{{"4294967297",
                         {{"box.style", {{"fill", "red"}}},
                          {"transform", {{"position", {0, 0}}, {"rotation", 0}, {"scale", {1, 1}}}},
                          {"bounds", {{"min", {0, 0}}, {"max", {10, 10}}}}}}};
  host_set_up(host, board, std::move(backend));
  // Checked before the steps run, because each step clears the log.
  EXPECT_EQ(parts.calls, (Calls{"box.supported_backends", "box.init_gpu", "box.supported_backends",
                                "box.resize_targets 1280x720", "box.contributes_to_bounds", "box.draws_entity"}))
      << "construction: GPU set-up under the backend test, target size, content bounds";
  const Entity box = *host.world.resolve_entity(4294967297);

  // std::function lets lambdas of different types share one array; they capture the host by
  // reference and act on it when run.
  struct Step {
    const char* name;
    std::function<void()> run;
    Calls expected;
  };
  // The order matters, since the steps share the host: the history step undoes what an earlier
  // step left on the undo stack, and the box is despawned last because selection and patching need
  // it. For the resize, the plugin receives the last pair of sizes, 1600x1200, not 800x600.
  const Step steps[] = {
      {"frame_pending", [&] { (void)frame_pending(host); }, {"box.is_animating"}},
      {"set_host_setting for the plugin", [&] { set_host_setting(host, "box", json{{"k", 1}}); },
       {"box.set_host_setting {\"k\":1}", "box.redraw_on_setting"}},
      {"set_host_setting for nobody", [&] { set_host_setting(host, "nobody", json{{"k", 2}}); }, {}},
      {"frame_pending with a refresh due", [&] {
         // With a refresh due the answer is known already, so the plugin is not asked whether it
         // is animating, unlike in the first step.
         internals(host).full_refresh_frames = 1;
         (void)frame_pending(host);
         // Put back to 0 so that the forced refresh does not carry over into the following steps.
         internals(host).full_refresh_frames = 0;
       }, {}},
      {"resize_viewport", [&] { resize_viewport(host, 800, 600, 2.0f, 1600, 1200); },
       {"box.supported_backends", "box.resize_targets 1600x1200"}},
      {"board_content_bounds", [&] { (void)board_content_bounds(host); }, {"box.contributes_to_bounds", "box.draws_entity"}},
      // Commits, selection, history and events never reach the renderers.
      {"select_entity", [&] { select_entity(host, box); }, {}},
      {"apply_plugin_command", [&] { apply_plugin_command(host, "style", std::vector{box}, json{{"fill", "blue"}}); }, {}},
      {"host_apply_tool_response", [&] {
         core::ToolResponse r;
         core::PasteSpawn s;
         // Each object in the array becomes one component of the spawn: style, type, transform and
         // bounds.
         for (auto& c : testing::box_components(30, 30)) s.components.emplace_back(c);
         r.paste_entities.push_back(std::move(s));
         host_apply_tool_response(host, std::move(r));
         // Flushing inside the step puts any plugin call made during event delivery into this
         // step's log.
         flush_host_events(host);
       }, {}},
      {"apply_history_step", [&] { (void)apply_history_step(host, host.undo_stack.back().get(), true); }, {}},
      {"apply_world_commands", [&] {
         apply_world_commands(host, std::vector<core::WorldCommand>{core::WorldCommand::Despawn{box.to_bits()}},
                              *host.component_registry);
       }, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Drops the calls of the set-up or the step before, so that the log holds this step's calls
    // alone.
    parts.calls.clear();
    step.run();
    EXPECT_EQ(parts.calls, step.expected);
  }
}

}  // namespace
}  // namespace tarvel::renderer
