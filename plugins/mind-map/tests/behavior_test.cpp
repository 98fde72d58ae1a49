// The node behaviour: resizing into font size and box, flipping a branch
// across a manual map's root, fitting the node to its label, the frame's
// corner radii and colours, and which nodes the select tool may pick.
#include <gtest/gtest.h>

#include "mindmap_board.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/plugins/mind-map/renderer/behavior.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"
#include "tarvel/plugins/mind-map/renderer/node_frame.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;
using tarvel::plugin_mind_map::testing::MindMapBoard;

// A board with real glyph widths, needed wherever a node is fitted to its label. The world's
// resources and the fit calls are given the same font handle.
struct FontBoard : MindMapBoard {
  plugin_text_element::FontStore fonts = plugin_text_element::make_font_store();
  utils::text::Segmenter segmenter;
  FontBoard() {
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    world.resources().insert(fonts);
  }
  void title(core::Entity e, std::string_view text) {
    // Needs a label box, so sync_mindmap_label_box must have run for the entity. It changes the
    // box's text, as typing would, and not the title stored in MindMapNode.
    auto* box = world.get_mut<plugin_text::TextBoxContent>(e);
    plugin_text::set_text_box_plain_text(*box, text);
  }
};

TEST(MindMapBehavior, ResizeTurnsScaleIntoFontSizeAndBox) {
  struct Case {
    float font, scale, want_font, want_w, want_h;
  };
  // Scale 2 takes font 18 to 36 and the 60 by 42 box to 120 by 84. Font size stops at 4096: 3000 ×
  // 2 would be 6000, so the box grows by the ratio really reached, 4096 / 3000, and not by 2. That
  // keeps label and node in proportion.
  for (const Case c : {Case{18, 2, 36, 120, 84}, Case{18, 0.5f, 9, 30, 21}, Case{3000, 2, 4096, 60 * 4096 / 3000.0f,
                                                                                   42 * 4096 / 3000.0f}}) {
    MindMapBoard b;
    const auto r = b.root(0, 0, {{"fontSize", c.font}});
    b.t(r).scale_x = c.scale;
    b.t(r).scale_y = c.scale;
    utils::text::Segmenter seg;
    finish_mindmap_transform(b.world, r, true, seg);
    // The scale is now part of font size and box; left in the Transform it would count twice.
    EXPECT_EQ(b.t(r).scale_x, 1.0f);
    EXPECT_EQ(b.t(r).scale_y, 1.0f);
    EXPECT_FLOAT_EQ(b.n(r).font_size, c.want_font);
    EXPECT_FLOAT_EQ(b.n(r).width, c.want_w);
    EXPECT_FLOAT_EQ(b.n(r).height, c.want_h);
    // Half the width, because the box is centred on the node's position, here 0.
    EXPECT_FLOAT_EQ(b.world.get<core::BoundingBox>(r)->max_x, c.want_w / 2);
    EXPECT_TRUE(b.world.has<plugin_text::TextBoxContent>(r));
  }
}

// Crossing the root flips a branch only on a manual map. At x 0.5 the branch is still right of the
// root at 0 and keeps its side; the automatic map keeps it even at -50.
TEST(MindMapBehavior, MovingABranchAcrossAManualRootFlipsIt) {
  struct Case {
    bool automatic;
    float x;
    bool flips;
  };
  for (const Case c : {Case{false, -50, true}, Case{false, 0.5f, false}, Case{false, 50, false}, Case{true, -50, false}}) {
    MindMapBoard b;
    const auto root = b.root(0, 0, {{"auto", c.automatic}});
    const auto a = b.child(root, {{"side", "right"}, {"x", 200}, {"y", 0}});
    const auto leaf = b.child(a, {{"side", "right"}, {"x", 400}, {"y", 30}});
    // Just the branch is moved; the leaf stays at 400, so the mirroring below starts from there.
    b.t(a).x = c.x;  // where the drag left it
    utils::text::Segmenter seg;
    finish_mindmap_transform(b.world, a, false, seg);
    SCOPED_TRACE(std::to_string(c.x) + (c.automatic ? " auto" : " manual"));
    EXPECT_EQ(b.n(a).side, c.flips ? kSideLeft : kSideRight);
    EXPECT_EQ(b.n(leaf).side, c.flips ? kSideLeft : kSideRight);
    // A flip mirrors the leaf about the branch's new x: with the branch at -50 it goes from 400 to
    // 2 × -50 - 400 = -500. Its y is kept, and without a flip it does not move.
    EXPECT_EQ(b.pos(leaf), c.flips ? std::make_pair(2 * c.x - 400, 30.0f) : std::make_pair(400.0f, 30.0f));
    EXPECT_EQ(b.pos(a).first, c.x);
  }
}

