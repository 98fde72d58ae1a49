/*
 * Turns the node actions into lists of world commands, which the caller applies; here the world
 * itself only has an entity reserved. mindmap_action_commands settles the anchor, side and order
 * for an action and passes them to add_mindmap_node, which works out colour, size and place and
 * returns one spawn. Collapse and the renumbering of siblings rewrite whole nodes through
 * mindmap_node_to_json. A missing node gives an empty list.
 */
#include "tarvel/plugins/mind-map/actions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/layout.hpp"
#include "tarvel/plugins/mind-map/node_json.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

namespace tarvel::plugin_mind_map {

namespace {

// Distance from the anchor along the growing direction and step per order across it, used where
// the layout does not place the node.
constexpr float kOffsetMain = 230.0f;
constexpr float kOffsetCross = 90.0f;

}  // namespace

std::optional<nlohmann::json> mindmap_node_to_json(const core::World& world, core::Entity e) {
  return mindmap_node_json(world, e, NodeJsonForm::command);
}

// The side asked for counts only when the anchor is a root; below that a child follows its branch.
// The order is ignored unless use_order is set.
std::vector<core::WorldCommand> add_mindmap_node(core::World& world, core::Entity anchor, MindMapDirection side,
                                                 bool use_order, std::int32_t order) {
  const auto* a = world.get<MindMapNode>(anchor);
  if (a == nullptr) return {};
  const MindMapNode anode = *a;
  const auto children = collect_mindmap_children(world, anchor);
  const bool vertical = anode.orientation == MindMapOrientation::vertical;

  MindMapDirection q = side;
  std::string color;
  if (anode.parent) {
    // A child continues the side and colour of its branch, and a branch without a side grows to
    // the right.
    q = anode.side == kNoSide ? kSideRight : anode.side;
    color = anode.branch_color;
  } else {
    if (q == kNoSide) {
      // Left and up have even side values, right and down odd ones. The new node goes to the half
      // with fewer children, and a tie goes right or down. With one child on the right, others is
      // 1 and even is 0, so the new one goes left.
      const auto even = std::ranges::count_if(children, [](const auto& c) { return c.second.side % 2 == 0; });
      const auto others = static_cast<std::ptrdiff_t>(children.size()) - even;
      q = others > even ? (vertical ? kSideUp : kSideLeft) : (vertical ? kSideDown : kSideRight);
    }
    // The colour follows the number of children and starts over after the last palette entry.
    color = std::string(MINDMAP_BRANCH_PALETTE[children.size() % MINDMAP_BRANCH_PALETTE.size()]);
  }
  // Without a given order the node goes behind its side: two children there give it order 2.
  const std::int32_t w =
      use_order ? order
                : static_cast<std::int32_t>(std::ranges::count_if(children, [&](const auto& c) { return c.second.side == q; }));
  // The node's size grows with the font, so twice the default font size gives twice the width and
  // height.
  const float f = mindmap_font_size_of(anode);
  const float m = f / kDefaultFontSize;
  const float width = kDefaultNodeWidth * m, height = kDefaultNodeHeight * m;

  const auto* at = world.get<core::Transform>(anchor);
  const float ax = at ? at->x : 0.0f, ay = at ? at->y : 0.0f;
  const float main_offset = static_cast<float>(mindmap_side_sign(q)) * kOffsetMain;
  // Order 2 on the right of a horizontal anchor at (0, 0) gives x 230 and y 180.
  float x = ax + (vertical ? static_cast<float>(w) * kOffsetCross : main_offset);
  float y = ay + (vertical ? main_offset : static_cast<float>(w) * kOffsetCross);

  // Reserving gives the spawn command its bits, but no node exists yet, so the layout below has to
  // be told about it separately.
  const core::Entity n = world.world_reserve_entity();
  const auto* r = world.get<MindMapNode>(anode.root);
  const auto* rt = world.get<core::Transform>(anode.root);
  if (r != nullptr && r->auto_layout && rt != nullptr) {
    std::vector<MindMapMember> members;
    world.view<MindMapNode>().each([&](core::Entity e, const MindMapNode& node) {
      if (node.root != anode.root) return;
      MindMapMember member = mindmap_member(e, node);
      // Makes room in the layout's copy only. The world still has the old orders here, because the
      // sibling action's renumbering commands have not been applied yet.
      if (use_order && node.parent == anchor && node.side == q && node.order >= order) ++member.order;
      members.push_back(member);
    });
    // Must be added last, because the new node's place is read from placed.back().
    members.push_back(MindMapMember{n, anchor, w, width, height, false, q});
    const MindMapLayoutInput in = mindmap_layout_input(members, anode.root);
    if (in.root) {
      const auto placed = mindmap_layout(in.nodes, *in.root, rt->x, rt->y, r->orientation, mindmap_scale_of(*r));
      x = placed.back().x;
      y = placed.back().y;
    }
  }

  nlohmann::json node{{"type", kMindMapNodeKey},
                      {"title", ""},
                      {"root", anode.root.to_bits()},
                      {"parent", anchor.to_bits()},
                      {"side", mindmap_direction_name(q)},
                      {"order", w},
                      {"collapsed", false},
                      {"branchColor", color},
                      {"shape", mindmap_shape_name(anode.shape)},
                      {"fontSize", f},
                      {"width", width},
                      {"height", height},
                      {"connectorStyle", mindmap_connector_style_name(anode.connector_style)},
                      {"x", x},
                      {"y", y},
                      {"zIndex", 1}};
  nlohmann::json type{{"type", "entity_type"}, {"entity_type", kMindMapElementType}};
  std::vector<core::WorldCommand> out;
  out.push_back(core::WorldCommand::Spawn{n.to_bits(), {utils::JsonBox(std::move(node)), utils::JsonBox(std::move(type))}});
  return out;
}

std::optional<MindMapActionKind> parse_mindmap_action(std::string_view verb) {
  if (verb == "child") return MindMapActionKind::child;
  if (verb == "sibling") return MindMapActionKind::sibling;
  if (verb == "branch") return MindMapActionKind::branch;
  if (verb == "collapse") return MindMapActionKind::collapse;
  return std::nullopt;
}

std::vector<core::WorldCommand> mindmap_action_commands(core::World& world, core::Entity node, MindMapActionKind kind,
                                                        MindMapDirection side) {
  const auto* found = world.get<MindMapNode>(node);
  if (found == nullptr) return {};
  const MindMapNode n = *found;
  switch (kind) {
    case MindMapActionKind::child: return add_mindmap_node(world, node, kNoSide, false, 0);
    case MindMapActionKind::branch: return add_mindmap_node(world, node, side, false, 0);
    case MindMapActionKind::collapse: {
      // A node without children has nothing to fold, so no command is made.
      if (collect_mindmap_children(world, node).empty()) return {};
      auto j = mindmap_node_to_json(world, node);
      (*j)["collapsed"] = !n.collapsed;
      std::vector<core::WorldCommand> out;
      out.push_back(core::WorldCommand::SetComponent{node.to_bits(), utils::JsonBox(std::move(*j))});
      return out;
    }
    case MindMapActionKind::sibling: break;
  }
  // A root can have no sibling, so the action gives it a child instead.
  if (!n.parent) return add_mindmap_node(world, node, kNoSide, false, 0);
  // The order after the node, kept inside 32 bits.
  const std::int32_t next = n.order == std::numeric_limits<std::int32_t>::max() ? n.order : n.order + 1;
  std::vector<core::WorldCommand> out;
  for (const auto& [e, sibling] : collect_mindmap_children(world, *n.parent)) {
    // Siblings on the same side from next onwards move up by one: with orders 0, 1, 2 and a
    // sibling for the first, they become 0, 2, 3 and the new node takes 1. The node itself is
    // skipped because at the largest order next equals its own.
    if (e == node || sibling.side != n.side || sibling.order < next) continue;
    auto j = mindmap_node_to_json(world, e);
    (*j)["order"] = sibling.order == std::numeric_limits<std::int32_t>::max() ? sibling.order : sibling.order + 1;
    out.push_back(core::WorldCommand::SetComponent{e.to_bits(), utils::JsonBox(std::move(*j))});
  }
  auto spawn = add_mindmap_node(world, *n.parent, side == kNoSide ? n.side : side, true, next);
  out.insert(out.end(), std::make_move_iterator(spawn.begin()), std::make_move_iterator(spawn.end()));
  return out;
}

}  // namespace tarvel::plugin_mind_map
