/*
 * Keeps the helper entities of mind maps in step with the nodes: one connector for each child node
 * and count badges on collapsed nodes. Both reconcilers work out what should exist from the
 * current nodes, compare it with the entities already in the world, then spawn what is lacking and
 * despawn what no longer matches. Entities that still match are kept, so repeated calls do not
 * rebuild them. World views are read to the end before anything is spawned or despawned.
 */
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"

#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace tarvel::plugin_mind_map {

namespace {

// Unlike connectors, which take their z from the root, badges are spawned at this one fixed z.
constexpr std::int32_t kBadgeZ = 60;

// z − 1 without leaving the 32-bit range.
std::int32_t below(std::int32_t z) { return z == std::numeric_limits<std::int32_t>::min() ? z : z - 1; }

// The content one badge should have. Entries are made only for counts above zero, so a collapsed
// node with nothing beneath it gets no badge.
struct Wanted {
  std::uint64_t count = 0;
  Rgb color{};
};

using BadgeKey = std::pair<Entity, MindMapDirection>;

// Descendants of `e` through the parent links, each counted once, so a loop ends.
std::uint64_t descendants(const std::unordered_map<Entity, std::vector<Entity>>& kids, Entity e) {
  // The start is marked as seen at once, so a loop back to it is not counted. For links e to a, a
  // to b and b to e, the result is 2.
  std::unordered_set<Entity> seen{e};
  std::vector<Entity> stack{e};
  std::uint64_t n = 0;
  while (!stack.empty()) {
    const Entity at = stack.back();
    stack.pop_back();
    const auto it = kids.find(at);
    if (it == kids.end()) continue;
    for (const Entity c : it->second) {
      if (!seen.insert(c).second) continue;
      ++n;
      stack.push_back(c);
    }
  }
  return n;
}

// A square box without padding, centred both ways, so the number sits in the middle of the badge.
// The count itself is filled in by reconcile_mindmap_badges.
plugin_text::TextBoxContent badge_text_box() {
  plugin_text::TextBoxContent box = plugin_text::text_box_content_new(kCollapseBadgeSize);
  plugin_text::set_text_box_plain_text(box, "");
  box.base_font_size = 11.0f;
  box.authored_base_font_size = 11.0f;
  box.color = plugin_text::Colour{1.0f, 1.0f, 1.0f, 1.0f};
  box.box_height = kCollapseBadgeSize;
  box.padding = 0.0f;
  box.alignment = plugin_text::TextAlign::Center;
  box.vertical_align = plugin_text::VerticalAlign::Center;
  box.centered = true;
  box.needs_layout = true;
  return box;
}

// A corner radius of half the side turns the rounded rectangle into a circle, and the bounding box
// is centred on the entity's origin to match. The badge starts at position 0, 0; this function
// does not move it to its node.
Entity spawn_badge(core::World& world, Entity node, MindMapDirection side, const Rgb& c) {
  const Entity b = world.spawn_empty_entity();
  const plugin_shape_element::Color color{c[0], c[1], c[2], 1.0f};
  // The click action names the node by its stable id, or by its raw entity bits when it has none.
  const std::uint64_t id = world.entity_stable_id(node).value_or(node.to_bits());
  (void)world.insert(b, core::Transform{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  (void)world.insert(b, plugin_shape_element::Geometry::rounded_rect(kCollapseBadgeSize, kCollapseBadgeSize, kCollapseBadgeSize / 2.0f));
  (void)world.insert(b, plugin_shape_element::Fill::solid(color));
  (void)world.insert(b, plugin_shape_element::Stroke{color, 1.5f});
  (void)world.insert(b, core::BoundingBox{-kCollapseBadgeSize / 2.0f, -kCollapseBadgeSize / 2.0f, kCollapseBadgeSize / 2.0f, kCollapseBadgeSize / 2.0f});
  (void)world.insert(b, core::NonSelectable{});
  (void)world.insert(b, core::ZIndex{kBadgeZ, core::kNormalLayer});
  (void)world.insert(b, core::ClickAction{"mindmap_toggle_collapse", utils::JsonBox(nlohmann::json{{"node_id", id}})});
  (void)world.insert(b, MindMapCollapseBadge{node, side});
  world.tracker().mark_changed<MindMapCollapseBadge>(b);
  (void)world.insert(b, badge_text_box());
  (void)world.insert(b, core::SkipTextScaleBake{});
  return b;
}

}  // namespace

// Existing connectors are keyed by the child node they lead to, and a node without a parent needs
// none. A kept connector is not touched here: its geometry, bounds and z are set only when it is
// made.
void reconcile_mindmap_connectors(core::World& world) {
  std::unordered_map<Entity, Entity> existing;
  world.view<MindMapConnector>().each([&](Entity c, const MindMapConnector& m) { existing.emplace(m.node, c); });
  std::vector<std::pair<Entity, Entity>> children;  // (node, root)
  world.view<MindMapNode>().each([&](Entity e, const MindMapNode& n) {
    if (n.parent) children.emplace_back(e, n.root);
  });
  std::unordered_set<Entity> seen;
  std::optional<MindMapObstacles> obstacles;  // built once, for the first connector made
  for (const auto& [node, root] : children) {
    // Marked before the early exits below, because the last loop despawns the connector of any
    // node that is not in seen.
    seen.insert(node);
    if (existing.contains(node)) continue;
    if (!obstacles) obstacles.emplace(mindmap_obstacles(world, nullptr));
    const auto geometry = mindmap_connector_geometry(world, nullptr, node, &*obstacles);
    // A node whose geometry cannot be worked out gets no connector now, and a later call tries
    // again.
    if (!geometry) continue;
    const auto* rz = world.get<core::ZIndex>(root);
    // One step under the root, so a root at z 5 gives its connectors z 4. A root without a ZIndex
    // gives 0.
    const std::int32_t z = rz ? below(rz->z) : 0;
    const Entity c = world.spawn_empty_entity();
    (void)world.insert(c, core::Transform{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    apply_mindmap_connector_geometry(world, c, *geometry);
    (void)world.insert(c, geometry->bounds);
    (void)world.insert(c, core::NonSelectable{});
    (void)world.insert(c, core::ZIndex{z, core::kNormalLayer});
    (void)world.insert(c, MindMapConnector{root, node});
    world.tracker().mark_changed<MindMapConnector>(c);
    existing.emplace(node, c);
  }
  // What remains unseen belongs to a node that is gone or no longer has a parent.
  for (const auto& [node, connector] : existing) {
    if (!seen.contains(node)) (void)world.world_despawn(connector);
  }
}

void reconcile_mindmap_badges(core::World& world) {
  // The nodes are copied out of the world. by_entity further down points into this vector, so it
  // must not grow once those pointers are taken.
  std::vector<std::pair<Entity, MindMapNode>> nodes;
  world.view<MindMapNode>().each([&](Entity e, const MindMapNode& n) { nodes.emplace_back(e, n); });
  std::unordered_map<Entity, std::vector<Entity>> kids;
  bool any_collapsed = false;
  for (const auto& [e, n] : nodes) {
    if (n.parent) kids[*n.parent].push_back(e);
    any_collapsed = any_collapsed || n.collapsed;
  }
  // Keyed by node and side, since a root can carry two badges. With nothing collapsed it stays
  // empty, the descendant walks are skipped and every existing badge becomes stale.
  std::map<BadgeKey, Wanted> wanted;
  if (any_collapsed) {
    std::unordered_map<Entity, const MindMapNode*> by_entity;
    for (const auto& [e, n] : nodes) by_entity.emplace(e, &n);
    for (const auto& [e, n] : nodes) {
      if (!n.collapsed || world.has<MindMapHidden>(e)) continue;
      const Rgb color = parse_hex_color(n.branch_color);
      // A collapsed child has one badge for its whole subtree, on the side its branch grows, or on
      // the right when it has no side.
      if (n.parent) {
        const std::uint64_t count = descendants(kids, e);
        if (count > 0) wanted[{e, n.side == kNoSide ? kSideRight : n.side}] = Wanted{count, color};
        continue;
      }
      // A root has branches on two opposite sides, so its descendants are split into one count for
      // each, along the axis its orientation gives.
      const bool vertical = n.orientation == MindMapOrientation::vertical;
      const MindMapDirection sides[2] = {vertical ? kSideDown : kSideRight, vertical ? kSideUp : kSideLeft};
      for (const MindMapDirection side : sides) {
        std::uint64_t count = 0;
        if (const auto it = kids.find(e); it != kids.end()) {
          for (const Entity c : it->second) {
            // Any sign that is not negative counts as +1, so each child falls on exactly one side.
            // A child with two descendants adds 3: itself and those two. The lookup with at()
            // cannot fail, because kids was filled from the same nodes.
            const int sign = mindmap_side_sign(by_entity.at(c)->side) < 0 ? -1 : 1;
            if (sign == mindmap_side_sign(side)) count += 1 + descendants(kids, c);
          }
        }
        if (count > 0) wanted[{e, side}] = Wanted{count, color};
      }
    }
  }
  std::map<BadgeKey, Entity> kept;
  std::vector<Entity> stale;
  world.view<MindMapCollapseBadge>().each([&](Entity b, const MindMapCollapseBadge& badge) {
    const BadgeKey key{badge.node, badge.side};
    // The first badge found for a key is kept. A second one for the same node and side is stale,
    // as is a badge whose side is no longer wanted, for example after the root's orientation
    // changed.
    if (wanted.contains(key) && !kept.contains(key)) {
      kept.emplace(key, b);
    } else {
      stale.push_back(b);
    }
  });
  // A badge is a text box: the runs laid out into it go with it, or they stay behind as texts of their own.
  for (const Entity b : stale) {
    core::despawn_with_children(world, b);
    (void)world.world_despawn(b);
  }
  // The segmenter is created on first need and shared by the remaining badges, so a call in which
  // no count changed does not build one.
  auto fonts = plugin_text::get_font_loader(world);
  utils::text::Segmenter* segmenter = nullptr;
  std::optional<utils::text::Segmenter> own_segmenter;
  for (const auto& [key, want] : wanted) {
    const auto it = kept.find(key);
    const Entity b = it != kept.end() ? it->second : spawn_badge(world, key.first, key.second, want.color);
    const std::string text = std::to_string(want.count);
    auto* box = world.get_mut<plugin_text::TextBoxContent>(b);
    // A badge already showing the right number is left alone, which avoids laying out its text
    // again.
    if (box == nullptr || plugin_text::blocks_to_plain_text(box->blocks) == text) continue;
    plugin_text::set_text_box_plain_text(*box, text);
    if (fonts) {
      if (segmenter == nullptr) segmenter = &own_segmenter.emplace();
      (void)plugin_text::sync_textbox(world, b, *fonts, *segmenter);
    }
  }
}

}  // namespace tarvel::plugin_mind_map
