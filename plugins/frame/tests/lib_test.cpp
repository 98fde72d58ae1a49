// Size presets, the orientation rule, the accessors and the title paragraphs.
#include <gtest/gtest.h>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/plugins/frame/lib.hpp"

namespace {

using namespace tarvel;
using plugin_frame::FrameSizePreset;
using plugin_frame::PresetSize;

// Each row holds a preset, the landscape flag and the expected width and height. The flag swaps
// the two sides, so a4 is 842 by 595 with it and 595 by 842 without, while square stays 600 by 600
// either way.
TEST(FramePresets, OrientedSizes) {
  struct Case {
    FrameSizePreset preset;
    bool landscape;
    PresetSize size;
  };
  const Case cases[] = {
      {FrameSizePreset::a4, true, {842, 595}},         {FrameSizePreset::a4, false, {595, 842}},
      {FrameSizePreset::wide_16_9, false, {540, 960}}, {FrameSizePreset::wide_16_9, true, {960, 540}},
      {FrameSizePreset::square, true, {600, 600}},     {FrameSizePreset::square, false, {600, 600}},
      {FrameSizePreset::a2, true, {1684, 1191}},       {FrameSizePreset::letter, false, {612, 792}},
      {FrameSizePreset::a3, false, {842, 1191}},       {FrameSizePreset::classic_4_3, true, {800, 600}},
      {FrameSizePreset::custom, false, {600, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin_frame::oriented_frame_preset_size(c.preset, c.landscape), c.size)
        << plugin_frame::frame_preset_name(c.preset) << " " << c.landscape;
  }
}

TEST(FramePresets, NamesRoundTripAndAreExact) {
  // The loop casts 0 to kFrameSizePresetCount - 1 to the enum, so the presets have to be numbered
  // from zero without gaps. Two presets sharing a name would fail here, because the lookup can
  // return just one of them.
  for (std::uint8_t i = 0; i < plugin_frame::kFrameSizePresetCount; ++i) {
    const auto p = static_cast<FrameSizePreset>(i);
    EXPECT_EQ(plugin_frame::frame_preset_from_name(plugin_frame::frame_preset_name(p)), p);
  }
  // A name that does not match gives nullopt, not the nearest preset: capital letters are refused,
  // and so is a ratio outside the list.
  EXPECT_EQ(plugin_frame::frame_preset_from_name("A4"), std::nullopt);
  EXPECT_EQ(plugin_frame::frame_preset_from_name("16:10"), std::nullopt);
  EXPECT_TRUE(plugin_frame::preset_default_landscape(FrameSizePreset::wide_16_9));
  EXPECT_TRUE(plugin_frame::preset_default_landscape(FrameSizePreset::classic_4_3));
  EXPECT_FALSE(plugin_frame::preset_default_landscape(FrameSizePreset::a4));
}

// Flattens the title blocks to one string per paragraph and checks on the way that each has a
// single span in the default style. std::get throws if a block is something other than a
// Paragraph, which fails the calling test.
std::vector<std::string> paragraph_texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& block : plugin_frame::title_text_paragraphs(text)) {
    const auto& p = std::get<plugin_text::Paragraph>(block);
    EXPECT_EQ(p.spans.size(), 1u);
    EXPECT_EQ(p.spans[0].style, plugin_text::TextStyle{});
    out.push_back(p.spans[0].text);
  }
  return out;
}

TEST(FrameTitle, ParagraphsPerLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(paragraph_texts("Plan"), (V{"Plan"}));
  // The newline separates paragraphs and does not end them, so n newlines give n + 1 paragraphs. A
  // trailing one leaves an empty last paragraph, and an empty title still has one paragraph.
  EXPECT_EQ(paragraph_texts("Plan\n"), (V{"Plan", ""}));
  EXPECT_EQ(paragraph_texts(""), (V{""}));
  // The split is at the line feed alone; the carriage return stays in the text of the first
  // paragraph.
  EXPECT_EQ(paragraph_texts("a\r\nb"), (V{"a\r", "b"}));
  EXPECT_EQ(paragraph_texts("\n\n"), (V{"", "", ""}));
}

TEST(FrameAccess, AccessorsAndZoom) {
  core::World world;
  const auto e = world.spawn_empty_entity();
  EXPECT_FALSE(plugin_frame::is_frame_entity(world, e));
  // The zoom is a world resource, and before it is inserted the accessor reports nullopt instead
  // of assuming 1.
  EXPECT_EQ(plugin_frame::get_camera_zoom(world), std::nullopt);
  (void)world.insert(e, plugin_frame::Frame{});
  EXPECT_TRUE(plugin_frame::is_frame_entity(world, e));
  ASSERT_NE(plugin_frame::ecs_get_frame(world, e), nullptr);
  // FrameContent marks a member of a frame, so the frame itself has none and the pointer is null.
  EXPECT_EQ(plugin_frame::ecs_get_frame_content(world, e), nullptr);
  world.resources().insert(core::CameraZoom{2.5f});
  EXPECT_EQ(plugin_frame::get_camera_zoom(world), 2.5f);
  (void)world.world_despawn(e);
  // The old handle may still be asked about after the despawn: the accessors answer false and
  // null.
  EXPECT_FALSE(plugin_frame::is_frame_entity(world, e));
  EXPECT_EQ(plugin_frame::ecs_get_frame(world, e), nullptr);
}

// The cached list follows joins and leaves, and is not rebuilt by field writes.
TEST(FrameAccess, CachedQueryRebuildsOnlyOnStructuralChange) {
  core::World world;
  plugin_frame::CachedQuery<plugin_frame::Frame> frames;
  const auto a = world.spawn_empty_entity();
  (void)world.insert(a, plugin_frame::Frame{});
  // This first call builds the list and counts as rebuild 1.
  EXPECT_EQ(frames.entities(world), (std::vector<core::Entity>{a}));
  world.get_mut<plugin_frame::Frame>(a)->title = "x";
  (void)world.insert(a, plugin_frame::Frame{});  // replace, not a join
  EXPECT_EQ(frames.entities(world).size(), 1u);
  // The field write and the replacing insert both left the set of frames as it was, so the count
  // has not moved.
  EXPECT_EQ(frames.rebuilds(), 1u);
  const auto b = world.spawn_empty_entity();
  (void)world.insert(b, plugin_frame::Frame{});
  EXPECT_EQ(frames.entities(world), (std::vector<core::Entity>{a, b}));
  (void)world.world_despawn(a);
  EXPECT_EQ(frames.entities(world), (std::vector<core::Entity>{b}));
  // Rebuild 2 came from b joining and rebuild 3 from a leaving, both done when entities() was next
  // called.
  EXPECT_EQ(frames.rebuilds(), 3u);

  plugin_frame::NextFrameEntity step(world, frames.entities(world));
  EXPECT_EQ(step.next(), b);
  EXPECT_EQ(step.next(), std::nullopt);
}

}  // namespace
