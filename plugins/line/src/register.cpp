/*
 * Bundles the connector code into the parts a scene can load: a descriptor, a world system, an
 * edit preview hook and, if wanted, the drawing tool. The descriptor answers for lines and
 * polylines and registers the component factories. The hook runs the label system when a handle is
 * being dragged or when something changed that could shift a label, and afterwards lets a preview
 * of the label text override the computed place.
 */
#include "tarvel/plugins/line/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/line_tool.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_line {

namespace {

// The connectors' plugin: the "line" property map, labels and bindings, and the toolbar's properties.
class LineDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  // An element that also carries a shape Geometry is not claimed here, even if it has a polyline.
  bool owns_entity(const core::World& world, core::Entity e) const override {
    return !world.has<plugin_shape_element::Geometry>(e) &&
           (world.has<plugin_line_element::LineGeometry>(e) || world.has<plugin_line_element::PolylineGeometry>(e));
  }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return line_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_line_component_factory());
    registry.register_component_factory(make_line_label_factory());
    registry.register_component_factory(plugin_line_element::make_line_binding_factory());
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    line_apply_props(world, entities, patch);
  }
};

// Decides whether the label system has to run when no handle is dragged. The checks go from cheap
// flags to the per-type change lists and stop at the first hit, so an idle frame costs little.
bool any_label_work(const core::World& world) {
  const auto& tracker = world.tracker();
  // A despawned entity can no longer be asked for its components, so any despawn counts as
  // possible label work.
  if (tracker.everything_changed || !tracker.despawned.empty()) return true;
  bool found = false;
  world.view<PendingLineLabel>().each([&](ecs::Entity, const PendingLineLabel&) { found = true; });
  if (found) return true;
  world.view<plugin_line_element::LineDoubleClickMarker>().each(
      [&](ecs::Entity, const plugin_line_element::LineDoubleClickMarker&) { found = true; });
  if (found) return true;
  // Types that can affect a label's place or size: the path, the label and its gap, the text
  // content, and the transform, box and parent of the entities involved.
  const core::ComponentTypeId types[] = {
      ecs::component_id<plugin_line_element::LineGeometry>(), ecs::component_id<plugin_line_element::PolylineGeometry>(),
      ecs::component_id<LineLabel>(), ecs::component_id<plugin_line_element::LineGap>(),
      ecs::component_id<plugin_text::TextBoxContent>(), ecs::component_id<core::Transform>(),
      ecs::component_id<core::BoundingBox>(), ecs::component_id<core::Parent>()};
  for (const auto type : types) {
    if (auto it = tracker.changed_by_type.find(type); it != tracker.changed_by_type.end() && !it->second.empty()) {
      return true;
    }
  }
  // Entities marked as changed in full are kept apart from the per-type lists and need this check
  // of their own.
  return !tracker.fully_changed.empty();
}

// Keeps connector labels on their connectors every frame; a dragged label
// follows the pointer, the label of another dragged handle its preview.
class LineEditPreviewHook final : public scene::EditPreviewHook {
 public:
  void resolve_edit_preview(core::World& world, core::ToolState& state) const override {
    std::optional<core::HandleEditPreview> drag = core::get_handle_edit_preview(state);
    // A zero generation is treated as no drag, so the entity of such a preview is never looked up.
    if (drag && drag->entity_generation == 0) drag.reset();
    // A running drag always passes, because the pointer can move without any component being
    // marked as changed.
    if (!drag && !any_label_work(world)) return;
    std::optional<ecs::Entity> text;
    if (drag) {
      // Stays empty when the dragged entity has no label; the label system still runs, but the
      // preview step after it is skipped.
      if (const auto* label = world.get<LineLabel>(drag->entity())) text = label->text_entity;
    }
    std::optional<LabelDrag> label_drag;
    // Only the label's own handle makes the label follow the pointer. For another handle
    // label_drag stays empty and just the text entity is passed on.
    if (drag && drag->handle_id == plugin_line_element::kLabelHandleCode) {
      label_drag = LabelDrag{drag->entity(), {drag->x, drag->y}};
    }
    line_label_system(world, text, label_drag);
    if (!text) return;
    // Has to come after the label system, which may have placed the text itself; the preview is
    // meant to have the last word.
    const auto preview = state.preview_transform(*text);
    auto* t = world.get_mut<core::Transform>(*text);
    if (!preview || !t) return;
    // Exact comparison is intended: the values are copies of each other once applied, so an
    // unchanged preview does not mark the transform again every frame.
    const auto same = [](float a, float b) { return a == b; };
    if (same(t->x, preview->x) && same(t->y, preview->y) && same(t->scale_x, preview->scale_x) &&
        same(t->scale_y, preview->scale_y) && same(t->rotation, preview->rotation) && same(t->extra, preview->extra)) {
      return;
    }
    *t = *preview;
    world.tracker().mark_changed<core::Transform>(*text);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<LineDescriptor>();
}

std::unique_ptr<core::systems::WorldSystem> make_world_system() { return make_line_world_system(); }

std::unique_ptr<scene::EditPreviewHook> make_edit_preview_hook() {
  return std::make_unique<LineEditPreviewHook>();
}

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<LineTool>(); }

// The tool is added only on request, so a scene without editing still gets labels, bindings and
// the per-frame upkeep.
void register_line(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_world_system());
  scene::push_edit_preview_hook(set, make_edit_preview_hook());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_line
