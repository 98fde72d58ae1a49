#pragma once
// The stateless descriptor of one plugin id: which entities it owns, their
// element properties and capabilities, its factories and behaviours, and the
// hooks the canvas host and the select tool call around property patches,
// presses, drags, drops and despawns. Every operation but id has the default
// of a plugin that does not take part.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {
class World;
class ComponentRegistry;
}  // namespace tarvel::core

namespace tarvel::scene {

using ecs::Entity;
struct PluginSet;

// What a press hands the plugins besides the entity: the author the select tool holds.
struct PressView {
  std::string_view user_id;
  std::string_view display_name;
};

// Elements a press on an entity starts dragging out, with the cursor shown meanwhile.
struct DragRecord {
  std::vector<utils::JsonBox> components;
  core::Cursor cursor;
};

// Answers of press_target.
inline constexpr std::uint8_t kHoverNothing = 0;
inline constexpr std::uint8_t kHoverStopAsking = 1;
inline constexpr std::uint8_t kHoverNoOpinion = 2;
inline constexpr std::uint8_t kNoHandleMode = 255;

class PluginDescriptor {
 public:
  virtual ~PluginDescriptor() = default;

  virtual std::string_view id() const = 0;
  virtual bool owns_entity(const core::World& world, Entity e) const;
  virtual std::optional<nlohmann::json> element_props(const core::World& world, Entity e) const;
  // Every top-level key element_props can write, when the plugin knows them all (empty: not
  // known). A selection record keeps the owning plugin's keys, so when those already hold all
  // of these, this plugin's props need not be built at all.
  virtual std::span<const std::string_view> element_props_keys() const { return {}; }
  virtual std::vector<std::string> capabilities(const core::World& world, Entity e) const;
  virtual void register_factories(core::ComponentRegistry& registry) const;
  virtual void register_behaviors(PluginSet& set) const;
  virtual void apply_props(core::World& world, std::span<const Entity> entities, const nlohmann::json& patch) const;
  // Asked only in some host modes; false drops the patch.
  virtual bool handles_props(core::World& world, std::span<const Entity> entities,
                             const nlohmann::json& patch) const;
  virtual void apply_setting(core::World& world, const nlohmann::json& value) const;
  // Another plugin (`applied_by`) patched entities this plugin owns.
  virtual void after_foreign_props(core::World& world, std::span<const Entity> entities,
                                   std::string_view applied_by) const;
  virtual void on_select_drag_start(core::ToolContext& ctx, std::span<const Entity> entities) const;
  virtual std::optional<DragRecord> spawn_on_press(core::ToolContext& ctx, Entity e, const PressView& view) const;
  // kHoverNothing, kHoverStopAsking or kHoverNoOpinion.
  virtual std::uint8_t press_target(core::ToolContext& ctx, Entity e) const;
  // A move step has just written its previews.
  virtual void on_select_drag_move(core::ToolContext& ctx) const;
  virtual void clear_drag_state(core::ToolContext& ctx) const;
  // The drop at the end of a move; an event replaces the select tool's own commit.
  virtual std::optional<core::HostEvent> finish_drag(core::ToolContext& ctx) const;
  // Fits a pasted element's component list to the container it lands in (none: no container).
  // `element` is the element the paste copied, when it still exists.
  virtual void assign_drop_target(core::World& world, std::optional<Entity> element,
                                  std::vector<nlohmann::json>& components, std::optional<std::uint64_t> container,
                                  std::int32_t order) const;
  // The container a paste at (x, y) lands in, with its member count; none and 0 when none.
  virtual std::pair<std::optional<Entity>, std::uint32_t> drop_target_at(core::ToolContext& ctx, float x,
                                                                         float y) const;
  // True keeps the entity out of the move's snapping candidates.
  virtual bool excludes_from_snapping(core::ToolContext& ctx, std::span<const Entity> selection, Entity e) const;
  // True when the plugin changed the selection's chrome, so the frame is rebuilt.
  virtual bool selection_geometry_changed(core::ToolContext& ctx, std::span<const Entity> entities) const;
  // kNoHandleMode for no answer.
  virtual std::uint8_t selection_handle_mode(core::ToolContext& ctx, std::span<const Entity> entities) const;
  virtual bool selection_has_container(const core::World& world, std::span<const Entity> entities) const;
  virtual bool claims_selection(const core::World& world, std::span<const Entity> selected) const;
  // True when the plugin itself keeps the stacking order of these entities: a reorder of the
  // selection then changes nothing.
  virtual bool claims_reorder(const core::World& world, std::span<const Entity> selected) const;
  // Called while `tree` (an entity and its descendants) is still alive; the
  // entities returned come back in after_despawns once the batch is done.
  virtual std::vector<Entity> on_despawn(core::World& world, std::span<const Entity> tree) const;
  virtual void after_despawns(core::World& world, std::span<const Entity> collected) const;
};

}  // namespace tarvel::scene
