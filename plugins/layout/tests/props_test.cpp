// The layout plugin's element properties, its patches, and the commit of a drop.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "layout_board.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/plugins/layout/drag.hpp"
#include "tarvel/plugins/layout/props.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_layout;
using nlohmann::json;
using tarvel::plugin_layout::layout_testing::grid_container;
using tarvel::plugin_layout::layout_testing::LayoutBoard;

// Wraps the entity in a list of one, the form layout_apply_props takes. Malformed text makes
// json::parse throw, so a broken literal fails the test instead of acting as an empty patch.
void patch(LayoutBoard& b, ecs::Entity e, const char* text) {
  const std::vector<ecs::Entity> list{e};
  layout_apply_props(b.world, list, json::parse(text));
}

TEST(LayoutProps, PatchesContainersAndMembers) {
  LayoutBoard b;
  const auto shape = b.world.spawn_empty_entity();
  // A gap alone does not turn a plain entity into a container; the mode in the next patch does.
  patch(b, shape, R"({"gap": 8})");
  EXPECT_FALSE(b.world.has<LayoutContainer>(shape));
  patch(b, shape, R"({"mode": "row"})");
  // "row" is stored as Grid. Comparing with an otherwise default container also shows that the
  // earlier gap of 8 left no trace.
  LayoutContainer want;
  want.mode = LayoutMode::Grid;
  EXPECT_EQ(*b.world.get<LayoutContainer>(shape), want);

  // Padding merges: left becomes 4 and the other sides keep 24. "gap" covers both axes but "gapY"
  // wins on its own, giving 8 and 2. The floating-point 3.0 leaves grid_columns at 0.
  patch(b, shape, R"({"layout": {"padding": {"left": 4}, "gapY": 2, "gap": 8, "gridColumns": 3.0}})");
  const auto& c = *b.world.get<LayoutContainer>(shape);
  EXPECT_EQ((std::array{c.padding_top, c.padding_right, c.padding_bottom, c.padding_left}),
            (std::array<float, 4>{24, 24, 24, 4}));
  EXPECT_EQ(c.gap_x, 8);
  EXPECT_EQ(c.gap_y, 2);
  EXPECT_EQ(c.grid_columns, 0u);
  patch(b, shape, R"({"sort": {"key": "sticker.author", "direction": "desc"}})");
  EXPECT_EQ(b.world.get<LayoutContainer>(shape)->sort, (LayoutSort{"sticker.author", true}));
  for (const char* clear : {R"({"sort": null})", R"({"sort": {"key": "manual"}})"}) {
    // Set again in each round, so the second way of clearing cannot pass on the first one's
    // result.
    patch(b, shape, R"({"sort": {"key": "x"}})");
    patch(b, shape, clear);
    EXPECT_FALSE(b.world.get<LayoutContainer>(shape)->sort) << clear;
  }

  const auto box = b.container(0, 0, 100, 100);
  (void)b.world.insert(box, core::SuppressInlineText{});
  (void)b.world.insert(box, core::ZIndex{-1000000, core::kNormalLayer});
  // Leaving layout mode removes the LayoutContainer alone: the text suppression, the z-index and
  // the "layout" entity type outlive it.
  patch(b, box, R"({"mode": "none"})");
  EXPECT_FALSE(b.world.has<LayoutContainer>(box));
  EXPECT_TRUE(b.world.has<core::SuppressInlineText>(box));
  EXPECT_TRUE(b.world.has<core::ZIndex>(box));
  EXPECT_EQ(b.world.get<core::EntityType>(box)->name, "layout");

  const auto both = b.container(0, 0, 100, 100);
  const auto m = b.member(both, 0);
  (void)b.world.insert(both, LayoutItem{{}, {}, m, 0});
  // One patch reaches two components of the same entity: the "layout" object goes to its
  // container, the top-level width to its own LayoutItem.
  patch(b, both, R"({"layout": {"gap": 4}, "width": {"kind": "px", "value": 10}})");
  EXPECT_EQ(b.world.get<LayoutContainer>(both)->gap_x, 4);
  EXPECT_EQ(b.world.get<LayoutItem>(both)->width, (LayoutLength{LayoutLengthKind::Px, 10}));
  // A length must be an object with kind and value; the bare 120 is ignored and the width stays
  // Auto.
  patch(b, m, R"({"width": 120})");
  EXPECT_EQ(b.world.get<LayoutItem>(m)->width.kind, LayoutLengthKind::Auto);
  patch(b, m, R"({"layoutItem": {"height": {"kind": "px", "value": 120}}})");
  EXPECT_EQ(b.world.get<LayoutItem>(m)->height, (LayoutLength{LayoutLengthKind::Px, 120}));
}

