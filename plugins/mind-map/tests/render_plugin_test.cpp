// The render plugin's frame upkeep: the gate, hiding and showing below
// collapsed nodes, orphans going a generation per pass, the first height
// check of a label, and the node count.
#include <gtest/gtest.h>

#include <algorithm>

#include "mindmap_board.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/core/history_step_mark.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/mind-map/renderer/render_plugin.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/scene/render_records.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using tarvel::plugin_mind_map::testing::MindMapBoard;

struct Frames : MindMapBoard {
  MindMapRenderPlugin plugin;
  void frame() {
    plugin.update_world(world, {});
    forget_changes();
  }
};

TEST(MindMapRenderPlugin, TheGateAndTheLabels) {
  Frames f;
  const auto root = f.root(0, 0);
  const auto child = f.child(root, {{"side", "right"}});
  f.forget_changes();
  EXPECT_FALSE(f.plugin.is_animating());  // no frame asked for before the first update
  // Nothing changed, yet the first frame makes a full pass: frames, labels, a connector.
  f.frame();
  EXPECT_TRUE(f.world.has<plugin_shape_element::Geometry>(root));
  EXPECT_TRUE(f.world.has<plugin_text::TextBoxContent>(child));
  EXPECT_EQ(f.pos(child), std::make_pair(210.0f, 0.0f));
  EXPECT_TRUE(f.plugin.labels_ready);  // blank titles never wait
  EXPECT_FALSE(f.plugin.is_animating());
  // A settled frame stops at the gate: what it would have mended stays.
  f.world.remove<plugin_shape_element::Fill>(root);
  f.forget_changes();
  f.frame();
  EXPECT_FALSE(f.world.has<plugin_shape_element::Fill>(root));
  // A node change opens it.
  f.world.tracker().mark_changed<MindMapNode>(root);
  f.frame();
  EXPECT_TRUE(f.world.has<plugin_shape_element::Fill>(root));
  // A title whose label was never laid out (no fonts here) keeps frames coming.
  f.m(child).title = "Plan";
  f.world.tracker().mark_changed<MindMapNode>(child);
  f.frame();
  EXPECT_FALSE(f.plugin.labels_ready);
  EXPECT_TRUE(f.plugin.is_animating());
}

TEST(MindMapRenderPlugin, APointerMoveOverABoardWithMapsAsksForAPass) {
  Frames f;
  f.plugin.attach_world(f.world);
  f.world.resources().insert(core::PointerTargetState{});
  f.world.resources().get<core::PointerTargetState>()->pointer_x = 5;
  EXPECT_FALSE(f.plugin.is_animating());  // no map: the pointer is nobody's business here
  EXPECT_FALSE(f.plugin.wants_update());
  (void)f.root(0, 0);
  f.frame();
  scene::RenderContext ctx;
  std::vector<scene::DrawItem> items;
  f.plugin.prepare(f.world, {}, ctx, items);  // the frame's count of nodes
  EXPECT_TRUE(f.plugin.wants_update());
  EXPECT_FALSE(f.plugin.is_animating());
  f.world.resources().get<core::PointerTargetState>()->pointer_y = 40;
  EXPECT_TRUE(f.plugin.is_animating());
  f.frame();
  EXPECT_FALSE(f.plugin.is_animating());
}

