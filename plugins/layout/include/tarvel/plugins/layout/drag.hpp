#pragma once
// Dragging elements into, within and out of layout containers with the select tool, the
// membership of pasted elements, and the questions the host asks about containers.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/layout/drag_state.hpp"

namespace tarvel::plugin_layout {

// A sticker's or file's selection frame, else the element's world bounds.
std::optional<core::Rect> element_layout_bounds(const core::World& world, core::ElementBehaviors behaviors,
                                                ecs::Entity e);
// Members with bounds, in container order, `excluded` left out.
std::vector<SnapshotMember> container_members(const core::World& world, core::ElementBehaviors behaviors,
                                              ecs::Entity container, std::optional<ecs::Entity> excluded);
// The innermost grid container whose bounds hold the point (the first found on equal areas).
std::optional<ecs::Entity> layout_container_at(const core::World& world, float x, float y);

void begin_layout_drag(core::ToolContext& ctx, std::span<const ecs::Entity> entities);
void update_layout_drag(core::ToolContext& ctx);
void clear_layout_drag(core::ToolState& state);

// Points the element's "layout-item" at the container (appending one), or strips it without one.
void assign_layout_item(const core::World& world, std::optional<ecs::Entity> element,
                        std::vector<nlohmann::json>& components, std::optional<std::uint64_t> container,
                        std::int32_t order);
std::pair<std::optional<ecs::Entity>, std::uint32_t> layout_drop_target_at(core::ToolContext& ctx, float x, float y);

bool moves_with_selected_container(const core::World& world, std::span<const ecs::Entity> selected, ecs::Entity e);
bool selection_layout_changed(const core::World& world, std::span<const ecs::Entity> entities);
bool selection_has_container(const core::World& world, std::span<const ecs::Entity> entities);
bool layout_claims_selection(const core::World& world, std::span<const ecs::Entity> entities);
std::vector<ecs::Entity> containers_of_despawned(const core::World& world, std::span<const ecs::Entity> entities);
void relayout_despawn_containers(core::World& world, std::span<const ecs::Entity> containers);

}  // namespace tarvel::plugin_layout
