/*
 * Places what a mind map draws beside its nodes: it works out the connector lines, positions the
 * collapse badges and clears the label entities of hidden nodes. Both placing passes prefer the
 * live drag preview to the stored transform, so lines and badges follow a node while it is
 * dragged. The connector pass ends by keeping its inputs in a world resource, which the next call
 * checks against the change tracker before doing any work. Badges have no such gate and are each
 * compared with their own transform. The hidden markers are only read here, so they must be up to
 * date beforehand.
 */
#include "tarvel/plugins/mind-map/hover/placement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"

namespace tarvel::plugin_mind_map {

namespace {

constexpr float kBadgeGap = 7.0f;

// Tries the preview's world transform, then the entity's own Transform, then a default one, so a
// badge gets a position even when its node has no Transform yet.
core::Transform badge_anchor(const core::World& world, const core::ToolState* preview, core::Entity e) {
  std::optional<core::Transform> t;
  if (preview) t = core::effective_world_transform(*preview, world, e);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(e)) t = *own;
  }
  return t.value_or(core::Transform{});
}

// The drag previews of the last connector pass; connectors need no pass while nothing they read
// changed since it.
struct ConnectorUpkeepMemo {
  // Set at the end of a full pass, so a memo that was only just inserted never counts as a result
  // to keep.
  bool valid = false;
  std::unordered_map<core::Entity, core::Transform> preview;
  std::optional<MindMapObstacles> last;  // the boxes of the last pass, for what moved since
  std::unordered_set<core::Entity> members;  // the nodes and connectors of the last pass
  bool nested = false;  // some node lies under another element, whose moves move it
};

bool map_member(const core::World& world, core::Entity e) {
  return world.has<MindMapNode>(e) || world.has<MindMapConnector>(e);
}

// Nothing a connector reads changed since the last pass: no node or connector came, went or
// changed (an element a node lies under counts as one), nor did the drag previews. Changes
// elsewhere on the board leave the maps alone.
bool connector_inputs_unchanged(const core::World& world, const core::ToolState* preview) {
  const auto* memo = world.resources().get<ConnectorUpkeepMemo>();
  if (memo == nullptr || !memo->valid) return false;
  const auto& tracker = world.tracker();
  if (tracker.everything_changed) return false;
  // With nested nodes any spawn counts, since the new entity may bear on an element above a node.
  if (std::ranges::any_of(tracker.spawned, [&](core::Entity e) { return memo->nested || map_member(world, e); }))
    return false;
  // A despawned entity can no longer be asked for its components, so membership comes from the set
  // kept by the last pass.
  if (std::ranges::any_of(tracker.despawned, [&](core::Entity e) { return memo->nested || memo->members.contains(e); }))
    return false;
  static const std::array kTypes{ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
                                 ecs::component_id<MindMapNode>(), ecs::component_id<MindMapHidden>(),
                                 ecs::component_id<MindMapConnector>()};
  for (const ecs::ComponentId type : kTypes) {
    const auto* set = tracker.tracker_set_for_type(type);
    if (set == nullptr) continue;
    if (memo->nested ? !set->empty() : std::ranges::any_of(*set, [&](core::Entity e) { return map_member(world, e); }))
      return false;
  }
  // Stands in for a null preview, so that no preview and one without dragged nodes compare equal.
  static const std::unordered_map<core::Entity, core::Transform> kNone;
  return memo->preview == (preview ? preview->preview_transforms : kNone);
}

}  // namespace

float mindmap_zoom(const core::World& world) {
  // A missing camera, or a zoom that is NaN, zero, negative or tiny, gives 1, so callers can
  // divide by the result.
  const auto* camera = world.resources().get<core::CameraZoom>();
  return camera != nullptr && camera->zoom > 0.0001f ? camera->zoom : 1.0f;
}

float mindmap_toggle_size(float zoom) {
  // The clamp bounds the size on screen to 7 to 18, and the division turns it into world units.
  // Zoom 1 gives 13; zoom 4 gives about 24.3, clamped to 18, so 4.5 world units; zoom 0.25 gives
  // just under 7, raised to 7, so 28.
  return std::clamp(13.0f * std::pow(std::max(zoom, 0.01f), 0.45f), 7.0f, 18.0f) / zoom;
}

