// Label boxes and the relayout pass: label metrics, spans that lose their own
// size, edited labels and manual maps left alone, the 0.5 tolerance, foreign
// roots, hidden subtrees, and malformed trees that must still end.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "mindmap_board.hpp"
#include "tarvel/plugins/mind-map/layout.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;
using plugin_text::TextBoxContent;
using tarvel::plugin_mind_map::testing::MindMapBoard;

TEST(MindMapLabelBox, MetricsFollowTheNode) {
  struct Case {
    json node;
    float width, height, padding, font;
  };
  const std::vector<Case> cases{
      {{{"width", 60}, {"height", 42}}, 16, 22, 1.44f, 18},
      {{{"width", 20}, {"height", 10}}, 1, 1, 1.44f, 18},
      {{{"fontSize", 6}}, 60 - 44 / 3.0f, 42 - 20 / 3.0f, 1, 6},
      {{{"fontSize", 36}, {"width", 120}, {"height", 84}}, 32, 44, 2.88f, 36},
  };
  for (const auto& c : cases) {
    MindMapBoard b;
    const auto e = b.node(c.node);
    sync_mindmap_label_box(b.world, e);
    const auto& box = *b.world.get<TextBoxContent>(e);
    SCOPED_TRACE(c.node.dump());
    EXPECT_FLOAT_EQ(box.box_width, c.width);
    EXPECT_FLOAT_EQ(*box.box_height, c.height);
    EXPECT_FLOAT_EQ(box.padding, c.padding);
    EXPECT_FLOAT_EQ(box.base_font_size, c.font);
    EXPECT_FLOAT_EQ(box.authored_base_font_size, c.font);
    EXPECT_EQ(box.alignment, plugin_text::TextAlign::Center);
    EXPECT_EQ(box.vertical_align, plugin_text::VerticalAlign::Center);
    EXPECT_TRUE(box.centered);
    EXPECT_TRUE(b.world.has<plugin_text::OwnerManagedTextBoxHeight>(e));
    EXPECT_TRUE(b.world.has<MindMapInitialHeightValidation>(e));
  }
}

TEST(MindMapLabelBox, TextFollowsTheTitle) {
  MindMapBoard b;
  const auto e = b.node({{"title", "one\ntwo"}});
  sync_mindmap_label_box(b.world, e);
  auto* box = b.world.get_mut<TextBoxContent>(e);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(box->blocks), "one\ntwo");
  EXPECT_EQ(box->blocks.size(), 2u);
  // A span's own font size is taken off again.
  std::get<plugin_text::Paragraph>(box->blocks[0]).spans[0].style.font_size = 40;
  box->caret_style = plugin_text::TextStyle{};
  box->caret_style->font_size = 40;
  box->needs_layout = false;
  sync_mindmap_label_box(b.world, e);
  box = b.world.get_mut<TextBoxContent>(e);
  EXPECT_FALSE(std::get<plugin_text::Paragraph>(box->blocks[0]).spans[0].style.font_size);
  EXPECT_FALSE(box->caret_style->font_size);
  EXPECT_TRUE(box->needs_layout);
  // Unchanged: no layout asked for.
  box->needs_layout = false;
  sync_mindmap_label_box(b.world, e);
  EXPECT_FALSE(b.world.get<TextBoxContent>(e)->needs_layout);
  // Being edited, the label follows the title too (each key's text goes to the title), and its
  // caret stays within the text.
  b.m(e).title = "three";
  b.world.get_mut<TextBoxContent>(e)->is_editing = true;
  b.world.get_mut<TextBoxContent>(e)->caret = plugin_text::TextPosition{7, true};
  sync_mindmap_label_box(b.world, e);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.world.get<TextBoxContent>(e)->blocks), "three");
  EXPECT_EQ(b.world.get<TextBoxContent>(e)->caret.offset, 5u);
}

TEST(MindMapRelayout, MovesOnlyWhatItShould) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto a = b.child(root, {{"side", "right"}, {"order", 0}});
  const auto c = b.child(root, {{"side", "right"}, {"order", 1}});
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(root), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(b.pos(a), std::make_pair(210.0f, -36.0f));
  EXPECT_EQ(b.pos(c), std::make_pair(210.0f, 36.0f));
  // Settled: nothing is written again.
  b.forget_changes();
  relayout_mindmaps(b.world);
  EXPECT_FALSE(b.changed<core::Transform>(a));
  // 0.4 off stays, 0.6 off goes back.
  b.t(a).x += 0.4f;
  b.t(c).x += 0.6f;
  relayout_mindmaps(b.world);
  EXPECT_FLOAT_EQ(b.pos(a).first, 210.4f);
  EXPECT_FLOAT_EQ(b.pos(c).first, 210.0f);
  // A label being edited keeps its place.
  sync_mindmap_label_box(b.world, c);
  b.world.get_mut<TextBoxContent>(c)->is_editing = true;
  b.t(c).x = 500;
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(c).first, 500);
  b.world.get_mut<TextBoxContent>(c)->is_editing = false;
  // A manual map keeps every position.
  b.m(root).auto_layout = false;
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(c).first, 500);
  // Moving the root moves the map.
  b.m(root).auto_layout = true;
  b.t(root).y = 100;
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(c), std::make_pair(210.0f, 136.0f));
}

