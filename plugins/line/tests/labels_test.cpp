// Connector labels: the "line.label" form, a label made by a double click
// through the select tool and removed again when left empty (with undo),
// box fitting, orphaned labels brought back by undo, and crossing gaps.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "connector_select_fixture.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace tarvel::plugin_line {
namespace {

using nlohmann::json;
using plugin_line_element::LineGap;
using plugin_line_element::LineGapList;
using plugin_text::TextBoxContent;

// Follows a connector's label through its life: reading and writing its form, fitting its box,
// cutting gaps, losing its text and being dragged. LabelWorld works on a bare world, where a test
// changes components, marks them in the change tracker and runs line_label_system itself.
// LabelSelect sends pointer and key input through a host and runs frames instead. The state they
// share is the link from the connector's LineLabel to the text entity, the LineGap on the same
// connector and the queued history records. Tests clear the tracker and the queue between steps so
// that a check sees only the latest step.
class LabelWorld : public ::testing::Test {
 protected:
  core::Entity connector(float x0, float y0, float x1, float y1) {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(plugin_line_element::line_geometry_from_json(world, e, {{"startX", x0}, {"startY", y0}, {"endX", x1},
                                                                        {"endY", y1}, {"thickness", 4}})
                    .has_value());
    return e;
  }
  // A laid-out label text `width` wide in one line, the box `box` wide.
  core::Entity text(core::Entity c, float box, std::vector<float> lines, bool editing = false) {
    const core::Entity t = world.spawn_empty_entity();
    TextBoxContent content = plugin_text::text_box_content_new(box);
    content.padding = 4;
    // The given line widths stand as the finished layout, so the box is fitted to exactly these
    // numbers.
    content.needs_layout = false;
    content.is_editing = editing;
    plugin_text::TextLayout layout;
    // One layout line per width; two or more widths stand for a text that wraps.
    for (float w : lines) {
      plugin_text::LayoutLine line;
      line.width = w;
      layout.lines.push_back(line);
    }
    content.layout = layout;
    (void)world.insert(t, content);
    (void)world.insert(t, core::Transform{});
    (void)world.insert(t, core::BoundingBox{-box / 2, -10, box / 2, 10});
    (void)world.insert(t, core::Parent{c});
    (void)world.insert(c, LineLabel{t, 0.5f, 0, true});
    return t;
  }
  // Creates the queue on first use, so a test can clear or inspect it before anything was
  // recorded.
  std::vector<json>& pending() {
    return world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; }).items;
  }
  core::World world;
};

TEST_F(LabelWorld, TheComponentForm) {
  const core::Entity c = connector(0, 0, 100, 0);
  struct Case {
    json in;
    std::string error;
    float t;
    bool horizontal;
  };
  // An entity id needs at least 2^32: one less is invalid, while a fraction-typed or negative
  // number counts as missing. A position of 1.7 is clamped to 1, and strings in place of a number
  // or a boolean are ignored in favour of the defaults 0.5 and true. The cases share one
  // connector, so the 0.5 after the 1.0 also shows that earlier values do not leak into a later
  // read.
  const Case cases[] = {
      {{{"textEntity", 4294967296ull}}, "", 0.5f, true},
      {{{"textEntity", 4294967295ull}}, "Invalid textEntity", 0, true},
      {{{"textEntity", 4294967296.0}}, "Missing textEntity", 0, true},
      {{{"textEntity", -1}}, "Missing textEntity", 0, true},
      {{{"textEntity", 4294967296ull}, {"positionT", 1.7}}, "", 1.0f, true},
      {{{"textEntity", 4294967296ull}, {"positionT", "0.3"}, {"horizontal", "false"}}, "", 0.5f, true},
      {{{"textEntity", 4294967296ull}, {"positionT", 0.25}, {"horizontal", false}}, "", 0.25f, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in.dump());
    const auto r = line_label_from_json(world, c, k.in);
    if (!k.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, k.error);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(world.get<LineLabel>(c)->position_t, k.t);
    EXPECT_EQ(world.get<LineLabel>(c)->horizontal, k.horizontal);
    // Reading the label also creates or updates the gap, at the same fraction.
    EXPECT_EQ(world.get<LineGap>(c)->t, k.t);
  }
  world.get_mut<LineLabel>(c)->position_t = 0.3f;
  world.get_mut<LineLabel>(c)->offset = NAN;
  // The float 0.3 is written with its full value as a double, NaN becomes null and the keys come
  // out sorted. The flag and the id are left from the last case in the table.
  EXPECT_EQ(line_label_to_json(world, c)->dump(),
            R"({"horizontal":false,"offset":null,"positionT":0.30000001192092896,"textEntity":4294967296,"type":"line.label"})");
  // An entity without a label gives no form at all, not an empty one.
  EXPECT_EQ(line_label_to_json(world, world.spawn_empty_entity()), std::nullopt);
}

