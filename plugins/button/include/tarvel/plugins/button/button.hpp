#pragma once
// The "button" component: its JSON reader and writer, replacing and removing
// its group of components, the behaviour entry and the hover system.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/plugins/button/components.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_button {

// "#"s stripped, the rest a 32-bit hex number: RRGGBBAA when its top byte is
// set, else RRGGBB with alpha 1; the default for anything else.
Color parse_color_or(const nlohmann::json* value, const Color& fallback);
// "#RRGGBB": each channel clamped, scaled by 255 in single precision and rounded.
std::string button_color_hex(const Color& c);

// Characters, not bytes, so a Cyrillic caption is measured like a Latin one.
std::size_t label_character_count(std::string_view text);

core::ApplyResult button_insert_from_json(core::World& world, core::Entity e, const nlohmann::json& json);
std::optional<nlohmann::json> button_to_json(const core::World& world, core::Entity e);
// Despawns the children and takes the button's components off (all but EntityType).
core::ApplyResult button_remove(core::World& world, core::Entity e);
// remove, then read, keeping the entity's Transform.
core::ApplyResult button_set_from_json(core::World& world, core::Entity e, const nlohmann::json& json);
// Despawns children of earlier reads that the ButtonConfig no longer names.
void button_on_changed(core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_button_factory();

bool is_button_entity(const core::World& world, core::Entity e);
std::vector<std::string_view> button_component_keys();
const std::vector<ecs::ComponentId>& button_watched_types();
void register_button_behaviors(scene::PluginSet& set);

// The hover system: folds a button's scale into its size, shows the hover
// colour on the pointer target and the normal colour again after, and lays
// out the icon and label children.
class ButtonRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void attach_world(core::World& world) override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  // True when the pointer target changed since the last update: hover follows
  // the pointer even in frames in which nothing else changed.
  bool wants_update() const override;
  bool draws_entity(const core::World& world, scene::Entity e) const override { return is_button_entity(world, e); }
  std::vector<ecs::ComponentId> watched_component_types() const override { return button_watched_types(); }

  bool full_scan_pending() const { return full_scan_pending_; }

 private:
  bool full_scan_pending_ = true;
  const core::World* world_ = nullptr;  // the board's world, from attach_world
  ecs::Entity last_target_{};
};

}  // namespace tarvel::plugin_button