// Typed before its font arrived, a title's edit holds only the title; the fit the font brings
// later joins that edit, so its commit writes the node's new width and height with the title.
// A fit with no edit waiting (a peer's title) records nothing.
TEST(MindMapBehavior, AFitMadeWhileTheTitlesEditWaitsJoinsTheEdit) {
  FontBoard b;
  const auto root = b.root(0, 0);
  const auto other = b.root(0, 300);
  for (const auto e : {root, other}) sync_mindmap_label_box(b.world, e);
  b.title(root, "Launch plan");
  // Puts an edit of the title alone in the waiting list for root. The other node gets the same
  // text but no edit, which makes it the peer's case.
  core::yrs_map::coalesce_entity_edit(b.world, root, json{{"type", "mindmap.node"}, {"title", ""}},
                                      json{{"type", "mindmap.node"}, {"title", "Launch plan"}}, true);
  b.title(other, "Launch plan");
  const float before = b.n(root).width;
  for (const auto e : {root, other}) fit_mindmap_label_width(b.world, e, b.fonts, b.segmenter);
  // The width must really change, or there would be nothing for the fit to add to the edit.
  ASSERT_GT(b.n(root).width, before + 10);
  const auto& edits = b.world.resources().get<core::yrs_map::PendingEntityEdits>()->edits;
  // One entry means that fitting the other node opened no edit of its own.
  ASSERT_EQ(edits.size(), 1u);
  const auto& fields = edits.at(root).fields;
  // The fit adds its fields behind those already there, so title stays first.
  EXPECT_EQ(fields.front(), "title");
  EXPECT_NE(std::ranges::find(fields, "width"), fields.end());
}

TEST(MindMapBehavior, TheNodeFollowsItsLabelWhileTyping) {
  FontBoard b;
  const auto root = b.root(0, 0);
  const auto node = b.child(root, {{"side", "right"}, {"x", 200}});
  sync_mindmap_label_box(b.world, node);
  for (const float font : {18.0f, 36.0f}) {
    b.m(node).font_size = font;
    // Limits grow with the font: size 18 allows widths from 60 to 360, size 36 from 120 to 720.
    const float s = font / 18;
    b.title(node, "");
    fit_mindmap_label_width(b.world, node, b.fonts, b.segmenter);
    EXPECT_FLOAT_EQ(b.n(node).width, 60 * s);
    // Wrapped at the widest box, the text stays just inside 360 × s.
    b.title(node, std::string(300, 'w'));
    fit_mindmap_label_width(b.world, node, b.fonts, b.segmenter);
    EXPECT_LE(b.n(node).width, 360 * s);
    EXPECT_GT(b.n(node).width, 350 * s);
  }
  // Back to size 18, where the limits are 60 and 360 and the padding is 44 by 20.
  b.m(node).font_size = 18;
  b.title(node, "Hello");
  fit_mindmap_label_width(b.world, node, b.fonts, b.segmenter);
  const float fitted = b.n(node).width;
  EXPECT_GT(fitted, 60);
  EXPECT_LT(fitted, 360);
  EXPECT_NEAR(b.n(node).height, 44, 1);  // one line
  // While editing, a shrink of 3 or less is kept; a larger one moves the parent-facing edge nowhere.
  b.world.get_mut<plugin_text::TextBoxContent>(node)->is_editing = true;
  // The text now needs 2 less than the node has, which is within 3, so neither width nor position
  // changes.
  b.m(node).width = fitted + 2;
  fit_mindmap_label_width(b.world, node, b.fonts, b.segmenter);
  EXPECT_FLOAT_EQ(b.n(node).width, fitted + 2);
  EXPECT_EQ(b.pos(node).first, 200);
  // A shrink of 4 is carried out. The node sits right of its parent, so its left edge must hold:
  // the centre moves by half the difference, 200 - 4 / 2 = 198.
  b.m(node).width = fitted + 4;
  fit_mindmap_label_width(b.world, node, b.fonts, b.segmenter);
  EXPECT_FLOAT_EQ(b.n(node).width, fitted);
  EXPECT_FLOAT_EQ(b.pos(node).first, 198);
  // The label box sits inside the node.
  const auto& box = *b.world.get<plugin_text::TextBoxContent>(node);
  // The label box is the node less a padding of 44 in width and 20 in height.
  EXPECT_FLOAT_EQ(box.box_width, fitted - 44);
  EXPECT_FLOAT_EQ(*box.box_height, b.n(node).height - 20);
}

