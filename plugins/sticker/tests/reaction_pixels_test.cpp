// Reaction badges and a stack's title drawn through the host's board pass on Mesa's software GL,
// with the shape-element and text-element renderers and the generated Roboto atlases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "emoji_atlases.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/svg/register.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/renderer/host/render_caches.hpp"
#include "tarvel/renderer/runtime/frame_loop.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_sticker {
namespace {

using nlohmann::json;
using renderer::testing::BoardImage;
using renderer::testing::Pixel;

class ReactionPixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kW = 400, kH = 400;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_text_element::register_text_element(set, scene::Tools::without);
    register_sticker(set, scene::Tools::without);
    plugin_svg::register_svg(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kW, kH);
    auto store = plugin_text::get_font_loader(host->world);
    ASSERT_TRUE(store);
    plugin_text_element::testing::load_generated_roboto(*(*store)->borrow_mut());
    camera = core::Camera{float(kW), float(kH), 0.0f, 0.0f, 1.0f};
    host->world.resources().insert(core::CameraZoom{1.0f});
    host->world.resources().insert(core::PointerTargetState{core::Entity{}, 5000.0f, 5000.0f, 1.0f});
  }

  core::Entity spawn(json component) {
    const std::vector<utils::JsonBox> list{utils::JsonBox(std::move(component))};
    auto r = core::spawn_world_command_core(*host->component_registry, host->world, host->world.spawn_empty_entity(), list);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : core::Entity{};
  }

  void deliver_atlases() { sticker_test::deliver_emoji_atlases(plugin<plugin_svg::SvgRenderPlugin>()); }

  // The reaction system, then a few frames so that the plugins take the new children (and the
  // icon plugin its atlases, whose names then choose the badges' icons).
  BoardImage draw(const std::string& name) {
    BoardImage image;
    for (int pass = 0; pass < 5; ++pass) {
      reactions.run(host->world, host->tool_state());
      for (auto& p : host->render_plugins()) {
        std::vector<core::Entity> entities;
        const auto& sets = host->render_caches().world.plugin_entities;
        if (auto it = sets.find(p->id()); it != sets.end()) entities.assign(it->second.begin(), it->second.end());
        p->update_world(host->world, entities);
      }
      image = frame();
    }
    renderer::testing::write_test_png("sticker_" + name, image);
    return image;
  }
  // Pixels of [x0, x1) × [y0, y1) in world units (the camera is centred on (0, 0)) that satisfy `pred`.
  template <class Pred>
  static int count(const BoardImage& image, float x0, float y0, float x1, float y1, Pred pred) {
    int n = 0;
    for (float y = y0; y < y1; ++y)
      for (float x = x0; x < x1; ++x) n += pred(image.at(std::uint32_t(x + kW / 2.0f), std::uint32_t(y + kH / 2.0f)));
    return n;
  }
  static bool dark(const Pixel& p) { return p.r < 120 && p.g < 120 && p.b < 120; }

  StickerReactionSystem reactions;
};

// A 300 × 300 note at zoom 1 with reactions A, A, B: two badges below its lower left corner,
// 49.6 × 32 each from x = −150 + 4.8, in their light blue, each with its count in grey.
TEST_F(ReactionPixels, BadgesShowBelowTheNoteWithTheirCounts) {
  const core::Entity note = spawn({{"type", "sticker"},
                                   {"width", 300},
                                   {"height", 300},
                                   {"color", "#FFF7AE"},
                                   {"reactions",
                                    {{{"emoji", "A"}, {"userId", "u1"}, {"displayName", ""}},
                                     {{"emoji", "A"}, {"userId", "u2"}, {"displayName", ""}},
                                     {{"emoji", "B"}, {"userId", "u3"}, {"displayName", ""}}}}});
  const BoardImage image = draw("reaction_badges");
  ASSERT_EQ(host->world.get<StickerReactionLink>(note)->badges.size(), 2u);
  const auto badge_blue = [](const Pixel& p) { return p.b > 250 && p.r > 232 && p.r < 246 && p.g > 236 && p.g < 248; };
  const auto note_yellow = [](const Pixel& p) { return p.r > 245 && p.g > 240 && p.b > 160 && p.b < 190; };
  // Each badge's left third (its emoji slot, empty while no atlas is loaded) in its fill; the
  // board between and beside them is not.
  const float left = -150 + 4.8f, top = 150 + 8 - 16;
  for (const float x0 : {left, left + 49.6f + 6.4f}) {
    EXPECT_GT(count(image, x0 + 3, top + 4, x0 + 14, top + 28, badge_blue), 200) << x0;
    // The count: grey ink in the badge's right part.
    EXPECT_GT(count(image, x0 + 24, top + 6, x0 + 46, top + 26, [](const Pixel& p) { return p.r < 170 && p.b < 170; }), 8)
        << x0;
  }
  EXPECT_EQ(count(image, left + 49.6f + 1.5f, top + 4, left + 49.6f + 5, top + 28, badge_blue), 0);
  EXPECT_EQ(count(image, left + 2 * 49.6f + 6.4f + 4, top + 4, left + 2 * 49.6f + 6.4f + 40, top + 28, badge_blue), 0);
  // The note keeps its own colour above the badges.
  EXPECT_GT(count(image, -100, -100, 100, 100, note_yellow), 38000);
}

