#pragma once
// The geometry of a selection, the "selection" payload, its completion step
// and the operations that emit selection events.

#include <optional>
#include <span>
#include <string_view>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

std::optional<core::Rect> compute_selection_geometry(CanvasHost& host, std::span<const Entity> entities);
// A "selection" event for the entities, without the completion keys.
HostEvent selection_payload_json(CanvasHost& host, std::span<const Entity> entities,
                                 const std::optional<core::Rect>& geometry, std::string_view reason);
void enrich_selection_event(CanvasHost& host, HostEvent& event);
void emit_selection_event(CanvasHost& host, std::string_view reason);
void queue_selection_update(CanvasHost& host, std::string_view reason);
bool plugin_claims_selection(const CanvasHost& host);

nlohmann::json world_rect_json(const core::Rect& r);
nlohmann::json screen_rect_json(const CanvasHost& host, const core::Rect& r);

}  // namespace tarvel::renderer