TEST(MindMapRelayout, HiddenNodesAndForeignRootsStay) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto a = b.child(root, {{"side", "right"}, {"collapsed", true}, {"x", 1}});
  const auto below = b.child(a, {{"x", 5}, {"y", 6}});
  const auto deeper = b.child(below, {{"x", 7}, {"y", 8}});
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(a), std::make_pair(210.0f, 0.0f));
  EXPECT_EQ(b.pos(below), std::make_pair(5.0f, 6.0f));
  EXPECT_EQ(b.pos(deeper), std::make_pair(7.0f, 8.0f));
  const auto hidden = collect_hidden_mindmap_nodes(b.world);
  EXPECT_EQ(hidden, (std::unordered_set<core::Entity>{below, deeper}));
  // Expanded, the next pass places them.
  b.m(a).collapsed = false;
  relayout_mindmaps(b.world);
  EXPECT_EQ(b.pos(below), std::make_pair(420.0f, 0.0f));

  // A root whose "root" names another entity lays out nothing.
  MindMapBoard f;
  const auto other = f.root(0, 0, {{"auto", false}});
  const auto r = f.root(50, 50, {{"root", other.to_bits()}});
  const auto k = f.node({{"root", r.to_bits()}, {"parent", r.to_bits()}, {"x", 3}, {"y", 4}});
  relayout_mindmaps(f.world);
  EXPECT_EQ(f.pos(k), std::make_pair(3.0f, 4.0f));

  EXPECT_EQ(parse_mindmap_direction("Left"), kNoSide);
  EXPECT_EQ(parse_mindmap_direction("down"), kSideDown);
  EXPECT_EQ(collect_mindmap_children(b.world, root).size(), 1u);
  EXPECT_EQ(collect_mindmap_children(b.world, root).front().first, a);
}

// A peer's 20,000 children of one root: the first kMaxMindMapChildren are laid out and shown,
// the rest hidden with what hangs under them, and a map beside it is laid out as ever.
TEST(MindMapRelayout, ChildrenPastTheBoundAreHidden) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  std::vector<core::Entity> kids;
  for (int i = 0; i < 20000; ++i) kids.push_back(b.child(root, {{"side", "right"}, {"x", 1}, {"y", 2}}));
  const auto under = b.child(kids.back(), {{"x", 3}, {"y", 4}});
  const auto other = b.root(5000, 0);
  const auto beside = b.child(other, {{"side", "right"}, {"x", 1}});
  relayout_mindmaps(b.world);
  const auto hidden = collect_hidden_mindmap_nodes(b.world);
  EXPECT_EQ(hidden.size(), 20000 - kMaxMindMapChildren + 1);
  EXPECT_FALSE(hidden.contains(kids[kMaxMindMapChildren - 1]));
  EXPECT_TRUE(hidden.contains(kids[kMaxMindMapChildren]));
  EXPECT_TRUE(hidden.contains(under));
  EXPECT_NE(b.pos(kids[kMaxMindMapChildren - 1]), std::make_pair(1.0f, 2.0f));
  EXPECT_EQ(b.pos(kids.back()), std::make_pair(1.0f, 2.0f));
  EXPECT_EQ(b.pos(beside), std::make_pair(5210.0f, 0.0f));
  // A title past the text bound is cut as the note's text is.
  const auto titled = b.root(0, 9000, {{"title", std::string(1 << 20, 't')}});
  EXPECT_EQ(b.m(titled).title.size(), plugin_text::kMaxTextBytes);
}

