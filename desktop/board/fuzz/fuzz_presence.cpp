// Peers' JSON as it reaches the board: each line a presence payload of one of two
// participants (follow, present, summon, laser, gesture previews) and a host event payload
// (embed activations, property patches). Nothing may crash or leave a camera non-finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_text.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/presence.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel;
  static renderer::CanvasHost* host = renderer::create_canvas_host(composition::default_plugin_set()).release();
  desktop::board::own_participant_id_tls() = "me";
  desktop::board::follow_state_tls().board_owner_id = "owner";
  desktop::board::follow_state_tls().followed_user = "owner";
  auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
  const desktop::board::HostEventRoute route{"b", "s", tx, true};

  std::string_view text(reinterpret_cast<const char*>(data), size);
  double now = 1000.0;
  int line = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto value = client::parse_json_text(part);
    if (!value) continue;
    desktop::board::handle_host_event(route, {line % 2 ? "iframe_activate" : "plugin_selection_update", *value});
    std::vector<client::PresenceEvent> items{{line % 2 ? "owner" : "other", std::move(*value)}};
    desktop::board::handle_presence_items(*host, std::move(items), now);
    now += 16.0;
    ++line;
  }
  const auto& cam = host->camera_controller;
  if (!std::isfinite(cam.to_x) || !std::isfinite(cam.to_y) || !std::isfinite(cam.to_zoom)) std::abort();
  desktop::board::host_embed_activations_tls().clear();
  desktop::board::host_external_urls_tls().clear();
  desktop::board::host_board_api_events_tls().clear();
  desktop::board::outgoing_presence_tls().clear();
  return 0;
}
