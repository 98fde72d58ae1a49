// Shapes written by a yjs peer of the board document reach our world through
// the canonical document: a peer that deletes "stroke" or sets "fill" to null
// takes them off our shape, and a peer's restyle keeps our user's text edit that is not
// committed yet.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_line_element::PolylineGeometry;
using plugin_shape_element::Fill;

// Each test lets a yjs peer spawn one styled shape, commits further peer edits and looks at the
// components that result in our world. An edit travels as an encoded update from the peer's
// document into ours and from there through the registered component factories into the world.
// Both documents start from the same base. The shape must have been spawned before a test looks it
// up by id.
constexpr std::uint64_t kShapeId = 4294967301;

class ShapeYjs : public ::testing::Test {
 protected:
  // The plugins are registered here because every received update is read with `set.components`;
  // the shape element's registration comes before that of the shape plugin.
  ShapeYjs() : ours(service_base(), 11), yjs(process, "shapes", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_shape::register_shape(set, scene::Tools::without);
  }

  // The peer's transaction, applied to our document and from it to our world.
  void remote(const json& ops) {
    // A failed ASSERT leaves only this helper, so the calling test would carry on without the
    // update.
    const Bytes update = yjs.commit(ops);
    ASSERT_FALSE(update.empty());
    receive_into_world(ours, world, set.components, update);
  }
  // Resolves the id anew on each call and dereferences the result unchecked, so a spawn must have
  // reached the world first.
  core::Entity shape() { return *world.resolve_entity(kShapeId); }

  void spawn_styled() {
    remote(json::array({json{{"op", "spawn"},
                             {"entity", kShapeId},
                             {"components",
                              {{{"type", "transform"}, {"x", 10}, {"y", 20}},
                               {{"type", "shape"},
                                {"shape", "roundedRect"},
                                {"size", {120, 80}},
                                {"fill", "#FF0000"},
                                {"text", "hello"},
                                {"stroke", {{"color", "#000000"}, {"width", 2}, {"style", "dashed"}}}}}}}}));
  }

  // Declared before `yjs`, which is constructed from it: members are built in this order and
  // destroyed in reverse.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  scene::PluginSet set;
  core::World world;
};

TEST_F(ShapeYjs, PeerShapeArrivesWhole) {
  spawn_styled();
  const auto e = shape();
  // The peer sent a size but no corner radius; the 10 is filled in when the map is read.
  EXPECT_EQ(*world.get<plugin_shape_element::Geometry>(e), plugin_shape_element::Geometry::rounded_rect(120, 80, 10));
  EXPECT_TRUE(world.has<Fill>(e));
  ASSERT_NE(world.get<PolylineGeometry>(e), nullptr);
  EXPECT_EQ(world.get<PolylineGeometry>(e)->pattern, plugin_shape::kPatternDashed);
}

// Covers both ways a part can go missing: the "stroke" key is deleted outright, while "fill" stays
// as a key holding null. The check between them shows that losing the stroke leaves the fill
// alone.
TEST_F(ShapeYjs, PeerDeletingStrokeOrNullingFillRemovesThem) {
  spawn_styled();
  remote(json::array({json{{"op", "remove_field"}, {"entity", kShapeId}, {"component", "shape"}, {"field", "stroke"}}}));
  EXPECT_EQ(world.get<PolylineGeometry>(shape()), nullptr);
  EXPECT_TRUE(world.has<Fill>(shape()));
  remote(json::array(
      {json{{"op", "set_field"}, {"entity", kShapeId}, {"component", "shape"}, {"field", "fill"}, {"value", nullptr}}}));
  EXPECT_FALSE(world.has<Fill>(shape()));
  // The written form is asymmetric: a missing fill is an explicit null, a missing outline has no
  // key at all.
  const json written = *plugin_shape::write_shape_element(world, shape());
  EXPECT_TRUE(written["fill"].is_null());
  EXPECT_FALSE(written.contains("stroke"));
}

TEST_F(ShapeYjs, PeerRestyleKeepsTheLocalTextEdit) {
  spawn_styled();
  // Typed as the select tool records it: an edit of the component, held while the editor is open.
  const auto before = core::component_json_by_key(set.components, world, shape(), "shape");
  auto* text = world.get_mut<plugin_text::TextBoxContent>(shape());
  ASSERT_NE(text, nullptr);
  text->is_editing = true;
  text->blocks = {plugin_text::Paragraph{{plugin_text::TextSpan{"hello, wor", {}}}}};
  // 10 is the end of "hello, wor", so a reset or clamped caret would show up below.
  text->caret.offset = 10;
  const auto after = core::component_json_by_key(set.components, world, shape(), "shape");
  ASSERT_TRUE(before && after);
  core::yrs_map::coalesce_entity_edit(world, shape(), *before, *after, true);
  remote(json::array(
      {json{{"op", "set_field"}, {"entity", kShapeId}, {"component", "shape"}, {"field", "fill"}, {"value", "#00FF00"}},
       json{{"op", "set_field"}, {"entity", kShapeId}, {"component", "shape"}, {"field", "fontSize"}, {"value", 40}}}));
  // Fetched again because the update was applied to the world in between, and the earlier pointer
  // may not outlive that.
  text = world.get_mut<plugin_text::TextBoxContent>(shape());
  EXPECT_TRUE(text->is_editing);
  EXPECT_EQ(text->caret.offset, 10u);
  EXPECT_EQ(std::get<plugin_text::Paragraph>(text->blocks[0]).spans[0].text, "hello, wor");
  // The peer's font size lands in the same component whose text and caret stay local, so the box
  // is neither replaced whole nor left out of the update.
  EXPECT_EQ(text->base_font_size, 40.0f);
  EXPECT_EQ(world.get<Fill>(shape())->color, (plugin_shape_element::Color{0, 1, 0, 1}));
}

}  // namespace
