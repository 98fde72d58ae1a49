#pragma once
// The stateless descriptor of one plugin id: which entities it owns, their
// element properties and capabilities, its factories and behaviours, and the
// hooks the canvas host calls around property patches, drags and despawns.
// Every operation but id has the default of a plugin that does not provide it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class World;
class ToolState;
class ComponentRegistry;
}  // namespace tarvel::core

namespace tarvel::scene {

using ecs::Entity;
struct PluginSet;

class PluginDescriptor {
 public:
  virtual ~PluginDescriptor() = default;

  virtual std::string_view id() const = 0;
  virtual bool owns_entity(const core::World& world, Entity e) const;
  virtual std::optional<nlohmann::json> element_props(const core::World& world, Entity e) const;
  virtual std::vector<std::string> capabilities(const core::World& world, Entity e) const;
  virtual void register_factories(core::ComponentRegistry& registry) const;
  virtual void register_behaviors(PluginSet& set) const;
  virtual void apply_props(core::World& world, std::span<const Entity> entities, const nlohmann::json& patch) const;
  // Asked only in some host modes; false drops the patch.
  virtual bool accepts_patch_in_mode(core::World& world, std::span<const Entity> entities,
                                     const nlohmann::json& patch) const;
  virtual void apply_setting(core::World& world, const nlohmann::json& value) const;
  virtual void after_apply_props(core::World& world, std::span<const Entity> entities,
                                 std::string_view applied_by) const;
  virtual void begin_drag() const {}
  virtual std::optional<std::vector<Entity>> drag_targets() const { return std::nullopt; }
  virtual std::uint8_t drop_mode() const { return 2; }
  virtual void end_drag() const {}
  virtual void clear_drag_state(core::ToolState& state) const;
  virtual std::optional<std::vector<Entity>> relayout_targets() const { return std::nullopt; }
  virtual void on_props_applied(core::World& world, std::span<const Entity> entities) const;
  virtual std::uint32_t layout_revision() const { return 0; }
  virtual bool accepts_drop(core::World& world, std::span<const Entity> entities, Entity target) const;
  virtual bool handles_selection_edit(const core::World& world, std::span<const Entity> entities) const;
  virtual std::uint8_t selection_action(const core::World& world, std::span<const Entity> entities) const;
  virtual bool wants_relayout(const core::World& world, std::span<const Entity> entities) const;
  virtual bool claims_selection(const core::World& world, std::span<const Entity> selected) const;
  virtual std::vector<Entity> on_despawn(core::World& world, Entity e) const;
  virtual void after_despawns(core::World& world, std::span<const Entity> collected) const;
};

}  // namespace tarvel::scene