TEST_F(LabelWorld, BoxFittingShrinksWidensAndSizesTheGap) {
  const core::Entity c = connector(0, 0, 200, 0);
  const core::Entity t = text(c, 250, {100});
  line_label_system(world, std::nullopt, std::nullopt);
  EXPECT_EQ(world.get<TextBoxContent>(t)->box_width, 114) << "100 + 2 × 4 + 6";
  EXPECT_TRUE(world.get<TextBoxContent>(t)->needs_layout);
  EXPECT_EQ(world.get<core::Transform>(t)->x, 100) << "placed at the middle";
  // The gap is measured from the fitted box, 114 / 2 + 2 = 59, not from the old width of 250; its
  // height is the box's half height, 10 + 2.
  EXPECT_EQ(world.get<LineGap>(c)->half_width, 114 / 2.0f + 2);
  EXPECT_EQ(world.get<LineGap>(c)->half_height, 12);

  const core::Entity d = connector(0, 100, 200, 100);
  // Three fits: u has two lines and so wraps, v needs 5 + 2 × 4 + 6 = 19, which is under the
  // minimum, and w needs 114, only 0.4 from what it has.
  const core::Entity u = text(d, 114, {106, 40}, true);
  const core::Entity v_c = connector(0, 200, 200, 200);
  const core::Entity v = text(v_c, 100, {5});
  const core::Entity w_c = connector(0, 300, 200, 300);
  const core::Entity w = text(w_c, 114.4f, {100});
  // Forgets the placements of the first run, so that the second starts without remembered ones.
  world.resources().insert(LabelPlacementMap{});
  // Starts with a clean tracker, then marks just the three new texts as changed.
  world.tracker() = core::ChangeTracker{};
  for (const core::Entity e : {u, v, w}) world.tracker().mark_changed<TextBoxContent>(e);
  line_label_system(world, std::nullopt, std::nullopt);
  EXPECT_EQ(world.get<TextBoxContent>(u)->box_width, 250) << "it wraps: widened even while editing";
  EXPECT_EQ(world.get<TextBoxContent>(v)->box_width, 20) << "the minimum";
  EXPECT_EQ(world.get<TextBoxContent>(w)->box_width, 114.4f) << "within 0.5 of the fit";
  // A box that keeps its width must not ask for a new layout either.
  EXPECT_FALSE(world.get<TextBoxContent>(w)->needs_layout);
}

TEST_F(LabelWorld, CrossingGapsAndNoiseLeaveNoMark) {
  const core::Entity a = connector(0, 100, 200, 100);
  const core::Entity b = connector(100, 0, 100, 200);
  text(a, 40, {32});  // fits at 46: the gap is 25 × 12, its crossing 26 × 13
  line_label_system(world, std::nullopt, std::nullopt);
  ASSERT_TRUE(world.has<LineGapList>(b));
  const auto& gaps = world.get<LineGapList>(b)->gaps;
  ASSERT_EQ(gaps.size(), 1u);
  // The centre of the label, then the label's own gap of 25 × 12 grown by 1 each way.
  EXPECT_EQ(gaps[0], (plugin_line_element::LabelGap{100, 100, 26, 13, 0}));
  EXPECT_FALSE(world.has<LineGapList>(a)) << "not from its own label";

  world.tracker() = core::ChangeTracker{};
  world.get_mut<core::Transform>(a)->x += 0.0005f;
  // The move is marked as a change on purpose: the system has to look at it and decide that it is
  // too small.
  world.tracker().mark_changed<core::Transform>(a);
  line_label_system(world, std::nullopt, std::nullopt);
  const auto& by_type = world.tracker().changed_by_type;
  const auto it = by_type.find(ecs::component_id<plugin_line_element::LineGeometry>());
  // A changed gap list shows up as a change mark on the crossed connector's geometry. The type may
  // be absent from the map altogether, hence the test for end first.
  EXPECT_TRUE(it == by_type.end() || !it->second.contains(b)) << "a 0.0005 move changes no gap";

  // From y 100 to about 220: the gap then starts at 207, past the vertical line's end at 200.
  world.get_mut<core::Transform>(a)->y += 120;  // the label leaves the vertical line
  world.tracker().mark_changed<core::Transform>(a);
  line_label_system(world, std::nullopt, std::nullopt);
  // The component is removed, not left behind with an empty list.
  EXPECT_FALSE(world.has<LineGapList>(b));
}

