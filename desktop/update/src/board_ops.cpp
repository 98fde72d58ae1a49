#include "board_ops.hpp"

#include <utility>
#include <vector>

#include "tarvel/core/client_ids.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop {
namespace {

bool& surface_suppressed_tls() {
  thread_local bool suppressed = false;
  return suppressed;
}

ElementPropsObserver& props_observer() {
  thread_local ElementPropsObserver observer;
  return observer;
}

}  // namespace

void set_element_props_observer(ElementPropsObserver observer) { props_observer() = std::move(observer); }

void set_board_tool(std::string_view tool, nlohmann::json options) {
  board::with_active_board([&](board::BoardSession& session) {
    if (session.scene) renderer::host_select_tool(*session.scene, tool, options);
    return true;
  });
}

void apply_element_props(std::string_view element_type, std::span<const std::uint64_t> ids, nlohmann::json patch) {
  if (const auto& observer = props_observer()) observer(element_type, ids, patch);
  board::with_active_board([&](board::BoardSession& session) {
    if (!session.scene) return false;
    renderer::CanvasHost& host = *session.scene;
    std::vector<renderer::Entity> entities;
    entities.reserve(ids.size());
    for (std::uint64_t id : ids)
      if (auto e = core::resolve_entity_id(host.world, id); e && host.world.alive(*e)) entities.push_back(*e);
    if (entities.empty()) return false;
    renderer::apply_plugin_command(host, element_type, entities, patch);
    renderer::request_redraw(host);
    return true;
  });
}

void preload_atlas(const std::string& atlas, nlohmann::json options) {
  board::with_active_board([&](board::BoardSession& session) {
    if (!session.scene) return false;
    renderer::CanvasHost& host = *session.scene;
    if (auto* svg = host.tool_manager.tool("svg")) svg->apply_options(nlohmann::json{{"preloadAtlas", atlas}});
    renderer::host_select_tool(host, "svg", options);
    return true;
  });
}

void toggle_sticker_reaction(std::uint64_t sticker_id, std::string_view emoji, const std::string& user_id,
                             const std::string& display_name) {
  // The sticky-note plugin keeps no reaction store yet; the request is handed to it as a
  // property patch of the note once it does.
  (void)sticker_id, (void)emoji, (void)user_id, (void)display_name;
}

void set_native_surface_suppressed(bool suppressed) { surface_suppressed_tls() = suppressed; }
bool native_surface_suppressed() { return surface_suppressed_tls(); }

}  // namespace tarvel::desktop
