// The card pass: when it runs, what it writes on the card and its panel, the height fit and the
// overflow, and the children's lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "card_world.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"
#include "tarvel/plugins/task-card/rows.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;
using plugin_shape_element::Geometry;
using testing::CardWorld;

// Runs the card pass and compares the components it leaves on a card, its panel and its other
// children. `child` builds the slot index anew for each lookup, so the answer reflects the world
// as it is now. Tests without fonts write the title's `layout` by hand to give it a known height,
// which a later frame uses to fit the card; a first frame has to come before that, because it
// creates the box.
std::optional<core::Entity> child(const core::World& world, core::Entity card, std::uint8_t slot) {
  return build_card_child_index(world).find(card, slot);
}

// Counts owned children in the whole world, whoever the owner is, so it also finds those whose
// card is already gone.
std::size_t children(const core::World& world) {
  std::size_t n = 0;
  world.view<TaskCardOwned>().each([&](core::Entity, const TaskCardOwned&) { ++n; });
  return n;
}

TEST(TaskCardPass, ASteadyBoardIsLeftAloneUntilSomethingRelevantMoves) {
  CardWorld w;
  w.world.resources().insert(core::CameraView{0, 0, 500, 400, 1});
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "Отчёт"}, {"status", "s"}, {"statusLabel", "Готово"},
                                  {"tags", {{{"id", "a"}, {"label", "A"}}}}, {"startDate", "2024-03-07"}});
  w.frame();
  w.frame();
  ASSERT_TRUE(w.pass.clean);
  // More than eight children means the chips and labels are there, so the quiet checks below cover
  // them and not the body alone.
  EXPECT_GT(children(w.world), 8u);
  // Nothing changed: the pass writes nothing, so the next frame stays quiet too.
  w.frame();
  // Called without the rest of a frame, so `quiet` judges what this pass itself wrote.
  render_task_cards(w.pass, w.world, w.segmenter);
  EXPECT_TRUE(w.quiet());
  EXPECT_TRUE(w.pass.clean);
  // Any camera move clears `clean`.
  w.world.resources().insert(core::CameraView{0.5f, 0, 500, 400, 1});
  render_task_cards(w.pass, w.world, w.segmenter);
  EXPECT_TRUE(w.quiet());
  EXPECT_TRUE(w.pass.clean);  // walked again, every title laid out
  // A colour change is relevant: the body follows in the same frame.
  w.card_mut(e).color = "#FF0000";
  w.world.tracker().mark_changed<TaskCard>(e);
  render_task_cards(w.pass, w.world, w.segmenter);
  EXPECT_EQ(w.world.get<plugin_shape_element::Fill>(e)->color, (plugin_shape_element::Color{1, 0, 0, 1}));
}

TEST(TaskCardPass, AnUnlaidTitleInViewKeepsThePassRunning) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 340}, {"height", 90}});
  w.frame();
  // A height of 0.6 does not count as a finished layout although it is above zero; the 20 further
  // down does. Repeating the frame shows that waiting alone does not settle the pass.
  w.box(e)->layout = plugin_text::TextLayout{{}, 0.6f, 10};
  for (int i = 0; i < 3; ++i) {
    w.frame();
    EXPECT_FALSE(w.pass.clean);
  }
  // Not laid out, so the stored height stays.
  EXPECT_EQ(w.card(e).height, 90.0f);
  w.box(e)->layout = plugin_text::TextLayout{{}, 20, 10};
  w.frame();
  EXPECT_TRUE(w.pass.clean);
}

TEST(TaskCardPass, BodyAndPanelFollowTheCard) {
  struct Case {
    float w, h;
    float inset, radius, panel_w, panel_h, panel_x, panel_radius;
  };
  // First card: the radius is 0.08 × 120 = 9.6 and the inset 0.012 × 120 = 1.44, so the panel is
  // 120 − 2.88 = 117.12 high with radius 9.6 − 1.44 = 8.16. It leaves 3.4 free on the left and the
  // inset on the right: 340 − 3.4 − 1.44 = 335.16 wide, its centre (3.4 − 1.44) / 2 = 0.98 to the
  // right. Second card: 0.012 × 40 would be 0.48, but the inset is 1.
  const Case cases[] = {{340, 120, 1.44f, 9.6f, 335.16f, 117.12f, 0.98f, 8.16f},
                        {50, 40, 1, 3.2f, 50 - 0.5f - 1, 38, -0.25f, 2.2f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.w);
    CardWorld w(false);  // no fonts: the title waits for its layout and the height stays
    const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", k.w}, {"height", k.h},
                                    {"zIndex", 3}});
    w.frame();
    const auto* body = w.world.get<Geometry>(e);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->kind, plugin_shape_element::GeometryKind::RoundedRect);
    EXPECT_NEAR(body->c, k.radius, 1e-4);
    const auto panel = child(w.world, e, kCardPanel);
    ASSERT_TRUE(panel);
    const auto* g = w.world.get<Geometry>(*panel);
    EXPECT_NEAR(g->a, k.panel_w, 1e-3);
    EXPECT_NEAR(g->b, k.panel_h, 1e-3);
    EXPECT_NEAR(g->c, k.panel_radius, 1e-4);
    EXPECT_NEAR(w.world.get<core::Transform>(*panel)->x, k.panel_x, 1e-4);
    EXPECT_EQ(w.world.get<core::Parent>(*panel)->entity, e);
    EXPECT_EQ(w.world.get<core::ZIndex>(*panel)->z, 3);
    EXPECT_TRUE(w.world.has<core::NonSelectable>(*panel));
  }
}