// The note the palette makes, 160 × 180 at 100 %, with two users' reaction A: its badge, 49.6
// wide, shows the count 2 in grey right of the emoji's place.
TEST_F(ReactionPixels, ThePalettesNoteShowsTheCountOfAReaction) {
  const core::Entity note = spawn({{"type", "sticker"},
                                   {"width", 160},
                                   {"height", 180},
                                   {"color", "#FFF7AE"},
                                   {"reactions",
                                    {{{"emoji", "A"}, {"userId", "u1"}, {"displayName", ""}},
                                     {{"emoji", "A"}, {"userId", "u2"}, {"displayName", ""}}}}});
  const BoardImage image = draw("reaction_badge_palette_note");
  ASSERT_EQ(host->world.get<StickerReactionLink>(note)->badges.size(), 1u);
  const float left = -80 + 4.8f, top = 90 + 8 - 16;
  const auto grey_ink = [](const Pixel& p) { return p.r < 170 && p.b < 170; };
  EXPECT_GT(count(image, left + 24, top + 6, left + 46, top + 26, grey_ink), 8) << "the count";
  EXPECT_EQ(count(image, left + 52, top + 6, left + 80, top + 26, grey_ink), 0) << "nothing past the badge";
}

// A reaction by the atlas's name (as this program writes it), one as the emoji character (as
// another client may), and one whose name no atlas holds: each badge shows ink in its emoji's
// place, the character's glyph from the system emoji set and the unknown name as its text.
TEST_F(ReactionPixels, EveryFormOfAReactionsEmojiDrawsOnItsBadge) {
  const core::Entity note = spawn({{"type", "sticker"},
                                   {"width", 300},
                                   {"height", 300},
                                   {"color", "#FFF7AE"},
                                   {"reactions",
                                    {{{"emoji", "\xF0\x9F\x91\x8D"}, {"userId", "u1"}, {"displayName", ""}},
                                     {{"emoji", "Fire"}, {"userId", "u2"}, {"displayName", ""}},
                                     {{"emoji", "Wave"}, {"userId", "u3"}, {"displayName", ""}}}}});
  // The badges ask for their atlases, which nothing here loads; then the loads come.
  (void)draw("reaction_emoji_forms_loading");
  deliver_atlases();
  if (HasFatalFailure()) return;
  const BoardImage image = draw("reaction_emoji_forms");
  ASSERT_EQ(host->world.get<StickerReactionLink>(note)->badges.size(), 3u);
  const float left = -150 + 4.8f, top = 150 + 8 - 16;
  // Anything but the badge's light fill, in the emoji's place left of the count.
  const auto ink = [](const Pixel& p) { return p.r < 200 || p.b < 200; };
  for (int i = 0; i < 3; ++i) {
    const float x0 = left + float(i) * (49.6f + 6.4f);
    EXPECT_GT(count(image, x0 + 7, top + 6, x0 + 30, top + 26, ink), 25) << "badge " << i;
  }
  // The character's glyph comes from the system emoji set, the name's icon from the reactions' atlas.
  std::vector<std::string> atlases;
  host->world.view<plugin_svg::SvgIconSource>().each(
      [&](core::Entity, const plugin_svg::SvgIconSource& icon) { atlases.push_back(icon.atlas + " " + icon.icon); });
  std::ranges::sort(atlases);
  EXPECT_EQ(atlases, (std::vector<std::string>{std::string(kEmojiAtlas) + " Fire",
                                               std::string(plugin_svg::kSystemEmojiAtlas) + " 1f44d"}));
}