TEST(LayoutProps, ReportsPropertiesAndSortOptions) {
  LayoutBoard b;
  const auto c = b.container(0, 0, 400, 400);
  const LayoutSortMetadata note{{{"sticker.reaction_count", "Reaction Count", 2.0},
                                 {"sticker.author", "Author", std::string("ann")}}};
  // Both members carry the same two keys, yet the expected list names each key once.
  for (int i = 0; i < 2; ++i) (void)b.world.insert(b.member(c, i), note);
  const auto marked = b.member(c, 2);
  (void)b.world.insert(marked, NonLayoutItem{});
  (void)b.world.insert(marked, LayoutSortMetadata{{{"hidden", "Hidden", true}}});
  const json props = *layout_element_props(b.world, c);
  // Array comparison depends on order: the two built-in keys come first, then the members' keys in
  // metadata order. "hidden" is absent because its member is marked NonLayoutItem.
  EXPECT_EQ(props["layout"]["availableSortKeys"], json::parse(R"([{"key": "manual", "label": "Manual"},
      {"key": "added_to_layout", "label": "Added To Layout"},
      {"key": "sticker.reaction_count", "label": "Reaction Count"}, {"key": "sticker.author", "label": "Author"}])"));
  EXPECT_EQ(props["layout"]["mode"], "grid");
  EXPECT_FALSE(props["layout"].contains("type"));
  EXPECT_FALSE(props.contains("layoutItem"));
  EXPECT_EQ(layout_capabilities(b.world, c), (std::vector<std::string>{"layout", "shape"}));
  const auto plain = b.world.spawn_empty_entity();
  EXPECT_FALSE(layout_element_props(b.world, plain));
  EXPECT_TRUE(layout_capabilities(b.world, plain).empty());
  // The NonLayoutItem mark keeps a member's sort keys out of the container's list but does not
  // stop the member from reporting its own layoutItem.
  const json member = *layout_element_props(b.world, marked);
  EXPECT_EQ(member["layoutItem"]["container"], c.to_bits());
}

struct DropBoard : LayoutBoard {
  ecs::Entity c = container(0, 0, 300, 100, grid_container(3, 1));
  std::vector<ecs::Entity> ms;

  // Stores a finished drag and commits it in one call. An empty source means the element came from
  // no container, an empty target that it was released outside one. The result is empty when there
  // is nothing to commit.
  std::optional<core::HostEvent> drop(ecs::Entity dragged, std::optional<ecs::Entity> source,
                                      std::optional<ecs::Entity> target, std::uint64_t index) {
    LayoutDrag d;
    d.dragged = dragged;
    d.source = source;
    d.target = target;
    d.index = index;
    set_layout_drag_state(state, d);
    auto context = ctx();
    return finish_layout_drag(context);
  }
  static json action(const core::HostEvent& e) { return e.payload->get()["actions"][0]; }
};

