/*
 * Connects the host's plugin interface to the layout plugin's free functions, each override
 * passing its arguments on to one of them. The descriptor has no fields, so whatever must outlast
 * a call lives in the world or in the tool state. A drag runs through start, move and finish,
 * sharing the state kept under "layout.drag". Despawning is split in two: containers are gathered
 * first and laid out again afterwards.
 */
#include "tarvel/plugins/layout/descriptor.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/layout/drag.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/props.hpp"
#include "tarvel/plugins/layout/register.hpp"

namespace tarvel::plugin_layout {

namespace {

using ecs::Entity;

class LayoutDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, Entity e) const override { return layout_owns_entity(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, Entity e) const override {
    return layout_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, Entity e) const override {
    return layout_capabilities(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override { register_layout_factories(registry); }
  void apply_props(core::World& world, std::span<const Entity> entities, const nlohmann::json& patch) const override {
    layout_apply_props(world, entities, patch);
  }
  void on_select_drag_start(core::ToolContext& ctx, std::span<const Entity> entities) const override {
    begin_layout_drag(ctx, entities);
  }
  void on_select_drag_move(core::ToolContext& ctx) const override { update_layout_drag(ctx); }
  // Needs only the tool state, since dropping a drag leaves the world alone.
  void clear_drag_state(core::ToolContext& ctx) const override { clear_layout_drag(ctx.state); }
  // Receives nothing but the context, so the drag must still be in the tool state when this runs;
  // clearing it earlier would leave nothing to commit.
  std::optional<core::HostEvent> finish_drag(core::ToolContext& ctx) const override { return finish_layout_drag(ctx); }
  // The component list is edited in place, so the caller's JSON carries the new membership.
  void assign_drop_target(core::World& world, std::optional<Entity> element, std::vector<nlohmann::json>& components,
                          std::optional<std::uint64_t> container, std::int32_t order) const override {
    assign_layout_item(world, element, components, container, order);
  }
  std::pair<std::optional<Entity>, std::uint32_t> drop_target_at(core::ToolContext& ctx, float x,
                                                                 float y) const override {
    return layout_drop_target_at(ctx, x, y);
  }
  bool excludes_from_snapping(core::ToolContext& ctx, std::span<const Entity> selection, Entity e) const override {
    return moves_with_selected_container(ctx.world, selection, e);
  }
  bool selection_geometry_changed(core::ToolContext& ctx, std::span<const Entity> entities) const override {
    return selection_layout_changed(ctx.world, entities);
  }
  bool selection_has_container(const core::World& world, std::span<const Entity> entities) const override {
    // The namespace is required: inside the class the bare name finds this method first, and the
    // call would recurse without end.
    return plugin_layout::selection_has_container(world, entities);
  }
  bool claims_selection(const core::World& world, std::span<const Entity> selected) const override {
    return layout_claims_selection(world, selected);
  }
  std::vector<Entity> on_despawn(core::World& world, std::span<const Entity> tree) const override {
    // Only reads the world. The containers returned here are the kind of list after_despawns
    // takes, once the tree is gone and the remaining members can close up.
    return containers_of_despawned(world, tree);
  }
  void after_despawns(core::World& world, std::span<const Entity> collected) const override {
    relayout_despawn_containers(world, collected);
  }
};

}  // namespace

// The caller owns the result. All overrides are const and there are no fields, so one instance can
// serve several worlds.
std::unique_ptr<scene::PluginDescriptor> make_layout_descriptor() { return std::make_unique<LayoutDescriptor>(); }

}  // namespace tarvel::plugin_layout