TEST(MindMapRenderPlugin, CollapseHidesAndExpandShows) {
  Frames f;
  const auto root = f.root(0, 0);
  const auto node = f.child(root, {{"side", "right"}});
  const auto below = f.child(node);
  f.frame();
  ASSERT_TRUE(f.world.has<core::BoundingBox>(below));
  f.m(node).collapsed = true;
  f.world.tracker().mark_changed<MindMapNode>(node);
  f.plugin.update_world(f.world, {});
  EXPECT_TRUE(f.world.has<MindMapHidden>(below));
  EXPECT_FALSE(f.world.has<core::BoundingBox>(below));
  EXPECT_TRUE(f.world.tracker().everything_changed);
  EXPECT_FALSE(f.world.has<MindMapHidden>(node));
  f.forget_changes();
  // A child added under the collapsed node is hidden on its first frame.
  const auto late = f.child(node);
  f.frame();
  EXPECT_TRUE(f.world.has<MindMapHidden>(late));
  f.m(node).collapsed = false;
  f.world.tracker().mark_changed<MindMapNode>(node);
  f.plugin.update_world(f.world, {});
  EXPECT_FALSE(f.world.has<MindMapHidden>(below));
  EXPECT_TRUE(f.world.has<core::BoundingBox>(below));
  EXPECT_TRUE(f.world.tracker().everything_changed);
  // prepare counts hidden nodes too.
  f.m(node).collapsed = true;
  f.world.tracker().mark_changed<MindMapNode>(node);
  f.frame();
  scene::RenderContext ctx;
  std::vector<scene::DrawItem> items;
  f.plugin.prepare(f.world, {}, ctx, items);
  EXPECT_EQ(f.plugin.instance_counts(), std::make_pair(4u, 4u));
  EXPECT_TRUE(items.empty());
}

TEST(MindMapRenderPlugin, OrphansGoAGenerationPerPass) {
  Frames f;
  const auto root = f.root(0, 0);
  const auto a = f.child(root);
  const auto b = f.child(a);
  const auto c = f.child(b);
  f.frame();
  (void)f.world.world_despawn(a);
  f.plugin.update_world(f.world, {});
  EXPECT_FALSE(f.world.alive(b));
  EXPECT_TRUE(f.world.alive(c));
  f.plugin.update_world(f.world, {});
  EXPECT_FALSE(f.world.alive(c));
  EXPECT_TRUE(f.world.alive(root));
}

TEST(MindMapRenderPlugin, TheFirstHeightCheck) {
  struct Case {
    float font, height, content, want_height;
  };
  // 20 + max(44.64, 18 + 2 × 1.44) = 64.64; one line of 21.6 needs 41.6 and keeps 42.
  // At font size 6 (s = 1/3, padding 1) a node needs 20/3 + 8; the tolerance is 0.5, not s:
  // 14.3 (0.37 short) stays, 14 (0.67 short) grows.
  const std::vector<Case> cases{
      {18, 42, 44.64f, 64.64f}, {18, 42, 21.6f, 42}, {6, 14.3f, 8.0f, 14.3f}, {6, 14, 8.0f, 20.0f / 3 + 8.0f}};
  for (const auto& c : cases) {
    MindMapBoard b;
    const auto e = b.node({{"fontSize", c.font}, {"height", c.height}});
    sync_mindmap_label_box(b.world, e);
    ASSERT_TRUE(b.world.has<MindMapInitialHeightValidation>(e));
    auto* box = b.world.get_mut<plugin_text::TextBoxContent>(e);
    box->layout = plugin_text::TextLayout{};
    box->layout->content_height = c.content;
    utils::text::Segmenter seg;
    validate_initial_label_height(b.world, e, seg);
    EXPECT_NEAR(b.n(e).height, c.want_height, 1e-4) << c.font << " " << c.content;
    if (c.want_height != c.height) {
      EXPECT_NEAR(*b.world.get<plugin_text::TextBoxContent>(e)->box_height, c.want_height - 20 * c.font / 18, 1e-4);
    }
    EXPECT_FALSE(b.world.has<MindMapInitialHeightValidation>(e));
  }
}