void update_mindmap_connectors(core::World& world, const core::ToolState* preview) {
  if (connector_inputs_unchanged(world, preview)) return;
  // Collected first because the loop below inserts and removes components, which must not happen
  // while the view is being walked.
  std::vector<std::pair<core::Entity, core::Entity>> connectors;  // (connector, node)
  world.view<MindMapConnector>().each(
      [&](core::Entity c, const MindMapConnector& m) { connectors.emplace_back(c, m.node); });
  if (connectors.empty()) return;
  auto& memo = world.resources().get_or_insert_with<ConnectorUpkeepMemo>([] { return ConnectorUpkeepMemo{}; });
  // The previous boxes are read here to find what moved, so memo.last may be replaced only after
  // this call.
  MindMapObstacles obstacles = mindmap_obstacles(world, preview, memo.last ? &*memo.last : nullptr);
  for (const auto& [c, node] : connectors) {
    if (world.has<MindMapHidden>(node)) {
      // Without this the connector would keep a box for a line that is not shown; the first pass
      // after the node reappears sets it again.
      if (world.has<core::BoundingBox>(c)) world.remove<core::BoundingBox>(c);
      continue;
    }
    if (!world.has<MindMapConnectorMemo>(c)) (void)world.insert(c, MindMapConnectorMemo{});
    const auto geometry = mindmap_connector_geometry(world, preview, node, &obstacles, world.get_mut<MindMapConnectorMemo>(c));
    if (!geometry) continue;
    apply_mindmap_connector_geometry(world, c, *geometry);
    core::set_bounding_box_if_changed(world, c, geometry->bounds);
  }
  memo.valid = true;
  memo.preview = preview ? preview->preview_transforms : std::unordered_map<core::Entity, core::Transform>{};
  memo.members.clear();
  memo.nested = false;
  for (const auto& [c, node] : connectors) memo.members.insert(c);
  world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode&) {
    memo.members.insert(e);
    memo.nested = memo.nested || world.has<core::Parent>(e);
  });
  memo.last = std::move(obstacles);
}

void place_collapse_badges(core::World& world, const core::ToolState* preview) {
  const float s = mindmap_toggle_size(mindmap_zoom(world));
  // The badge is built at a fixed side, so its scale carries the wanted size: 13 at zoom 1 gives
  // 13 / 22, about 0.59.
  const float k = s / kCollapseBadgeSize;
  std::vector<std::pair<core::Entity, MindMapCollapseBadge>> badges;
  world.view<MindMapCollapseBadge>().each(
      [&](core::Entity b, const MindMapCollapseBadge& m) { badges.emplace_back(b, m); });
  for (const auto& [b, badge] : badges) {
    const auto* node = world.get<MindMapNode>(badge.node);
    if (node == nullptr) {
      (void)world.world_despawn(b);
      continue;
    }
    const core::Transform t = badge_anchor(world, preview, badge.node);
    const auto* root = world.get<MindMapNode>(node->root);
    // A node whose root cannot be found is treated as horizontal.
    const bool vertical = root != nullptr && root->orientation == MindMapOrientation::vertical;
    const float sign = static_cast<float>(mindmap_side_sign(badge.side));
    float x = t.x, y = t.y;
    if (vertical) {
      y += sign * (node->height * std::abs(t.scale_y) / 2.0f + kBadgeGap + s / 2.0f);
    } else {
      // Half the node, the gap and half the badge: a node 120 wide at scale 1 and zoom 1 puts the
      // badge 60 + 7 + 6.5 = 73.5 from the node's position.
      x += sign * (node->width * std::abs(t.scale_x) / 2.0f + kBadgeGap + s / 2.0f);
    }
    auto* bt = world.get_mut<core::Transform>(b);
    if (bt == nullptr) {
      (void)world.insert(b, core::Transform{x, y, k, k, 0.0f, 0.0f});
      continue;
    }
    const float dx = bt->x - x, dy = bt->y - y, sx = bt->scale_x - k, sy = bt->scale_y - k;
    // Offsets up to 0.1 units and scale differences up to 0.01 (both squared here) are left alone,
    // so a resting badge is not marked as changed each time.
    if (dx * dx + dy * dy <= 0.01f && sx * sx + sy * sy <= 0.0001f) continue;
    bt->x = x;
    bt->y = y;
    bt->scale_x = k;
    bt->scale_y = k;
    // The fields were written in place, so the change is recorded by hand.
    world.tracker().mark_changed<core::Transform>(b);
  }
}

void drop_label_links(core::World& world, core::Entity e) {
  const auto* links = world.get<plugin_text::TextBoxLinks>(e);
  if (links == nullptr) return;
  // The ids are copied out before anything is despawned, as the links component is replaced at the
  // end.
  std::vector<core::Entity> gone;
  for (const auto* list :
       {&links->runs, &links->spare_runs, &links->decorations, &links->emoji, &links->selection, &links->highlights}) {
    gone.insert(gone.end(), list->begin(), list->end());
  }
  if (links->caret) gone.push_back(*links->caret);
  if (links->background) gone.push_back(*links->background);
  // An already emptied label stops here, so repeated calls for a hidden node write nothing.
  if (gone.empty()) return;
  for (const core::Entity child : gone) (void)world.world_despawn(child);
  (void)world.insert(e, plugin_text::TextBoxLinks{});
}

void drop_hidden_label_links(core::World& world) {
  std::vector<core::Entity> hidden;
  world.view<MindMapHidden>().each([&](core::Entity e, const MindMapHidden&) { hidden.push_back(e); });
  for (const core::Entity e : hidden) drop_label_links(world, e);
}

}  // namespace tarvel::plugin_mind_map