// The board's first reaction written as the emoji character, drawn by the frame loop, which
// repaints only what changed: the atlases come after the badge was first drawn, and with no
// other change the glyph shows in the badge.
TEST_F(ReactionPixels, AFirstBadgeWhoseGlyphArrivesLateShowsItWithoutAnotherChange) {
  (void)spawn({{"type", "sticker"},
               {"width", 300},
               {"height", 300},
               {"color", "#FFF7AE"},
               {"reactions", {{{"emoji", "\xF0\x9F\x91\x8D"}, {"userId", "u1"}, {"displayName", ""}}}}});
  const auto loop_frame = [&] {
    (void)renderer::run_frame(*host, host->world, camera, host->tool_state(), 1.0f, colour.create_view(), kW, kH);
  };
  for (int i = 0; i < 4; ++i) loop_frame();
  const float left = -150 + 4.8f, top = 150 + 8 - 16;
  const auto ink = [](const Pixel& p) { return p.r < 200 || p.b < 200; };
  const auto ink_in_badge = [&] {
    BoardImage image;
    image.width = kW;
    image.height = kH;
    image.color = read(colour);
    return count(image, left + 7, top + 6, left + 30, top + 26, ink);
  };
  EXPECT_EQ(ink_in_badge(), 0) << "no glyph yet";
  deliver_atlases();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 6; ++i) loop_frame();
  BoardImage image;
  image.width = kW;
  image.height = kH;
  image.color = read(colour);
  renderer::testing::write_test_png("sticker_reaction_late_glyph", image);
  EXPECT_GT(ink_in_badge(), 25) << "the glyph shows";
}

// A selected note with the pointer on it, drawn by the frame loop (whose static picture holds
// what is not selected): its badge rises into the overlay layer, and its count (a child of the
// badge) rises with it, over the pill, frame after frame and again once lowered.
TEST_F(ReactionPixels, ARaisedBadgeOfASelectedNoteKeepsItsCountOverItsPill) {
  const core::Entity note = spawn({{"type", "sticker"},
                                   {"width", 300},
                                   {"height", 300},
                                   {"color", "#FFF7AE"},
                                   {"reactions", {{{"emoji", "A"}, {"userId", "u1"}, {"displayName", ""}},
                                                  {{"emoji", "A"}, {"userId", "u2"}, {"displayName", ""}}}}});
  // An overlay element under the badge's place: raised, the badge rests on it at the level it had.
  const core::Entity under = spawn({{"type", "sticker"}, {"x", -150}, {"y", 160}, {"width", 20}, {"height", 60}});
  ASSERT_TRUE(host->world.insert(under, core::ZIndex{-1000000, core::kOverlayLayer}));
  const float left = -150 + 4.8f, top = 150 + 8 - 16;
  const auto count_ink = [&](const std::string& name) {
    BoardImage image;
    image.width = kW;
    image.height = kH;
    image.color = read(colour);
    renderer::testing::write_test_png("sticker_" + name, image);
    return count(image, left + 24, top + 6, left + 46, top + 26, [](const Pixel& p) { return p.r < 170 && p.b < 170; });
  };
  const auto loop_frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      reactions.run(host->world, host->tool_state());
      (void)renderer::run_frame(*host, host->world, camera, host->tool_state(), 1.0f, colour.create_view(), kW, kH);
    }
  };
  loop_frames(4);
  EXPECT_GT(count_ink("reaction_badge_before_raise"), 8);
  host->tool_state().selection = {note};
  host->tool_state().changed = true;
  host->world.resources().insert(core::PointerTargetState{note, 0.0f, 0.0f, 1.0f});
  for (const int frames : {1, 8}) {
    loop_frames(frames);
    const auto& badge = host->world.get<StickerReactionLink>(note)->badges.front().second;
    ASSERT_EQ(host->world.get<core::ZIndex>(badge)->layer, core::kOverlayLayer);
    EXPECT_GT(count_ink("reaction_badge_raised_" + std::to_string(frames)), 8) << "raised, " << frames << " frames";
  }
  host->world.resources().insert(core::PointerTargetState{core::Entity{}, 5000.0f, 5000.0f, 1.0f});
  loop_frames(4);
  EXPECT_GT(count_ink("reaction_badge_lowered"), 8) << "lowered";
}

// The stack's title is drawn over its white backing card, not under it.
TEST_F(ReactionPixels, AStacksTitleShowsAboveItsCard) {
  (void)spawn({{"type", "sticker-stack"}, {"width", 176}, {"height", 176}, {"text", "Plan"}});
  const BoardImage image = draw("stack_title");
  // The title row lies above the top sheet, between the card's top and the sheet.
  EXPECT_GT(count(image, -88, -125, 88, -88, dark), 60);
}

}  // namespace
}  // namespace tarvel::plugin_sticker
