#pragma once
// Reaction badges under a sticky note, the note's reaction button and the
// badge hover reports. Sizes are screen pixels turned into world units with
// U(px) = px / zoom × scale.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/plugins/sticker/components.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_sticker {

// The note a badge or the reaction button belongs to.
struct ReactionButtonOwner {
  static constexpr const char* component_name = "tarvel_plugin_sticker::reaction::ReactionButtonOwner";
  Entity sticker{};
  friend bool operator==(const ReactionButtonOwner&, const ReactionButtonOwner&) = default;
};

struct ReactionBadge {
  static constexpr const char* component_name = "tarvel_plugin_sticker::reaction::ReactionBadge";
  std::string emoji;
  friend bool operator==(const ReactionBadge&, const ReactionBadge&) = default;
};

using ReactionGroups = std::vector<std::pair<std::string, std::uint32_t>>;

// Centre relative to the note's centre, and size.
struct ReactionRect {
  float cx = 0.0f;
  float cy = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct ReactionExtent {
  float width = 0.0f;
  float height = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
};

struct ReactionContentLayout {
  float icon_x = 0.0f;
  float icon_y = 0.0f;
  float text_x = 0.0f;
  float text_y = 0.0f;
  float box_width = 0.0f;
  float box_height = 0.0f;
};

float reaction_zoom(const core::World& world);
// None unless the note is a rectangle; the edit preview wins over the Transform.
std::optional<ReactionExtent> sticker_reaction_extent(const core::World& world, Entity sticker,
                                                      const core::ToolState* state);
// Compact badges (40 wide, no count) when the badges with their counts would be drawn below
// half their full size: their counts would be under 10 pixels.
bool reaction_compact(float width, float height, float zoom, const ReactionGroups& groups);
float reaction_badge_scale(float width, float height, float zoom, const ReactionGroups& groups, bool compact);
std::vector<ReactionRect> reaction_badge_rects(const ReactionGroups& groups, float width, float height, float zoom,
                                               float scale, bool compact);
ReactionContentLayout reaction_badge_content_layout(std::string_view text, float icon_size, float font_size,
                                                    float zoom, float scale, bool hide_count);
std::vector<std::string> reaction_user_names(const core::World& world, Entity sticker, std::string_view emoji);
// (z, layer); (1, 1) without a ZIndex or on layer 255.
std::pair<std::int32_t, std::uint8_t> sticker_z_index(const core::World& world, Entity sticker);
void sync_sticker_text_reserve(core::World& world, Entity sticker);
// The entity's direct children, then the entity.
void despawn_reaction_entity(core::World& world, Entity entity);

void handle_reaction_badges(core::World& world, float zoom, const core::ToolState* state);

std::array<float, 2> reaction_button_offset(const std::vector<ReactionRect>& rects, float width, float height,
                                            float zoom, float scale);
void spawn_reaction_button(core::World& world, Entity sticker, float zoom);
void remove_reaction_button(core::World& world, Entity sticker);
void set_reaction_ui_layer(core::World& world, Entity sticker, bool raised);
void update_reaction_hover_fill(core::World& world, Entity entity, float cursor_x, float cursor_y);

// Badges every frame, the hovered note's button and the badge hover reports.
class StickerReactionSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override;
  std::string_view name() const override { return "layout_reaction_badges"; }

  // The last report: a note (null: none) and the badge's emoji.
  struct Hover {
    Entity sticker{};
    std::optional<std::string> emoji;
  };
  const Hover& hover() const { return hover_; }
  std::optional<Entity> active_sticker() const { return active_; }

 private:
  Hover hover_;
  std::optional<Entity> active_;
};

}  // namespace tarvel::plugin_sticker