// A title typed, ended and committed while its font was still loading was fitted without glyphs
// (the narrowest node): the frame after the font arrives fits it again, and that fit is an edit
// of its own, which the host commits. A peer's title fitted with the font there is one too.
TEST(MindMapRenderPlugin, ALabelFittedBeforeItsFontIsFittedAgainWhenTheFontArrives) {
  Frames f;
  auto fonts = plugin_text_element::make_font_store();
  fonts->borrow_mut()->config = plugin_text::testing::roboto_store().config;
  fonts->borrow_mut()->mark_sdf_status({"roboto", 0}, plugin_text_element::LoadingStatus{});
  f.world.resources().insert(fonts);
  const auto root = f.root(0, 0);
  const auto other = f.root(0, 300);
  f.frame();
  const auto edits = [&]() -> std::unordered_map<core::Entity, core::yrs_map::PendingEntityEdit>& {
    return f.world.resources().get_or_insert_with<core::yrs_map::PendingEntityEdits>([] { return core::yrs_map::PendingEntityEdits{}; }).edits;
  };
  const auto retitle = [&](core::Entity e, const std::string& title) {
    f.m(e).title = title;
    f.world.tracker().mark_changed<MindMapNode>(e);
    f.frame();
  };
  retitle(root, "Launch plan for the spring");
  EXPECT_FLOAT_EQ(f.n(root).width, 60.0f) << "no glyphs, no width";
  edits().clear();  // the edit's commit

  *fonts->borrow_mut() = plugin_text::testing::roboto_store();
  f.frame();
  EXPECT_GT(f.n(root).width, 200.0f) << "the font fits the title again";
  const auto& fitted = edits();
  ASSERT_TRUE(fitted.contains(root));
  EXPECT_TRUE(std::ranges::find(fitted.at(root).fields, "width") != fitted.at(root).fields.end());
  EXPECT_FALSE(fitted.at(root).held) << "committed once quiet, as a typed edit";
  EXPECT_FALSE(fitted.contains(other)) << "a node fitted with its glyphs is left alone";

  // The next font load refits nothing that was fitted with its glyphs.
  edits().clear();
  retitle(other, "Budget");
  ASSERT_TRUE(edits().contains(other)) << "a peer's title fitted is an edit of its own";
  EXPECT_EQ(edits().at(other).after.get().value("title", ""), "Budget");
  edits().clear();
  fonts->borrow_mut()->mark_sdf_status({"roboto", 2}, plugin_text_element::LoadingStatus{});
  f.frame();
  fonts->borrow_mut()->sdf_status.clear();
  f.frame();
  EXPECT_TRUE(edits().empty());
}

// An undo or redo brings back a title with the width and height the document held then (none
// for a seeded node): the label is fitted, but the fit is no edit, so no commit of this client's
// own follows the step and empties the redo stack a moment later. The frame after it, a peer's
// title is an edit again.
TEST(MindMapRenderPlugin, ALabelFittedInAnswerToAnUndoIsNoEdit) {
  Frames f;
  auto fonts = plugin_text_element::make_font_store();
  *fonts->borrow_mut() = plugin_text::testing::roboto_store();
  f.world.resources().insert(fonts);
  const auto root = f.root(0, 0);
  f.frame();
  const auto edits = [&]() -> std::unordered_map<core::Entity, core::yrs_map::PendingEntityEdit>& {
    return f.world.resources().get_or_insert_with<core::yrs_map::PendingEntityEdits>([] { return core::yrs_map::PendingEntityEdits{}; }).edits;
  };
  const auto retitle = [&](const std::string& title) {
    f.m(root).title = title;
    f.world.tracker().mark_changed<MindMapNode>(root);
    f.frame();
  };
  retitle("Launch plan for the spring");
  const float titled = f.n(root).width;
  EXPECT_GT(titled, 200.0f);
  edits().clear();  // the edit's commit

  for (const char* title : {"", "Launch plan for the spring"}) {
    f.world.resources().insert(core::HistoryStepMark{});
    retitle(title);
    EXPECT_TRUE(edits().empty()) << "after the step that wrote \"" << title << "\"";
    (void)f.world.resources().take<core::HistoryStepMark>();  // as the frame's end takes it
  }
  EXPECT_FLOAT_EQ(f.n(root).width, titled) << "fitted all the same";
  retitle("Budget");
  EXPECT_TRUE(edits().contains(root)) << "a peer's title fitted is an edit of its own";
}

}  // namespace