TEST(LayoutDrop, CommitsMovesWithinAndIntoContainers) {
  DropBoard b;
  for (int i = 0; i < 3; ++i) b.ms.push_back(b.member(b.c, i));
  // Index 1 is where this member already lies, so no event results, but the drag state must still
  // be cleared.
  EXPECT_FALSE(b.drop(b.ms[1], b.c, b.c, 1));
  EXPECT_EQ(layout_drag_state(b.state), nullptr);

  // Moving the middle member to index 0 swaps orders 0 and 1. The third keeps order 2 and gets no
  // operation, hence two forward entries, the dragged member first.
  const auto moved = b.drop(b.ms[1], b.c, b.c, 0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->name, "world_commit");
  const json a = DropBoard::action(*moved);
  ASSERT_EQ(a["forward"].size(), 2u);
  EXPECT_EQ(a["forward"][0]["type"], "set_component");
  EXPECT_EQ(a["forward"][0]["entity"], b.ms[1].to_bits());
  EXPECT_EQ(a["forward"][0]["component"]["order"], 0);
  EXPECT_EQ(a["forward"][1]["entity"], b.ms[0].to_bits());
  EXPECT_EQ(a["inverse"][0]["entity"], b.ms[0].to_bits());  // reversed
  EXPECT_EQ(a["inverse"][1]["component"]["order"], 1);
  // The world already holds the new order when the event is returned.
  EXPECT_EQ(b.world.get<LayoutItem>(b.ms[1])->order, 0);

  const auto empty = b.container(1000, 0, 300, 100);
  const auto free = b.world.spawn_empty_entity();
  (void)b.world.insert(free, core::Transform{});
  (void)b.world.insert(free, core::BoundingBox{-5, -5, 5, 5});
  // Index 3 lies past the end of an empty container, so the order is cut to 0.
  const auto joined = b.drop(free, std::nullopt, empty, 3);
  ASSERT_TRUE(joined);
  const json j = DropBoard::action(*joined);
  EXPECT_EQ(j["forward"], json::parse(R"([{"type": "add_component", "entity": )" + std::to_string(free.to_bits()) +
                                      R"(, "component": {"type": "layout-item", "container": )" +
                                      std::to_string(empty.to_bits()) +
                                      R"(, "order": 0, "width": {"kind": "auto"}, "height": {"kind": "auto"}}}])"));
  EXPECT_EQ(j["inverse"][0]["type"], "remove_component");
  EXPECT_EQ(j["inverse"][0]["component_type"], "layout-item");
}

TEST(LayoutDrop, DraggingOutRemovesTheItemAndEndsThePreview) {
  DropBoard b;
  for (int i = 0; i < 2; ++i) b.ms.push_back(b.member(b.c, i));
  // The drag's position lives in the preview while the stored transform is still at 0, 0. The
  // commit takes 500, 40 from the preview, and the inverse takes the stored position.
  b.state.set_preview_transform(b.ms[0], core::Transform{500, 40, 1, 1, 0, 0});
  b.state.drag_texture_requested = true;
  core::set_select_dragging(b.state, true);
  const auto out = b.drop(b.ms[0], b.c, std::nullopt, 0);
  ASSERT_TRUE(out);
  const json a = DropBoard::action(*out);
  // Two operations, both for the dragged member: the one left behind is not renumbered.
  ASSERT_EQ(a["forward"].size(), 2u);
  EXPECT_EQ(a["forward"][0], json::parse(R"({"type": "remove_component", "entity": )" +
                                         std::to_string(b.ms[0].to_bits()) + R"(, "component_type": "layout-item"})"));
  EXPECT_EQ(a["forward"][1]["component"]["position"], json::parse("[500.0, 40.0]"));
  // Here the inverse follows the forward order, membership first and transform second, unlike the
  // reversed list of a reorder.
  EXPECT_EQ(a["inverse"][0]["type"], "add_component");
  EXPECT_EQ(a["inverse"][1]["component"]["position"], json::parse("[0.0, 0.0]"));
  EXPECT_FALSE(b.world.has<LayoutItem>(b.ms[0]));
  EXPECT_EQ(b.t(b.ms[0]).x, 500);
  EXPECT_TRUE(b.state.preview_transforms.empty());
  EXPECT_FALSE(b.state.drag_texture_requested);
  EXPECT_FALSE(core::select_dragging(b.state));

  const auto free = b.world.spawn_empty_entity();
  // With neither source nor target there is no membership to change, so no event is made, yet the
  // drag state is cleared.
  EXPECT_FALSE(b.drop(free, std::nullopt, std::nullopt, 0));
  EXPECT_EQ(layout_drag_state(b.state), nullptr);
}

}  // namespace