TEST_F(LabelWorld, AnOrphanedLabelComesBackWithItsText) {
  const core::Entity c = connector(0, 0, 200, 0);
  const core::Entity t = text(c, 60, {20});
  line_label_system(world, std::nullopt, std::nullopt);
  // Drops whatever the first placement queued, so the count below covers only the lost label.
  pending().clear();
  (void)world.world_despawn(t);
  // The text is gone but the connector still points at it; this run has to notice and take away
  // both the label and its gap.
  line_label_system(world, std::nullopt, std::nullopt);
  EXPECT_FALSE(world.has<LineLabel>(c));
  EXPECT_FALSE(world.has<LineGap>(c));
  ASSERT_EQ(pending().size(), 1u);
  const json& pair = pending()[0];
  EXPECT_EQ(pair["forward"][0]["type"], "remove_component");
  ASSERT_EQ(pair["inverse"].size(), 1u) << "undo adds the label back";
  EXPECT_EQ(pair["inverse"][0]["type"], "add_component");
  // The inverse holds the id of the despawned text, so undo restores the link to that same entity.
  EXPECT_EQ(pair["inverse"][0]["component"]["textEntity"], t.to_bits());
}

TEST_F(LabelWorld, APositionChangeOfTheGapIsRecorded) {
  const core::Entity c = connector(0, 0, 200, 0);
  text(c, 60, {20});
  line_label_system(world, std::nullopt, std::nullopt);
  pending().clear();
  // The change is made on the gap, as if the handle had been moved; the system copies it into the
  // label and queues a record with the old 0.5 as its inverse.
  world.get_mut<LineGap>(c)->t = 0.7f;
  world.tracker().mark_changed<LineGap>(c);
  line_label_system(world, std::nullopt, std::nullopt);
  EXPECT_EQ(world.get<LineLabel>(c)->position_t, 0.7f);
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0]["inverse"][0]["component"]["positionT"], 0.5);
  pending().clear();
  // Only 0.00005 from the stored 0.7, too little to be worth a history step.
  world.get_mut<LineGap>(c)->t = 0.70005f;
  world.tracker().mark_changed<LineGap>(c);
  line_label_system(world, std::nullopt, std::nullopt);
  EXPECT_TRUE(pending().empty());
}

// Adds the line and text plugins to the select fixture, so that input travels the same way as in
// use: pointer events to the host, then frames.
class LabelSelect : public plugin_line_element::testing::ConnectorSelect {
 protected:
  LabelSelect()
      : ConnectorSelect([](scene::PluginSet& set) {
          register_line(set, scene::Tools::without);
          plugin_text::register_text(set, scene::Tools::without);
        }) {}
  // Two complete clicks 100 apart on the test clock; the second one carries the count 2.
  void double_click(float x, float y) {
    pointer(renderer::kPhaseDown, x, y);
    pointer(renderer::kPhaseUp, x, y);
    now += 100;
    pointer(renderer::kPhaseDown, x, y, true, 2);
    pointer(renderer::kPhaseUp, x, y, true, 2);
  }
};