TEST(TaskCardPass, ACollapsedCardClipsItsTitleUnlessItIsEdited) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"collapsedHeight", 30}});
  w.frame();
  // A laid-out title of 90: content 90 + 2.72 + 23.8, smallest 2.72 + 2.4 × 17.
  w.box(e)->layout = plugin_text::TextLayout{{}, 90, 10};
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  w.frame();
  // The requested 30 is below the smallest height, so the card stops at 43.52 while its content
  // needs 116.52. That shortfall is why the title is clipped and the scroll buttons appear.
  EXPECT_NEAR(w.card(e).height, 2.72f + 40.8f, 1e-3);
  EXPECT_TRUE(w.box(e)->overflow_clip);
  EXPECT_TRUE(child(w.world, e, kScrollButtonUp));
  EXPECT_TRUE(child(w.world, e, kScrollArrowDown));
  // Editing lifts the collapse: the card grows to the full 116.52, and with nothing hidden the
  // clip and the buttons go.
  w.box(e)->is_editing = true;
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  w.frame();
  EXPECT_NEAR(w.card(e).height, 90 + 2.72f + 23.8f, 1e-3);
  EXPECT_FALSE(w.box(e)->overflow_clip);
  EXPECT_FALSE(child(w.world, e, kScrollButtonUp));
}

TEST(TaskCardPass, TheTitleBoxTextBecomesTheTitleWithoutAMark) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"height", 80}});
  w.frame();
  plugin_text::set_text_box_plain_text(*w.box(e), "Б");
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  // Only the pass runs here, so the marks checked below are read before the rest of a frame could
  // clear them.
  render_task_cards(w.pass, w.world, w.segmenter);
  EXPECT_EQ(w.card(e).title, "Б");
  const auto* marks = w.world.tracker().tracker_set_for_type(ecs::component_id<TaskCard>());
  EXPECT_TRUE(!marks || !marks->contains(e));
}

TEST(TaskCardPass, ANewTitleSizeRewritesTheShadow) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"titleFontSize", 20}});
  w.frame();
  EXPECT_FLOAT_EQ(w.world.get<plugin_shape_element::Shadow>(e)->offset_y, 1.0f);
  w.card_mut(e).title_font_size = 40;
  w.world.tracker().mark_changed<TaskCard>(e);
  w.frame();
  // The offset is a twentieth of the title size, 40 / 20 = 2, and the blur is 0.28 × 40 = 11.2.
  EXPECT_FLOAT_EQ(w.world.get<plugin_shape_element::Shadow>(e)->offset_y, 2.0f);
  EXPECT_FLOAT_EQ(w.world.get<plugin_shape_element::Shadow>(e)->blur_radius, 11.2f);
}

TEST(TaskCardPass, ADeletedCardTakesAllItsChildrenOnTheNextFrame) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"collapsedHeight", 30}, {"status", "s"},
                                  {"statusLabel", "S"}, {"assignee", "u"}, {"assigneeName", "Анна"}});
  w.frame();
  w.box(e)->layout = plugin_text::TextLayout{{}, 90, 10};
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  w.frame();
  ASSERT_TRUE(child(w.world, e, kScrollButtonDown));
  // The scroll buttons have no `Parent`, so following the card's hierarchy would not reach them;
  // they are tied to the card through `TaskCardOwned`.
  ASSERT_FALSE(w.world.has<core::Parent>(*child(w.world, e, kScrollButtonDown)));
  ASSERT_TRUE(w.world.world_despawn(e));
  w.frame();
  EXPECT_EQ(children(w.world), 0u);
}

}  // namespace
}  // namespace tarvel::plugin_task_card
