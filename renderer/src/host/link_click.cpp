/*
 * Resolves the url of a clicked link to an entity of this world and passes its bounds to
 * zoom_to_bounds, changing the event only once every check has passed.
 */
#include "link_click.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::renderer {

void fly_to_link_target(CanvasHost& host, core::HostEvent& event) {
  if (event.name != "link_click" || !event.payload) return;
  // A copy, so each early return leaves the event as it came.
  nlohmann::json payload = event.payload->get();
  const auto url = utils::json_string_member(payload, "url");
  if (!url) return;
  const auto target = core::entity_id_from_link_url(host.world, *url);
  if (!target || !host.world.alive(*target)) return;
  const auto bounds = core::element_world_bounds(host.behaviors(), host.world, *target);
  if (!bounds) return;
  zoom_to_bounds(host, *bounds);
  payload["flown"] = true;
  event.payload = utils::JsonBox(std::move(payload));
}

}  // namespace tarvel::renderer
