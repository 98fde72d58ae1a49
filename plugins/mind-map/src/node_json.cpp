/*
 * Builds the JSON record of one mind map node from its components, in one of two forms. The
 * document form requires a Transform and takes the title from the label's text box when there is
 * one. Any other form works without a Transform and uses the title stored on the node. An entity
 * that is not a mind map node gives no record.
 */
#include "tarvel/plugins/mind-map/node_json.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_mind_map {

std::optional<nlohmann::json> mindmap_node_json(const core::World& world, ecs::Entity e, NodeJsonForm form) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr) return std::nullopt;
  const auto* t = world.get<core::Transform>(e);
  if (t == nullptr && form == NodeJsonForm::document) return std::nullopt;
  std::string title = node->title;
  if (form == NodeJsonForm::document) {
    // The label's blocks win over node->title here, so the two forms can carry different titles
    // for the same node when the label and the stored title differ.
    if (const auto* label = world.get<plugin_text::TextBoxContent>(e)) title = plugin_text::blocks_to_plain_text(label->blocks);
  }
  // Entities are written as their raw bits, not as stable ids. The zero position is reached only
  // outside the document form, which has already returned if the Transform is missing.
  nlohmann::json out{{"type", "mindmap.node"},
                     {"title", std::move(title)},
                     {"root", node->root.to_bits()},
                     {"order", node->order},
                     {"collapsed", node->collapsed},
                     {"branchColor", node->branch_color},
                     {"shape", mindmap_shape_name(node->shape)},
                     {"width", utils::json_f32(node->width)},
                     {"height", utils::json_f32(node->height)},
                     {"fontSize", utils::json_f32(node->font_size)},
                     {"x", utils::json_f32(t ? t->x : 0.0f)},
                     {"y", utils::json_f32(t ? t->y : 0.0f)},
                     {"direction", mindmap_orientation_name(node->orientation)},
                     {"auto", node->auto_layout},
                     {"connectorStyle", mindmap_connector_style_name(node->connector_style)}};
  // Parent and side are left out when unset, so a reader must take a missing key to mean none.
  if (node->parent) out["parent"] = node->parent->to_bits();
  if (node->side != kNoSide) out["side"] = mindmap_direction_name(node->side);
  // Both forms carry z: a command without it would be read back at 0 in this world while the
  // document, which only takes the fields a command holds, keeps the old z.
  if (const auto* z = world.get<core::ZIndex>(e); z != nullptr && z->z != 0) out["zIndex"] = z->z;
  return out;
}

}  // namespace tarvel::plugin_mind_map
