/*
 * Ties mind-map nodes to work done around them: one function refreshes node labels after a
 * property write from elsewhere, and the others answer questions about a selection. Those only
 * read the world, and two of them consult the change tracker, so their answers depend on what it
 * has gathered since it was last cleared.
 */
#include "tarvel/plugins/mind-map/hooks.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"
#include "tarvel/plugins/mind-map/renderer/label_signature.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_mind_map {

namespace {

template <std::size_t N>
std::vector<core::Entity> changed_in(const core::World& world, const std::array<ecs::ComponentId, N>& types) {
  std::vector<core::Entity> out;
  world.tracker().changed_entities_for_types(types, out);
  return out;
}

}  // namespace

void mindmap_after_foreign_props(core::World& world, std::span<const core::Entity> entities,
                                 std::string_view applied_by, utils::text::Segmenter& segmenter) {
  if (applied_by == "text") return;
  for (const core::Entity e : entities) {
    // The signature check picks the nodes whose labels need work and leaves the rest alone. The
    // box is synced before the label is refreshed, and the follower comes last.
    if (!world.has<MindMapNode>(e) || !check_label_content_signature(world, e)) continue;
    sync_mindmap_label_box(world, e);
    refresh_mindmap_label(world, e, segmenter);
    if (world.has<MindMapInitialHeightValidation>(e)) world.remove<MindMapInitialHeightValidation>(e);
    (void)check_label_content_signature(world, e);
    sync_mindmap_follower(world, e);
  }
}

bool mindmap_selection_geometry_changed(const core::World& world, std::span<const core::Entity> selection) {
  static const std::array kTypes{ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
                                 ecs::component_id<MindMapNode>()};
  const auto changed = changed_in(world, kTypes);
  if (changed.empty()) return false;
  return std::ranges::any_of(selection, [&](core::Entity e) {
    return world.has<MindMapNode>(e) && std::ranges::find(changed, e) != changed.end();
  });
}

// Gives 1 for a lone node, 0 for a whole map, and 3 for part of a map or nodes of several maps. In
// a map of five nodes, selecting three gives 3 and selecting all five gives 0. A map of one node
// gives 1, since the size test comes first.
std::uint8_t mindmap_selection_handle_mode(const core::World& world, std::span<const core::Entity> selection) {
  if (selection.empty()) return scene::kNoHandleMode;
  if (selection.size() == 1 && world.has<MindMapNode>(selection[0])) return 1;
  std::optional<core::Entity> root;
  for (const core::Entity e : selection) {
    const auto* n = world.get<MindMapNode>(e);
    if (n == nullptr) return scene::kNoHandleMode;
    if (root && *root != n->root) return 3;
    root = n->root;
  }
  bool whole = true;
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& n) {
    // The root is set by now, because the selection was not empty. The view runs to its end, so
    // the flag spares further searches once a missing node is found.
    if (whole && n.root == *root && std::ranges::find(selection, e) == selection.end()) whole = false;
  });
  return whole ? 0 : 3;
}

bool mindmap_claims_selection(const core::World& world, std::span<const core::Entity> selection) {
  static const std::array kTypes{ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
                                 ecs::component_id<MindMapNode>(), ecs::component_id<plugin_text::TextBoxContent>()};
  const bool everything = world.tracker().everything_changed;
  const auto changed = changed_in(world, kTypes);
  return std::ranges::any_of(selection, [&](core::Entity e) {
    if (!world.has<MindMapNode>(e)) return false;
    const auto* box = world.get<plugin_text::TextBoxContent>(e);
    // A node whose text is being edited is claimed only if it, or the whole world, changed.
    return box == nullptr || !box->is_editing || everything || std::ranges::find(changed, e) != changed.end();
  });
}

}  // namespace tarvel::plugin_mind_map