// With height 40 a rect corner is 0.14 × 40 = 5.6. A rounded corner is 18 but no more than half
// the height: 40 would allow 20, so it stays 18, while 20 allows only 10.
TEST(MindMapBehavior, FrameRadiiAndColours) {
  EXPECT_FLOAT_EQ(mindmap_corner_radius(MindMapNodeShape::rect, 100, 40, 1), 5.6f);
  EXPECT_FLOAT_EQ(mindmap_corner_radius(MindMapNodeShape::square, 100, 40, 1), 2);
  EXPECT_FLOAT_EQ(mindmap_corner_radius(MindMapNodeShape::rounded, 100, 40, 1), 18);
  EXPECT_FLOAT_EQ(mindmap_corner_radius(MindMapNodeShape::rounded, 100, 20, 1), 10);

  MindMapBoard b;
  const auto r = b.root(0, 0, {{"branchColor", "#000000"}, {"width", 100}, {"height", 40}});
  sync_mindmap_node_shape(b.world, r);
  using plugin_shape_element::Geometry;
  EXPECT_EQ(*b.world.get<Geometry>(r), Geometry::rounded_rect(100, 40, 18));
  const auto& fill = *b.world.get<plugin_shape_element::Fill>(r);
  // The fill is a pale tint of the branch colour: even black ends up at 0.84 in the red channel,
  // and it is opaque.
  EXPECT_FLOAT_EQ(fill.color[0], 0.84f);
  EXPECT_FLOAT_EQ(fill.color[3], 1.0f);
  const auto& stroke = *b.world.get<plugin_shape_element::Stroke>(r);
  EXPECT_FLOAT_EQ(stroke.width, 2.0f);  // 0.045 × 40 = 1.8, at least 2
  // An unchanged node writes nothing.
  b.forget_changes();
  sync_mindmap_node_shape(b.world, r);
  EXPECT_FALSE(b.changed<Geometry>(r));
  EXPECT_FALSE(b.changed<plugin_shape_element::Fill>(r));
  EXPECT_FALSE(b.changed<plugin_shape_element::Stroke>(r));
  EXPECT_FALSE(b.changed<core::BoundingBox>(r));
  // Shape none: a clear frame.
  b.m(r).shape = MindMapNodeShape::none;
  // The components stay on the entity with clear values: fill alpha 0 and stroke width 0.
  sync_mindmap_node_shape(b.world, r);
  EXPECT_EQ(b.world.get<plugin_shape_element::Fill>(r)->color[3], 0.0f);
  EXPECT_EQ(b.world.get<plugin_shape_element::Stroke>(r)->width, 0.0f);
}

TEST(MindMapBehavior, HexColours) {
  // Outer whitespace and leading # signs are dropped, then three digits are doubled, a to aa, or
  // six are read in pairs. A pair may carry a plus sign, so +F is 15, but ++ is no number. The
  // text with \xc3\xa9 has three bytes but only two characters and must not pass as a short
  // colour. Whatever fails gives the default colour.
  const std::vector<std::pair<std::string, Rgb>> cases{
      {"#abc", {0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f}},
      {"  ##7C5CFF\t", {0x7c / 255.0f, 0x5c / 255.0f, 1.0f}},
      {"7c5cff", {0x7c / 255.0f, 0x5c / 255.0f, 1.0f}},
      {"#+F+F+F", {15 / 255.0f, 15 / 255.0f, 15 / 255.0f}},
      {"#7C5CF", kDefaultBranchRgb},
      {"red", kDefaultBranchRgb},
      {"a\xc3\xa9", kDefaultBranchRgb},
      {"#abg", kDefaultBranchRgb},
      {"", kDefaultBranchRgb},
      {"#++0000", kDefaultBranchRgb},
  };
  for (const auto& [text, want] : cases) {
    const Rgb got = parse_hex_color(text);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << text;
  }
}

// Roots can be picked, and so can entities that are no mind-map nodes. A child can be picked on a
// manual map but not on an automatic one.
TEST(MindMapBehavior, WhichNodesAreSelectable) {
  MindMapBoard b;
  const auto automatic = b.root(0, 0);
  const auto manual = b.root(0, 0, {{"auto", false}});
  const auto loose = b.child(automatic);
  const auto free = b.child(manual);
  const auto orphan = b.child(manual);
  const auto plain = b.world.spawn_empty_entity();
  EXPECT_TRUE(mindmap_is_selectable(b.world, automatic));
  EXPECT_TRUE(mindmap_is_selectable(b.world, manual));
  EXPECT_FALSE(mindmap_is_selectable(b.world, loose));
  EXPECT_TRUE(mindmap_is_selectable(b.world, free));
  EXPECT_TRUE(mindmap_is_selectable(b.world, plain));
  (void)b.world.world_despawn(manual);
  // With its root gone the orphan can no longer be picked, though it could be placed by hand
  // before.
  EXPECT_FALSE(mindmap_is_selectable(b.world, orphan));
  const auto behavior = make_mindmap_behavior();
  EXPECT_EQ(behavior->is_selectable(b.world, loose), false);
  // Keeping the aspect ratio fits the resize test above, where one factor applies to font size,
  // width and height alike.
  EXPECT_TRUE(behavior->keeps_aspect_ratio());
  EXPECT_EQ(behavior->handle_mode(), 1);
  EXPECT_FALSE(behavior->resizes_box());
  EXPECT_EQ(behavior->text_owner_key(), "mindmap.node");
  EXPECT_FALSE(behavior->insert_text(b.world, automatic, "x"));
}

}  // namespace
