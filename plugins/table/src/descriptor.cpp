/*
 * Connects the table plugin to the host: it says which entities belong to the plugin, what they
 * can do and what properties they expose, and registers the factories and behaviours.
 * TableDescriptor is a thin adapter without state, and its methods forward to free functions that
 * read the World. Two of them do real work: one decides from the change tracker whether a selected
 * table's geometry may have changed, the other builds the JSON that describes a cell's text, slot
 * and group.
 */
#include "tarvel/plugins/table/descriptor.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "json_numbers.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/behavior.hpp"
#include "tarvel/plugins/table/factory.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_table {

namespace {

using nlohmann::json;


// Holds no data, so one instance can answer for any number of worlds.
class TableDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  // Cells are claimed along with tables, and by is_table_cell's rule this takes in any direct
  // member of a table's group.
  bool owns_entity(const core::World& world, core::Entity e) const override {
    return is_table(world, e) || is_table_cell(world, e);
  }
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    return table_cell_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return table_capabilities(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override { register_table_factories(registry); }
  void register_behaviors(scene::PluginSet& set) const override { register_table_behaviors(set); }
  bool selection_geometry_changed(core::ToolContext& ctx, std::span<const core::Entity> entities) const override {
    return table_selection_changed(ctx.world, entities);
  }
};

}  // namespace

// The cell test comes first, so a table that is itself a member of another table reports the
// cell's capabilities. An entity of neither kind gets an empty list.
std::vector<std::string> table_capabilities(const core::World& world, core::Entity e) {
  if (is_table_cell(world, e)) return {"table", "shape", "text"};
  if (is_table(world, e)) return {"table"};
  return {};
}

// Returns true at the first selected table that the tracker shows as touched, either itself or
// through one of its cells. Selected entities that are no tables are passed over, so a selection
// of cells alone, or an empty one, gives false.
bool table_selection_changed(const core::World& world, std::span<const core::Entity> entities) {
  const auto& tracker = world.tracker();
  // An entity counts as changed when it was spawned, was marked changed as a whole, or is in the
  // set of one of the given types. A null set means that the tracker has nothing for that type.
  const auto changed = [&](core::Entity e, std::span<const ecs::ComponentId> types) {
    if (tracker.spawned.contains(e) || tracker.fully_changed.contains(e)) return true;
    return std::ranges::any_of(types, [&](ecs::ComponentId type) {
      const auto* set = tracker.tracker_set_for_type(type);
      return set != nullptr && set->contains(e);
    });
  };
  // The ids are looked up once, on the first call, because this check can run each frame.
  static const ecs::ComponentId table_types[] = {ecs::component_id<TableMeta>(), ecs::component_id<core::GroupMembers>(),
                                                 ecs::component_id<core::Transform>(),
                                                 ecs::component_id<core::BoundingBox>()};
  // GroupMember is among the cell types so that an entity joining the table is noticed even if it
  // was not moved or resized.
  static const ecs::ComponentId cell_types[] = {
      ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::GroupMember>(), ecs::component_id<plugin_shape_element::Geometry>()};
  for (const core::Entity e : entities) {
    if (!is_table(world, e)) continue;
    // A despawned cell names its table no more: any despawn may have shrunk the table.
    if (tracker.everything_changed || !tracker.despawned.empty() || changed(e, table_types)) return true;
    // The changed entities, not the table's cells, are walked: most frames change nothing.
    const auto in_table = [&](core::Entity cell) {
      const auto* m = world.get<core::GroupMember>(cell);
      return m != nullptr && m->group == e;
    };
    if (std::ranges::any_of(tracker.spawned, in_table) || std::ranges::any_of(tracker.fully_changed, in_table)) return true;
    for (const auto type : cell_types)
      if (const auto* set = tracker.tracker_set_for_type(type); set && std::ranges::any_of(*set, in_table)) return true;
  }
  return false;
}

// Gives nullopt unless the entity is a cell with both a text box and a transform, since the text's
// world bounds need the two together. The slot and the group id are added only where their
// components exist.
std::optional<json> table_cell_element_props(const core::World& world, core::Entity e) {
  if (!is_table_cell(world, e)) return std::nullopt;
  const auto* box = world.get<plugin_text::TextBoxContent>(e);
  const auto* t = world.get<core::Transform>(e);
  if (box == nullptr || t == nullptr) return std::nullopt;
  // The absolute scale keeps sizes positive for a mirrored cell: a box width of 100 with scale_x =
  // -2 gives 200.
  const float w = box->box_width * std::fabs(t->scale_x);
  // A text box without a height is reported as a square of its width.
  const float h = box->box_height.value_or(box->box_width) * std::fabs(t->scale_y);
  const float ox = box->center.first, oy = box->center.second;
  json text = plugin_text::text_box_content_to_json(*box, plugin_text::record_font_metrics(world, *box));
  // Keys are assigned below, which the JSON library refuses on a value such as an array or a
  // string.
  if (!text.is_object()) text = json::object();
  // The corners are the text box's centre offset plus the cell's position, half a size to each
  // side: x = 50, no offset and a width of 100 give 0 to 100.
  text["textWorldBounds"] = json{
      {"min", {{"x", detail::f32(t->x + std::min(ox - w / 2.0f, ox + w / 2.0f))}, {"y", detail::f32(t->y + std::min(oy - h / 2.0f, oy + h / 2.0f))}}},
      {"max", {{"x", detail::f32(t->x + std::max(ox - w / 2.0f, ox + w / 2.0f))}, {"y", detail::f32(t->y + std::max(oy - h / 2.0f, oy + h / 2.0f))}}}};
  // These are written after the text codec has run, so the scaled sizes replace unscaled ones of
  // the same name.
  text["boxWidth"] = detail::f32(w);
  text["boxHeight"] = detail::f32(h);
  text["effectiveBoxWidth"] = detail::f32(w);
  text["effectiveBoxHeight"] = detail::f32(h);
  json out{{"text", std::move(text)}};
  if (const auto* meta = world.get<core::TableCellMeta>(e)) {
    // The span here is limited to the table's size and is written even when it is 1, unlike in the
    // cell codec, which writes the stored value and leaves out a 1.
    const auto span = get_table_cell_span(world, e).value_or(TableCellSpan{});
    out["tableCellMeta"] =
        json{{"row", meta->row}, {"col", meta->col}, {"rowSpan", span.row_span}, {"colSpan", span.col_span}};
  }
  if (const auto* m = world.get<core::GroupMember>(e)) out["groupId"] = m->group.to_bits();
  return out;
}

std::unique_ptr<scene::PluginDescriptor> make_table_descriptor() { return std::make_unique<TableDescriptor>(); }

}  // namespace tarvel::plugin_table
