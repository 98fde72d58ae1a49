#pragma once
// The geometry of a selection, the "selection" payload, its completion step
// and the operations that emit selection events.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

std::optional<core::Rect> compute_selection_geometry(CanvasHost& host, std::span<const Entity> entities);
// A "selection" event for the entities, without the completion keys (only the reason on a
// host that builds no selection records).
HostEvent selection_payload_json(CanvasHost& host, std::span<const Entity> entities,
                                 const std::optional<core::Rect>& geometry, std::string_view reason);
void enrich_selection_event(CanvasHost& host, HostEvent& event);
// The geometry, the payload and its completion at once: what enriching the payload gives,
// with the geometry worked out once.
HostEvent completed_selection_event(CanvasHost& host, std::span<const Entity> entities, std::string_view reason);

// One record of a "selection" payload, for the host's payload and the select
// tool's alike: the frame's "bounds" and "rotation" (null without a frame),
// "locked", "capabilities" (empty without descriptors), "entity_type" and
// "group_members" (named by `type_of`), "id" and "id_str".
nlohmann::json selection_record_json(const core::World& world, const scene::PluginDescriptorMap* descriptors,
                                     Entity e, const std::optional<core::OrientedFrame>& frame,
                                     const std::function<nlohmann::json(Entity)>& type_of);
// The "selection" event of the records.
HostEvent selection_event_of(nlohmann::json records, const std::optional<core::Rect>& overall,
                             std::string_view reason);
void emit_selection_event(CanvasHost& host, std::string_view reason);
// Whether the "selection" and "selection_update" events the host queues carry the selection's
// records. A host whose events nobody reads for the selection turns them off: its events then
// hold only {"reason": ...}, and nothing is built or enriched for them. The completed event
// (`completed_selection_event`) is built whole either way.
void set_selection_event_records(CanvasHost& host, bool built);
void queue_selection_update(CanvasHost& host, std::string_view reason);
bool plugin_claims_selection(const CanvasHost& host);

nlohmann::json world_rect_json(const core::Rect& r);
nlohmann::json screen_rect_json(const CanvasHost& host, const core::Rect& r);

}  // namespace tarvel::renderer