TEST_F(LabelSelect, ADoubleClickMakesALabelLeftEmptyItGoesAndUndoBringsItBack) {
  const core::Entity c = line(0, 0, 200, 0);
  // 50 along a line of 200 gives the fraction 0.25; being 2 off the line still hits it.
  double_click(50, 2);
  frame();
  const auto* label = world().get<LineLabel>(c);
  ASSERT_NE(label, nullptr);
  const core::Entity t = label->text_entity;
  EXPECT_NEAR(label->position_t, 0.25f, 1e-3);
  const auto* content = world().get<TextBoxContent>(t);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->box_width, 250);
  EXPECT_EQ(content->base_font_size, 18);
  EXPECT_EQ(content->padding, 4);
  EXPECT_TRUE(content->is_editing);
  EXPECT_EQ(world().get<core::Parent>(t)->entity, c);
  EXPECT_TRUE(world().has<LineGap>(c));
  auto commits = delivered_named("world_commit");
  std::size_t pairs = 0;
  for (const auto& commit : commits) {
    // Looks for the label in every action of every commit. More than one match would mean that
    // making a label takes more than one undo step.
    for (const auto& action : commit["actions"]) {
      if (action.dump().find("line.label") != std::string::npos) ++pairs;
    }
  }
  EXPECT_EQ(pairs, 1u) << "one history pair";
  delivered.clear();

  // Moves the clock well past the 100 used between clicks, so this press does not continue the
  // double click.
  now += 1000;
  pointer(renderer::kPhaseDown, 300, 250);  // away: the edit ends with nothing typed
  pointer(renderer::kPhaseUp, 300, 250);
  frame();
  // A second frame, so that the end of the edit and the removal of the empty label need not happen
  // in the same one.
  frame();
  EXPECT_FALSE(world().has<LineLabel>(c));
  EXPECT_FALSE(world().alive(t));
  ASSERT_TRUE(undo());
  frame();
  ASSERT_TRUE(world().has<LineLabel>(c));
  // The id is read again from the restored label instead of reusing t, so the link itself is what
  // gets checked.
  EXPECT_TRUE(world().alive(world().get<LineLabel>(c)->text_entity));
}

TEST_F(LabelSelect, KeystrokesAfterTheDoubleClickGoIntoTheNewLabel) {
  const core::Entity c = line(0, 0, 200, 0);
  double_click(100, 0);
  frame();
  const core::Entity t = world().get<LineLabel>(c)->text_entity;
  ASSERT_FALSE(host().tool_state().editing.empty());
  // Input goes to the element in the editing list, so without this entry the keys below would not
  // reach the label.
  EXPECT_EQ(host().tool_state().editing.back(), t) << "the label text is the edited element";
  for (const char* k : {"O", "k"}) {
    renderer::host_handle_input(host(), renderer::KeyInput{std::string("Key") + k, k});
    // Each key is sent a second time with the last flag set, and that must not type the letter
    // again: the text is \"Ok\", not \"OOkk\".
    renderer::host_handle_input(host(), renderer::KeyInput{std::string("Key") + k, k, true});
  }
  frame();
  EXPECT_EQ(plugin_text::blocks_to_plain_text(world().get<TextBoxContent>(t)->blocks), "Ok");
  now += 1000;
  pointer(renderer::kPhaseDown, 300, 250);
  pointer(renderer::kPhaseUp, 300, 250);
  frame();
  frame();
  ASSERT_TRUE(world().has<LineLabel>(c)) << "a label with text stays";
  EXPECT_FALSE(world().get<TextBoxContent>(t)->is_editing);
}

TEST_F(LabelSelect, HandleDragsMoveTheLabelTextAndTheLabelHandleSlidesIt) {
  const core::Entity c = line(0, 0, 200, 0);
  double_click(100, 0);
  frame();
  const core::Entity t = world().get<LineLabel>(c)->text_entity;
  // The edit is ended by hand, here in the content and below in the tool state; both have to agree
  // or the label still counts as being edited.
  world().get_mut<TextBoxContent>(t)->is_editing = false;  // typed and done
  (void)world().insert(t, core::BoundingBox{-20, -10, 20, 10});
  host().tool_state().editing.clear();
  frame();
  now += 1000;

  // With the end at (200, 100) the halfway point is (100, 50), which the preview below must show
  // before the button is released.
  drag_handle(c, 200, 0, 200, 100);  // the end: the label previews halfway along the new path
  frame();
  const auto preview = host().tool_state().preview_transform(t);
  ASSERT_TRUE(preview);
  EXPECT_EQ(*world().get<core::Transform>(t), *preview) << "the text follows its preview";
  EXPECT_NEAR(preview->x, 100, 1e-3);
  EXPECT_NEAR(preview->y, 50, 1e-3);
  release(200, 100);
  now += 1000;

  // The geometry is read again after the release, because the points below depend on where the
  // line now ends.
  const auto* g = world().get<plugin_line_element::LineGeometry>(c);
  // 0.8 of the way along the new line, (160, 80) if it runs from (0, 0) to (200, 100).
  const plugin_line_element::LinePoint on{g->start_x + (g->end_x - g->start_x) * 0.8f,
                                          g->start_y + (g->end_y - g->start_y) * 0.8f};
  const auto* gap = world().get<LineGap>(c);
  // The label handle sits at the gap's current fraction, so the drag has to start there to grab it
  // and not an end.
  const plugin_line_element::LinePoint at{g->start_x + (g->end_x - g->start_x) * gap->t,
                                          g->start_y + (g->end_y - g->start_y) * gap->t};
  drag_handle(c, at.first, at.second, on.first, on.second);
  frame();
  EXPECT_NEAR(world().get<core::Transform>(t)->x, on.first, 1.0) << "a dragged label follows the pointer";
  // The text already moves while the stored fraction stays at 0.5, so the whole drag becomes one
  // change at release.
  EXPECT_NEAR(world().get<LineLabel>(c)->position_t, 0.5f, 1e-6) << "nothing is stored during the drag";
  delivered.clear();
  release(on.first, on.second);
  frame();
  // After the release the gap and the label must agree on the new fraction; the tolerance allows
  // for the pointer projection.
  EXPECT_NEAR(world().get<LineGap>(c)->t, 0.8f, 0.01f);
  EXPECT_NEAR(world().get<LineLabel>(c)->position_t, 0.8f, 0.01f);
  bool recorded = false;
  // Any commit may carry the position, so the flag stays set once one of them mentions it.
  for (const auto& commit : delivered_named("world_commit")) recorded |= commit.dump().find("positionT") != std::string::npos;
  EXPECT_TRUE(recorded) << "the new position is committed";
}

