// Selection properties, capabilities and style patches of frames.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/descriptor.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/register.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_frame::Frame;
using plugin_text::TextBoxContent;

// One frame titled "Plan" at x 100, the rest left to defaults. The world must be declared before
// the frame, whose initialiser spawns into it.
struct Board {
  core::World world;
  core::Entity frame = world.spawn_empty_entity();
  // A fatal ASSERT cannot be used in a constructor, so a failed insert is reported here and the
  // test goes on.
  Board() { EXPECT_TRUE(plugin_frame::frame_insert_from_json(world, frame, {{"title", "Plan"}, {"x", 100}})); }
  const Frame& f() const { return *world.get<Frame>(frame); }
  // Reads the link stored in the frame without checking it, so it needs a successful insert first.
  core::Entity title() const { return *f().title_text; }
  TextBoxContent& content() { return *world.get_mut<TextBoxContent>(title()); }
  // Returns the frame as written back after the patch, so a test sees what would be saved and not
  // just what was set.
  json patched(const json& patch) {
    const core::Entity list[] = {frame};
    plugin_frame::frame_apply_props(world, list, patch);
    return *plugin_frame::frame_component_to_json(world, frame);
  }
};

TEST(FrameDescriptor, CapabilitiesAndOwnership) {
  Board b;
  const auto d = plugin_frame::make_descriptor();
  EXPECT_EQ(d->id(), "frame");
  EXPECT_TRUE(d->owns_entity(b.world, b.frame));
  EXPECT_EQ(d->capabilities(b.world, b.frame), (std::vector<std::string>{"frame", "shape"}));
  // The title is an entity of its own but not a frame: the descriptor must disown it and give it
  // no capabilities.
  EXPECT_FALSE(d->owns_entity(b.world, b.title()));
  EXPECT_TRUE(d->capabilities(b.world, b.title()).empty());
}

TEST(FrameDescriptor, SelectionPropertiesWhileNotEditing) {
  Board b;
  const auto props = plugin_frame::frame_element_props(b.world, b.frame);
  ASSERT_TRUE(props);
  // The title's id sits in one of two places: under "frame" while nobody edits the title, under
  // "frameText" during editing.
  EXPECT_FALSE(props->contains("frameText"));
  const json& frame = (*props)["frame"];
  EXPECT_EQ(frame["title"], "Plan");
  EXPECT_EQ(frame["width"], 400.0);
  EXPECT_EQ(frame["fillColor"], "#FAFAFA");
  EXPECT_EQ(frame["titleTextEntityId"], b.title().to_bits());
  const json& shape = (*props)["shape"];
  EXPECT_EQ(shape["isFrame"], true);
  EXPECT_EQ(shape["fillType"], "solid");
  EXPECT_EQ(shape["titleColor"], "#666666");
  EXPECT_EQ(shape["titleFillColor"], "none");
  EXPECT_EQ(shape["strokeColor"], "#404040");
}

TEST(FrameDescriptor, SelectionPropertiesWhileEditingTheTitle) {
  Board b;
  // Setting the flag on the text component is enough, as the properties are worked out from the
  // world on each call.
  b.content().is_editing = true;
  const auto props = plugin_frame::frame_element_props(b.world, b.frame);
  ASSERT_TRUE(props);
  EXPECT_FALSE((*props)["frame"].contains("titleTextEntityId"));
  const json& text = (*props)["frameText"];
  EXPECT_EQ(text["textEntityId"], b.title().to_bits());  // no stable id yet: the local value
  EXPECT_EQ(text["fixedScreenSize"], true);
  // Title box (0,0)-(400,40) at (-200,-190) under a frame centred at (100, 0).
  EXPECT_EQ(text["textWorldBounds"], (json{{"min", {{"x", -100.0}, {"y", -190.0}}}, {"max", {{"x", 300.0}, {"y", -150.0}}}}));

  // Once a stable id is bound, it replaces the local entity bits in the answer.
  b.world.bind_stable_id(77, b.title());
  EXPECT_EQ((*plugin_frame::frame_element_props(b.world, b.frame))["frameText"]["textEntityId"], 77);
}

TEST(FrameDescriptor, NoPropertiesWithoutATitle) {
  Board b;
  (void)b.world.world_despawn(b.title());
  // The Frame component is still there, but its title link points to a dead entity; that alone
  // leaves the frame without properties.
  EXPECT_EQ(plugin_frame::frame_element_props(b.world, b.frame), std::nullopt);
  EXPECT_EQ(plugin_frame::frame_element_props(b.world, b.world.spawn_empty_entity()), std::nullopt);
}

