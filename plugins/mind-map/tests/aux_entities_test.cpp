// Connector and collapse-badge entities: who gets one, the counts a badge
// shows per side, hidden nodes, reuse of existing entities, and the z below
// the root that cannot overflow.
#include <gtest/gtest.h>

#include <climits>

#include "mindmap_board.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;
using tarvel::plugin_mind_map::testing::MindMapBoard;

std::vector<std::pair<core::Entity, MindMapConnector>> connectors(core::World& w) {
  std::vector<std::pair<core::Entity, MindMapConnector>> out;
  w.view<MindMapConnector>().each([&](core::Entity e, const MindMapConnector& c) { out.emplace_back(e, c); });
  return out;
}

// (node, side) -> (badge entity, its text).
std::map<std::pair<core::Entity, MindMapDirection>, std::pair<core::Entity, std::string>> badges(core::World& w) {
  std::map<std::pair<core::Entity, MindMapDirection>, std::pair<core::Entity, std::string>> out;
  w.view<MindMapCollapseBadge>().each([&](core::Entity e, const MindMapCollapseBadge& b) {
    const auto* box = w.get<plugin_text::TextBoxContent>(e);
    out[{b.node, b.side}] = {e, box ? plugin_text::blocks_to_plain_text(box->blocks) : "?"};
  });
  return out;
}

TEST(MindMapConnectors, OnePerChildMadeOnceAndDroppedWithTheParentLink) {
  MindMapBoard b;
  const auto root = b.root(0, 0, {{"zIndex", 5}});
  const auto lone = b.root(900, 0, {{"collapsed", true}});
  reconcile_mindmap_connectors(b.world);
  reconcile_mindmap_badges(b.world);
  EXPECT_TRUE(connectors(b.world).empty());
  EXPECT_TRUE(badges(b.world).empty());

  const auto child = b.child(root, {{"side", "right"}, {"x", 300}});
  reconcile_mindmap_connectors(b.world);
  auto c = connectors(b.world);
  ASSERT_EQ(c.size(), 1u);
  const core::Entity connector = c[0].first;
  EXPECT_EQ(c[0].second, (MindMapConnector{root, child}));
  EXPECT_TRUE(b.world.has<plugin_line_element::LineGeometry>(connector));
  EXPECT_TRUE(b.world.has<core::NonSelectable>(connector));
  EXPECT_EQ(*b.world.get<core::ZIndex>(connector), (core::ZIndex{4, core::kNormalLayer}));
  EXPECT_EQ(b.world.get<core::BoundingBox>(connector)->min_x, 22);
  // Settled: the same entity, untouched.
  reconcile_mindmap_connectors(b.world);
  EXPECT_EQ(connectors(b.world)[0].first, connector);

  b.m(child).parent.reset();
  reconcile_mindmap_connectors(b.world);
  EXPECT_TRUE(connectors(b.world).empty());
  EXPECT_FALSE(b.world.alive(connector));
  b.m(child).parent = root;
  reconcile_mindmap_connectors(b.world);
  ASSERT_EQ(connectors(b.world).size(), 1u);
  EXPECT_NE(connectors(b.world)[0].first, connector);
  (void)lone;

  // The lowest z of a root does not wrap round.
  MindMapBoard low;
  const auto r = low.root(0, 0, {{"zIndex", INT_MIN}});
  (void)low.child(r, {{"x", 300}});
  reconcile_mindmap_connectors(low.world);
  EXPECT_EQ(low.world.get<core::ZIndex>(connectors(low.world)[0].first)->z, INT_MIN);
}

TEST(MindMapBadges, CountsPerSide) {
  // A node with three children, one of them with two: "5" on its side (right without one).
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto node = b.child(root, {{"collapsed", true}});
  const auto a = b.child(node);
  b.child(node), b.child(node);
  b.child(a), b.child(a);
  reconcile_mindmap_badges(b.world);
  auto got = badges(b.world);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, std::make_pair(node, kSideRight));
  EXPECT_EQ(got.begin()->second.second, "5");
  const core::Entity badge = got.begin()->second.first;
  const auto* click = b.world.get<core::ClickAction>(badge);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->action, "mindmap_toggle_collapse");
  EXPECT_EQ(click->payload->get(), (json{{"node_id", node.to_bits()}}));
  EXPECT_EQ(*b.world.get<core::ZIndex>(badge), (core::ZIndex{60, core::kNormalLayer}));

  // Roots count each side; a child without a side counts right (down on a vertical map).
  struct Case {
    std::string direction;
    std::vector<std::string> sides;
    std::map<MindMapDirection, std::string> want;
  };
  const std::vector<Case> cases{
      {"horizontal", {"right", "right", "left"}, {{kSideRight, "2"}, {kSideLeft, "1"}}},
      {"horizontal", {"", "up"}, {{kSideRight, "1"}, {kSideLeft, "1"}}},
      {"vertical", {"left", "up", "down", ""}, {{kSideUp, "2"}, {kSideDown, "2"}}},
  };
  for (const auto& c : cases) {
    MindMapBoard m;
    const auto r = m.root(0, 0, {{"collapsed", true}, {"direction", c.direction}});
    for (const auto& s : c.sides) m.child(r, s.empty() ? json::object() : json{{"side", s}});
    reconcile_mindmap_badges(m.world);
    std::map<MindMapDirection, std::string> seen;
    for (const auto& [key, value] : badges(m.world)) seen[key.second] = value.second;
    EXPECT_EQ(seen, c.want) << c.direction;
  }
}

TEST(MindMapBadges, HiddenNodesReuseAndRemoval) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto outer = b.child(root, {{"collapsed", true}});
  const auto inner = b.child(outer, {{"collapsed", true}});
  for (int i = 0; i < 3; ++i) b.child(inner);
  (void)b.world.insert(inner, MindMapHidden{});
  reconcile_mindmap_badges(b.world);
  auto got = badges(b.world);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first.first, outer);
  EXPECT_EQ(got.begin()->second.second, "4");
  // The outer node opened: the inner badge comes, the outer one goes.
  b.m(outer).collapsed = false;
  b.world.remove<MindMapHidden>(inner);
  reconcile_mindmap_badges(b.world);
  got = badges(b.world);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first.first, inner);
  EXPECT_EQ(got.begin()->second.second, "3");
  const core::Entity badge = got.begin()->second.first;
  // A run laid out into the badge, as the text box's layout makes one.
  const core::Entity run = b.world.spawn_empty_entity();
  ASSERT_TRUE(b.world.insert(run, core::Parent{badge}).has_value());
  // A fourth child: the same badge says "4".
  b.child(inner);
  reconcile_mindmap_badges(b.world);
  got = badges(b.world);
  EXPECT_EQ(got.begin()->second, std::make_pair(badge, std::string("4")));
  // Expanded: no badge.
  b.m(inner).collapsed = false;
  reconcile_mindmap_badges(b.world);
  EXPECT_TRUE(badges(b.world).empty());
  EXPECT_FALSE(b.world.alive(badge));
  EXPECT_FALSE(b.world.alive(run));
  // A parent loop with a collapsed node on it still ends.
  MindMapBoard l;
  const auto p = l.world.spawn_empty_entity(), q = l.world.spawn_empty_entity();
  ASSERT_TRUE(read_mindmap_node(l.world, p, {{"parent", q.to_bits()}, {"collapsed", true}}));
  ASSERT_TRUE(read_mindmap_node(l.world, q, {{"parent", p.to_bits()}}));
  reconcile_mindmap_badges(l.world);
  EXPECT_EQ(badges(l.world).size(), 1u);
}

}  // namespace