TEST(MindMapRelayout, MalformedTreesEnd) {
  MindMapBoard b;
  const auto root = b.root(0, 0, {{"title", std::string(1 << 20, 'x')}});
  // Its own parent; each other's parent; a root with a parent; a huge width.
  const auto self = b.world.spawn_empty_entity();
  ASSERT_TRUE(read_mindmap_node(b.world, self, {{"root", root.to_bits()}, {"parent", self.to_bits()}, {"x", 9}}));
  const auto p = b.world.spawn_empty_entity();
  const auto q = b.world.spawn_empty_entity();
  ASSERT_TRUE(read_mindmap_node(b.world, p, {{"root", root.to_bits()}, {"parent", q.to_bits()}, {"collapsed", true}}));
  ASSERT_TRUE(read_mindmap_node(b.world, q, {{"root", root.to_bits()}, {"parent", p.to_bits()}}));
  const auto wide = b.child(root, {{"width", 1e39}, {"height", 1e39}, {"side", "right"}});
  const auto past = b.child(root, {{"side", "right"}, {"order", 2}});
  const auto other = b.root(0, 0);
  b.m(other).parent = root;
  relayout_mindmaps(b.world);
  for (const auto e : {root, self, p, q, wide, past, other}) {
    EXPECT_TRUE(std::isfinite(b.pos(e).first) && std::isfinite(b.pos(e).second)) << e.debug_string();
  }
  // Not reached from the root: the layout reports (0, 0) for it, as every peer computes.
  EXPECT_EQ(b.pos(self), std::make_pair(0.0f, 0.0f));
  const auto hidden = collect_hidden_mindmap_nodes(b.world);
  EXPECT_TRUE(hidden.contains(q));
  EXPECT_TRUE(hidden.contains(p));  // q is not collapsed, but p's parent q sits below collapsed p
  EXPECT_FALSE(hidden.contains(self));

  // A chain 100,000 deep, collapsed halfway: the hidden set in one walk.
  MindMapBoard d;
  auto at = d.root(0, 0);
  std::vector<core::Entity> chain{at};
  for (int i = 1; i < 100000; ++i) {
    at = d.child(at, {{"side", "right"}, {"collapsed", i == 50000}});
    chain.push_back(at);
  }
  const auto h = collect_hidden_mindmap_nodes(d.world);
  EXPECT_EQ(h.size(), 49999u);
  EXPECT_TRUE(h.contains(chain[50001]));
  EXPECT_FALSE(h.contains(chain[50000]));
  relayout_mindmaps(d.world);
  EXPECT_EQ(d.pos(chain[50000]).first, 210.0f * 50000);
}

// Boards of several maps with loops, foreign roots, manual and collapsed nodes
// against the relayout written out map by map with the public layout.
TEST(MindMapRelayout, MatchesAMapByMapReferenceOnRandomBoards) {
  std::mt19937 rng(5);
  const auto pick = [&](std::initializer_list<const char*> names) { return *(names.begin() + rng() % names.size()); };
  for (int round = 0; round < 300; ++round) {
    MindMapBoard b;
    const std::size_t n = 1 + rng() % 40;
    std::vector<core::Entity> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back(b.world.spawn_empty_entity());
    for (std::size_t i = 0; i < n; ++i) {
      json j{{"x", static_cast<float>(rng() % 4001) / 7.0f - 200.0f}, {"y", static_cast<float>(rng() % 301) / 3.0f},
             {"width", static_cast<float>(20 + rng() % 2000) / 9.0f}, {"height", static_cast<float>(10 + rng() % 900) / 7.0f},
             {"order", static_cast<int>(rng() % 5) - 2}, {"collapsed", rng() % 7 == 0}, {"auto", rng() % 6 != 0},
             {"direction", pick({"horizontal", "vertical"})}, {"fontSize", std::array{18, 6, 27, 5000}[rng() % 4]},
             {"side", pick({"left", "right", "up", "down", ""})}};
      // Mostly a few maps; sometimes a root that names another node, or none.
      j["root"] = e[rng() % 4 == 0 ? rng() % n : (rng() % std::min<std::size_t>(n, 3))].to_bits();
      if (rng() % 4 != 0) j["parent"] = e[rng() % n].to_bits();
      ASSERT_TRUE(read_mindmap_node(b.world, e[i], j));
    }
    // The reference, worked out before the pass.
    std::map<core::Entity, std::pair<float, float>> want;
    for (const auto x : e) want[x] = b.pos(x);
    const auto hidden = collect_hidden_mindmap_nodes(b.world);
    for (const auto r : e) {
      const MindMapNode& root = b.n(r);
      if (root.parent || !root.auto_layout || root.root != r) continue;
      std::vector<MindMapMember> members;
      b.world.view<MindMapNode>().each([&](core::Entity x, const MindMapNode& node) {
        if (node.root == r) members.push_back(mindmap_member(x, node));
      });
      const auto in = mindmap_layout_input(members, r);
      const auto placed = mindmap_layout(in.nodes, *in.root, b.pos(r).first, b.pos(r).second, root.orientation,
                                         mindmap_scale_of(root));
      for (const auto& p : placed) {
        if (p.entity == r || hidden.contains(p.entity)) continue;
        const float dx = want[p.entity].first - p.x, dy = want[p.entity].second - p.y;
        if (dx * dx + dy * dy > 0.25f) want[p.entity] = {p.x, p.y};
      }
    }
    relayout_mindmaps(b.world);
    for (const auto x : e) {
      const auto bits = [](std::pair<float, float> p) {
        return std::make_pair(std::bit_cast<std::uint32_t>(p.first), std::bit_cast<std::uint32_t>(p.second));
      };
      ASSERT_EQ(bits(b.pos(x)), bits(want[x])) << "round " << round << " " << x.debug_string();
    }
  }
}

}  // namespace
