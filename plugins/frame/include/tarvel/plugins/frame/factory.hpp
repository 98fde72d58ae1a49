#pragma once
// The "frame" component: building a frame from its property map, updating
// it, writing it back, its title text box and its border; and the factory's
// hooks around titles, owners and the elements a frame holds.

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_frame {

using core::ApplyResult;
using core::Entity;
using core::World;

inline constexpr std::string_view kFrameKey = "frame";
inline constexpr float kTitleHeight = 40.0f;
inline constexpr float kTitleFontSize = 13.0f;

ApplyResult frame_insert_from_json(World& world, Entity e, const nlohmann::json& props);
// Title and notes stay when the map leaves them out.
ApplyResult frame_set_from_json(World& world, Entity e, const nlohmann::json& props);
std::optional<nlohmann::json> frame_component_to_json(const World& world, Entity e);
// The "frame" component is never taken off alone: a frame ends with its
// entity. A remote removal is accepted and leaves the frame as it is, so
// replaying it never fails.
ApplyResult frame_remove(World& world, Entity e);

Entity spawn_frame_title_text(World& world, Entity frame, float width, float height, std::string_view title,
                              const Color& title_color, const Color& title_fill_color);
void ensure_frame_border(World& world, Entity e, float width, float height, float stroke_width,
                         const Color& stroke_color, std::uint32_t stroke_style);
std::array<std::pair<float, float>, 5> frame_border_points(float width, float height);

// The title text's background: `fill` on every span when its alpha is above 0, else none.
void set_title_background(std::vector<plugin_text::TextBlock>& blocks, const Color& fill);

// Hooks of the factory.
bool is_title_of(const World& world, Entity frame, Entity text);
std::optional<Entity> ensure_frame_title(World& world, Entity frame);
void frame_on_changed(World& world, Entity e);
void frame_sync_title_from_child(World& world, Entity owner, Entity child);
std::optional<Entity> frame_owner_entity(const World& world, Entity e);
std::optional<std::pair<nlohmann::json, nlohmann::json>> frame_owner_edit_json(World& world, Entity owner,
                                                                             Entity child);
std::vector<Entity> frame_child_entities(const World& world, Entity frame);
std::vector<Entity> frame_contained_entities(const World& world, Entity frame);

std::unique_ptr<core::ComponentFactory> make_frame_factory();

}  // namespace tarvel::plugin_frame