TEST(FrameDescriptor, PatchForms) {
  struct Case {
    json patch;
    json expect;
  };
  // Where a flat key and its nested form are both given, the flat one wins: green with width 1
  // beats the nested red with width 4. A stroke of "none" also brings the width to 0. Title and
  // width are not style, so the last patch changes neither.
  const Case cases[] = {
      {{{"stroke", {{"color", "#FF0000"}, {"width", 4}}}}, {{"strokeColor", "#FF0000"}, {"strokeWidth", 4.0}}},
      {{{"strokeColor", "#00FF00"}, {"strokeWidth", 1}, {"stroke", {{"color", "#FF0000"}, {"width", 4}}}},
       {{"strokeColor", "#00FF00"}, {"strokeWidth", 1.0}}},
      // The flat "none" does not parse, so the nested green is used and wins over "none".
      {{{"fillColor", "none"}, {"fill", {{"color", "#00FF00"}}}}, {{"fillColor", "#00FF00"}, {"fillOpacity", 100}}},
      {{{"fill", {{"color", "NONE"}}}}, {{"fillColor", "none"}}},
      {{{"stroke", {{"style", "wavy"}, {"opacity", 50}}}}, {{"strokeStyle", "wavy"}, {"strokeOpacity", 50}}},
      {{{"strokeColor", "none"}}, {{"strokeColor", "none"}, {"strokeWidth", 0.0}}},
      {{{"title", "ignored"}, {"width", 5}}, {{"title", "Plan"}, {"width", 400.0}}},
  };
  for (const auto& c : cases) {
    // A new board for each case keeps one patch from showing up in the next.
    Board b;
    const json out = b.patched(c.patch);
    // Just the listed keys are compared. They must be keys the writer puts out, because operator[]
    // on a const json may not be used with a missing key.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(out[key], value) << c.patch.dump() << " " << key;
  }
}

TEST(FrameDescriptor, NotesOnlyLeavesTheTitleAlone) {
  Board b;
  const TextBoxContent before = b.content();
  const json out = b.patched({{"notes", "n"}});
  EXPECT_EQ(out["notes"], "n");
  // Compares the whole component, so a rewrite of the text or a needless layout request would fail
  // as well.
  EXPECT_EQ(b.content(), before);
  EXPECT_EQ(b.world.get<plugin_line_element::PolylineGeometry>(b.frame)->points.size(), 5u);
}

TEST(FrameDescriptor, TitleStyleReachesTheTitleText) {
  Board b;
  b.patched({{"titleFillColor", "#0000FF"}, {"titleColor", "#FF0000"}});
  // titleColor becomes the colour of the text and titleFillColor the background of its style.
  EXPECT_EQ(b.content().color, (plugin_text::Colour{1, 0, 0, 1}));
  EXPECT_EQ(plugin_text::text_style_at(b.content().blocks, 0).bg_color, (plugin_text::Colour{0, 0, 1, 1}));
  b.patched({{"titleFillOpacity", 0}});
  // Opacity 0 stays in the frame as alpha 0, but the text gets no background at all instead of a
  // transparent one.
  EXPECT_EQ(b.f().title_fill_color[3], 0.0f);
  EXPECT_EQ(plugin_text::text_style_at(b.content().blocks, 0).bg_color, std::nullopt);
  EXPECT_TRUE(b.content().needs_layout);
}

TEST(FrameDescriptor, PatchSkipsOtherEntities) {
  Board b;
  const core::Entity other = b.world.spawn_empty_entity();
  // The plain entity comes first, so the patch has to step over it and go on, not stop there.
  const core::Entity list[] = {other, b.frame};
  plugin_frame::frame_apply_props(b.world, list, {{"fillColor", "#112233"}});
  EXPECT_FALSE(b.world.has<Frame>(other));
  // 0x11 is 17, so the red channel is 17 / 255, compared exactly as a float.
  EXPECT_EQ(b.world.get<plugin_shape_element::Fill>(b.frame)->color[0], 0x11 / 255.0f);
}

TEST(FrameDescriptor, RegistrationAddsFactoryBehaviourSystemAndTool) {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_frame::register_frame(set, scene::Tools::with);
  EXPECT_NE(set.components.lookup("frame"), nullptr);
  ASSERT_FALSE(set.element_behaviors.empty());
  EXPECT_EQ(set.world_systems.size(), 1u);
  // Has to be fatal: the lines below index the first tool, which an empty list does not have.
  ASSERT_EQ(set.tools.size(), 1u);
  EXPECT_EQ(set.tools[0]->id(), "frame");
  EXPECT_EQ(set.tools[0]->shortcut(), "KeyF");
}

}  // namespace
