#pragma once
// Small host operations: redraw requests, host settings, tool selection,
// selection pruning, intent commits, z-index, ungrouping, component diffs,
// user colours and two list filters of the desktop.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

void request_redraw(CanvasHost& host);
// The next frame draws every element afresh.
void request_full_refresh(CanvasHost& host);
// The backend clears to the colour, and every render plugin that draws over it is told (and
// updates in the next frame). No redraw is requested.
void set_background_color(CanvasHost& host, double r, double g, double b);
// Stores a shared value in the host's typed resource store, keyed by its type; a value
// stored earlier under that type is replaced and dropped.
template <class T>
void insert_host_resource(CanvasHost& host, T value) {
  host.world.resources().insert(std::move(value));
}
// The live entity for a stable id, or for an id that carries live entity bits; none otherwise.
std::optional<Entity> resolve_entity_id(const CanvasHost& host, std::uint64_t id);
bool frame_pending(const CanvasHost& host);

// What the render plugins have of the assets their elements need (images, fonts, ...), summed
// over the plugins; active while some are still loading.
struct AssetLoadingProgress {
  bool active = false;
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;
};
AssetLoadingProgress asset_loading_progress(const CanvasHost& host);
void set_host_setting(CanvasHost& host, std::string_view name, const nlohmann::json& value);
void host_select_tool(CanvasHost& host, std::string_view name, const nlohmann::json& options);
void emit_active_tool(CanvasHost& host);
void prune_dead_selection(CanvasHost& host);
// Built, not queued; `intent` is "undo", "redo" or "text".
HostEvent emit_intent_world_commit(CanvasHost& host, nlohmann::json actions,
                                   const std::vector<core::YrsMutation>& ops, std::string_view intent);
// "{prefix}:{counter}", the counter then raised (saturating).
std::string next_client_event_id(CanvasHost& host);
// The text before the colon of every client event id. The board session gives each session its
// own, so that ids stay unique across sessions, reloads and other clients of the board.
void set_client_event_prefix(CanvasHost& host, std::string prefix);
void set_z_index(core::World& world, Entity e, std::int32_t z);
void ungroup_entity(CanvasHost& host, Entity group, std::unordered_set<Entity>& out);
void diff_component_commands(std::vector<core::WorldCommand>& forward, std::vector<core::WorldCommand>& inverse,
                             std::uint64_t entity, const std::optional<nlohmann::json>& before,
                             const std::optional<nlohmann::json>& after);

using Rgba = std::array<float, 4>;
// A participant's colour from the user id alone (HSV hue from FNV-1a, saturation 0.65, value 0.9).
Rgba user_color(std::string_view user_id);
std::uint32_t fnv1a32(std::string_view bytes);
// "#" and six lowercase hex digits.
std::string color_hex(const Rgba& color);

bool entity_has_none_of_three(const core::World& world, Entity e);
bool json_type_is_not_group_member(const nlohmann::json& component);

// The largest z of the normal layer's elements, from -1, plus 1; saturates at the largest i32.
// Parts and chrome without a stable id (a title, a caret, a reaction button or a table's hover
// buttons) do not count: what a new element gets must not hang on which of them the last frames
// made.
std::int32_t next_z_index(const core::World& world);

}  // namespace tarvel::renderer
