// The hover buttons of a selected 2 × 2 table of 220 × 120 tracks whose cells' bounds start at
// (0, 0): which buttons a pointer brings, their payloads, the highlight, and what hides them.
#include <gtest/gtest.h>

#include "table_host.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/table/hover_buttons.hpp"

namespace {

using namespace tarvel;
using core::Entity;
using nlohmann::json;

struct Hover : plugin_table::testing::TableHost {
  Entity table = place(2, 2, 220.75f, 120.75f);
  core::ToolState state;
  plugin_table::TableHoverButtons buttons;
  Hover() { state.selection = {table}; }
  // One run with the pointer at (x, y) and the zoom z: each button's action and payload.
  std::vector<json> at(float x, float y, float z = 1) {
    host.world.resources().insert(core::PointerTargetState{{}, x, y, z});
    host.world.resources().insert(core::CameraZoom{z});
    buttons.table_hover_buttons(host.world, &state);
    std::vector<json> out;
    for (Entity b : buttons.buttons) {
      const auto* a = host.world.get<core::ClickAction>(b);
      out.push_back(json{{"action", a->action}, {"payload", a->payload->get()}});
    }
    return out;
  }
  static json button(const char* action, json payload) { return {{"action", action}, {"payload", payload}}; }
  json id() const { return table.to_bits(); }
};

TEST(TableHoverButtons, ThePointerNearTheTableBringsTheGripsAndTheAddButtonsOfItsTracks) {
  Hover h;
  EXPECT_TRUE(h.at(-47, 100).empty()) << "47 pixels out";
  const json grips_only = json::array({Hover::button("table_select_column", {{"table_id", h.id()}, {"col", 0}}),
                                       Hover::button("table_select_row", {{"table_id", h.id()}, {"row", 0}})});
  EXPECT_EQ(json(h.at(-46, -20)), grips_only) << "46 pixels out, in a corner: the grips on the lower middle tracks";
  EXPECT_EQ(json(h.at(400, -20)),
            json::array({Hover::button("table_add_column", {{"table_id", h.id()}, {"position", 1}}),
                         Hover::button("table_add_column", {{"table_id", h.id()}, {"position", 2}}),
                         Hover::button("table_select_column", {{"table_id", h.id()}, {"col", 1}}),
                         Hover::button("table_select_row", {{"table_id", h.id()}, {"row", 0}})}))
      << "the right add button of the last column inserts at the column count";
  // A column 43 pixels wide on screen has its grip only; at 44 its add buttons too.
  EXPECT_EQ(h.at(100 , -100, 43.0f / 220).size(), 2u);
  EXPECT_EQ(h.at(100, -100, 44.0f / 220).size(), 4u);

  // A cell selected instead of the table: the same buttons.
  Hover c;
  c.state.selection = {*c.cell(c.table, 1, 1)};
  EXPECT_EQ(c.at(400, -20).size(), 4u);
  // A drag hides them; they come back after it.
  core::set_select_dragging(c.state, true);
  EXPECT_TRUE(c.at(400, -20).empty());
  core::set_select_dragging(c.state, false);
  EXPECT_EQ(c.at(400, -20).size(), 4u);
  c.state.selection.clear();
  EXPECT_TRUE(c.at(400, -20).empty());
}

TEST(TableHoverButtons, TheButtonUnderThePointerLightsUpWithoutARebuild) {
  Hover h;
  h.at(400, -20);
  const std::vector<Entity> built = h.buttons.buttons;
  const Entity right_add = built[1];
  const auto* t = h.host.world.get<core::Transform>(right_add);
  EXPECT_FLOAT_EQ(t->x, 441.5f - 0.75f);
  EXPECT_FLOAT_EQ(t->y, -16.5f);
  const auto fill = [&](Entity e) { return h.host.world.get<plugin_shape_element::Fill>(e)->color; };
  h.at(t->x - 8, t->y);  // still above column 1
  EXPECT_EQ(h.buttons.buttons, built);
  EXPECT_EQ(fill(right_add), plugin_table::kButtonHovered);
  EXPECT_EQ(fill(built[0]), plugin_table::kButtonIdle);
  EXPECT_EQ(h.host.world.children_of(right_add).size(), 2u) << "the plus sign";
  h.at(400, -20);
  EXPECT_EQ(h.buttons.buttons, built);
  EXPECT_EQ(fill(right_add), plugin_table::kButtonIdle);
  // A resting pointer spawns nothing and marks nothing.
  h.host.world.tracker() = core::ChangeTracker{};
  h.at(400, -20);
  EXPECT_EQ(h.buttons.buttons, built);
  EXPECT_TRUE(h.host.world.tracker().change_tracker_is_clean());
}

// The add buttons at the table's outer edges stand half outside it: the pointer on their outer
// half keeps them (a frame between the move onto one and its press took it away).
TEST(TableHoverButtons, TheOuterAddButtonsStayUnderThePointer) {
  Hover h;
  h.at(400, -20);
  const std::vector<Entity> last = h.buttons.buttons;
  const Entity right_add = last.at(1);
  const auto* r = h.host.world.get<core::Transform>(right_add);
  const auto fill = [&](Entity e) { return h.host.world.get<plugin_shape_element::Fill>(e)->color; };
  h.at(r->x + 7, r->y);
  EXPECT_EQ(h.buttons.buttons, last) << "the outer half of the last column's right add button";
  EXPECT_EQ(fill(right_add), plugin_table::kButtonHovered);
  h.at(20, -20);
  const std::vector<Entity> first = h.buttons.buttons;
  const Entity left_add = first.at(0);
  const auto* l = h.host.world.get<core::Transform>(left_add);
  h.at(l->x - 7, l->y);
  EXPECT_EQ(h.buttons.buttons, first) << "the outer half of the first column's left add button";
  EXPECT_EQ(fill(left_add), plugin_table::kButtonHovered);
  h.at(100, 200);  // over the last row: its add buttons at its upper and lower edges
  const auto lower = std::ranges::find_if(h.buttons.buttons, [&](Entity b) {
    const auto* a = h.host.world.get<core::ClickAction>(b);
    return a->action == "table_add_row" && a->payload->get().value("position", 0) == 2;
  });
  ASSERT_NE(lower, h.buttons.buttons.end());
  const auto* d = h.host.world.get<core::Transform>(*lower);
  const json lower_button = Hover::button("table_add_row", {{"table_id", h.id()}, {"position", 2}});
  const auto shown = h.at(d->x, d->y + 7);
  EXPECT_NE(std::ranges::find(shown, lower_button), shown.end()) << "the outer half of the last row's lower add button";
}

}  // namespace