TEST_F(LabelWorld, FollowUpAfterAPathChangeAndChangeRecords) {
  const core::Entity c = connector(0, 0, 200, 0);
  const core::Entity t = text(c, 60, {20});
  (void)world.insert(c, LineGap{10, 10, t, 0.5f, 0});
  // Not horizontal means that the text turns with the line, which is what makes the rotation check
  // below meaningful.
  world.get_mut<LineLabel>(c)->horizontal = false;
  // The path turns around: the label keeps its place and reads left to right.
  auto* g = world.get_mut<plugin_line_element::LineGeometry>(c);
  g->start_x = 400;
  g->end_x = 0;
  // The point is the label's old place. On the reversed line from 400 to 0 it lies 300 along, and
  // 300 / 400 = 0.75.
  keep_label_fraction(world, c, plugin_line_element::LinePoint{100, 0});
  EXPECT_NEAR(world.get<LineLabel>(c)->position_t, 0.75f, 1e-3);
  // A child of the text is placed relative to it, so moving the text must mark the child's
  // Transform as changed too.
  const core::Entity child = world.spawn_empty_entity();
  (void)world.insert(child, core::Transform{});
  (void)world.insert(child, core::Parent{t});
  world.tracker() = core::ChangeTracker{};
  place_label_text(world, c);
  EXPECT_NEAR(world.get<core::Transform>(t)->x, 100, 0.5);
  // The line now points left, at an angle of π; the text is turned by a half circle so that it
  // does not stand upside down.
  EXPECT_EQ(world.get<core::Transform>(t)->rotation, 0.0f) << "not π";
  EXPECT_TRUE(world.has<core::PreviewParentOnly>(t));
  const auto& by_type = world.tracker().changed_by_type.at(ecs::component_id<core::Transform>());
  EXPECT_TRUE(by_type.contains(child));
  world.tracker() = core::ChangeTracker{};
  // Placing a label that is already in place must write nothing, or every call would report a
  // move.
  place_label_text(world, c);
  EXPECT_FALSE(world.tracker().changed_by_type.contains(ecs::component_id<core::Transform>())) << "already there";

  pending().clear();
  // Equal values before and after are no change, and without an earlier value there is nothing to
  // go back to; neither is queued.
  queue_set_component_record(world, c, json{{"a", 1}}, json{{"a", 1}});
  queue_set_component_record(world, c, std::nullopt, json{{"a", 2}});
  EXPECT_TRUE(pending().empty());
  queue_set_component_record(world, c, json{{"a", 1}}, json{{"a", 2}});
  // A second change to the same connector gets its own record and is not merged into the first, so
  // each keeps its own inverse.
  queue_set_component_record(world, c, json{{"b", 1}}, json{{"b", 2}});
  ASSERT_EQ(pending().size(), 2u);
  EXPECT_EQ(pending()[0]["inverse"][0]["component"], (json{{"a", 1}}));
  EXPECT_EQ(pending()[1]["forward"][0]["type"], "set_component");
}

}  // namespace
}  // namespace tarvel::plugin_line
