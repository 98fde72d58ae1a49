// The audio card drawn on Mesa's software GL through the canvas host's render path: button
// glyphs, progress fill and thumb, scale, rotation, the hairline and the drag preview.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/audio-element/card_layout.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/factory.hpp"
#include "tarvel/plugins/audio-element/register.hpp"
#include "tarvel/plugins/audio-element/renderer.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using renderer::testing::Pixel;
using renderer::testing::write_test_png;

// The board's centre is pixel (200, 120), which at() adds to board positions around the origin.
constexpr std::uint32_t kW = 400, kH = 240;
const Pixel kAccent{107, 92, 232, 255};
const Pixel kWhite{255, 255, 255, 255};
const Pixel kTrack{219, 222, 235, 255};
// The clear colour of draw() as bytes: 0.5 * 255 is 127.5, seen as 128.
const Pixel kBoard{128, 128, 128, 255};

::testing::AssertionResult near(Pixel got, Pixel want, int tol = 3) {
  // Channels are compared one by one, alpha included, so with the default tolerance a wanted 128
  // accepts 125 to 131.
  auto off = [&](int a, int b) { return std::abs(a - b) > tol; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a))
    return ::testing::AssertionFailure() << got << " is not within " << tol << " of " << want;
  return ::testing::AssertionSuccess();
}

class AudioPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the setup below would run on a half-built host.
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_audio_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kW, kH);
    audio = plugin<AudioRenderPlugin>();
  }
  // Spawns a card whose JSON height stays 102 for any width; at() takes the height from the layout
  // instead. A playback is inserted after the JSON is read, and when none is given the helper adds
  // none.
  core::Entity card(core::Transform t, float duration, std::optional<AudioPlayback> playback = std::nullopt,
                    float width = 300) {
    const core::Entity e = host->world.spawn_empty_entity();
    EXPECT_TRUE(host->world.insert(e, t));
    EXPECT_TRUE(read_audio_card(host->world, e,
                                {{"url", "u"}, {"filename", "tune"}, {"duration", duration}, {"width", width}, {"height", 102}}));
    if (playback) {
      EXPECT_TRUE(host->world.insert(e, *playback));
    }
    // The list of entities is empty, so the plugin gets no hint about the card just spawned.
    audio->update_world(host->world, {});
    return e;
  }
  renderer::testing::BoardImage draw() { return frame({0.5, 0.5, 0.5, 1.0}); }
  // The pixel under a card-space point of a card 300 wide at (cx, cy) scaled by s.
  static Pixel at(const renderer::testing::BoardImage& f, float px, float py, float s = 1, float cx = 0, float cy = 0,
                  float w = 300) {
    // The layout is taken at scale 1 and s is applied to the distance from the card's centre. With
    // w 300, s 1 and cx 0, px 150 falls on column 200; with cx 40 it falls on column 240.
    const AudioCardLayout l = audio_card_layout(w, 1);
    const float x = cx + (px - w / 2) * s, y = cy + (py - l.h / 2) * s;
    return f.at(static_cast<std::uint32_t>(std::floor(kW / 2.0f + x)), static_cast<std::uint32_t>(std::floor(kH / 2.0f + y)));
  }
  AudioRenderPlugin* audio = nullptr;
};

TEST_F(AudioPixels, GlyphAndProgressFollowThePlayback) {
  const AudioCardLayout l = audio_card_layout(300, 1);
  struct Row {
    const char* name;
    float duration;
    std::optional<AudioPlayback> playback;
    Pixel button_centre;
    Pixel bar_quarter;  // a quarter along the track
    // Where the thumb's middle is expected, in card units: 4 of 8 seconds gives 150, the middle of
    // a card 300 wide.
    float thumb_x;
  };
  // The third row shows that a duration of 0.01 counts as none, so the bar stays empty although
  // the time is 4. In the last row 20 of 8 seconds is held at the right end of the track.
  const Row rows[] = {
      {"audio_card_stopped", 8, std::nullopt, kWhite, kTrack, l.pad},
      {"audio_card_playing_half", 8, AudioPlayback{4, true}, kAccent, kAccent, 150},
      {"audio_card_no_duration", 0.01f, AudioPlayback{4, true}, kAccent, kTrack, l.pad},
      {"audio_card_past_the_end", 8, AudioPlayback{20, false}, kWhite, kAccent, 300 - l.pad},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const core::Entity e = card({}, row.duration, row.playback);
    const auto f = draw();
    write_test_png(row.name, f);
    // While playing, the centre lies between the pause bars and shows the accent; when stopped,
    // the white glyph covers it.
    EXPECT_TRUE(near(at(f, l.cx, l.cy), row.button_centre));
    // The point is 0.8 r away on both axes, about 1.13 r from the centre, so it is outside the
    // circle but inside its bounding square.
    EXPECT_TRUE(near(at(f, l.cx + 0.8f * l.r, l.cy - 0.8f * l.r), kWhite)) << "the card outside the button";
    EXPECT_TRUE(near(at(f, l.pad + 0.25f * l.bar_len, l.by), row.bar_quarter));
    // The wide tolerance allows for blended edge pixels on a thumb this small.
    EXPECT_TRUE(near(at(f, row.thumb_x, l.by), kWhite, 40)) << "the thumb's white middle";
    EXPECT_TRUE(near(at(f, 150, l.h + 4), kBoard));
    EXPECT_EQ(f.draw_calls, 1u);
    // The card must go before the next row, or two cards would lie on the same spot and the next
    // picture would show both.
    ASSERT_TRUE(host->world.world_despawn(e));
  }
}

TEST_F(AudioPixels, ScaleRotationAndTheDragPreview) {
  // The layout is for a card 150 wide; at scale 2 it covers 300 pixels, so the calls to at() below
  // pass both 2 and 150.
  const AudioCardLayout l = audio_card_layout(150, 1);
  (void)card({0, 0, 2, 2, 0.00005f, 0}, 8, AudioPlayback{0, true}, 150);
  auto f = draw();
  write_test_png("audio_card_scaled", f);
  EXPECT_TRUE(near(at(f, l.cx, l.cy, 2, 0, 0, 150), kAccent)) << "pause bars: the middle is the button";
  // A quarter of the radius to the left of the centre lands on the left pause bar.
  EXPECT_TRUE(near(at(f, l.cx - 0.26f * l.r, l.cy, 2, 0, 0, 150), kWhite));
  EXPECT_TRUE(near(at(f, 3, 20, 2, 0, 0, 150), kWhite)) << "a rotation this small is not applied";
  // The hairline is 0.75 units (1.5 pixels at scale 2) where 0.005 w would be thinner.
  const Pixel edge = at(f, 0.4f, l.h / 2, 2, 0, 0, 150);
  // The sample is 0.8 pixels inside the left edge, in column 50, the card's first. Below 250 the
  // line is visible against the white card, and above 200 it is not the board's 128.
  EXPECT_LT(edge.r, 250);
  EXPECT_GT(edge.r, 200);
}

TEST_F(AudioPixels, ADraggedCardIsDrawnAtItsPreviewPlace) {
  const AudioCardLayout l = audio_card_layout(300, 1);
  const core::Entity e = card({}, 8);
  (void)draw();
  // The preview is kept in the tool state and leaves the Transform component alone, so the next
  // line marks the Transform as changed by hand. The frame drawn before this has already shown the
  // card at its stored place.
  host->tool_state().set_preview_transform(e, core::Transform{40, 60, 1, 1, 0, 0});
  host->world.tracker().mark_changed<core::Transform>(e);
  const auto f = draw();
  write_test_png("audio_card_dragged", f);
  EXPECT_TRUE(near(at(f, 150, l.h - 3, 1, 40, 60), kWhite)) << "below the stored card";
  // For a card 102 high this is row 72, while the preview card starts at row 129, so a card drawn
  // at both places would be caught here.
  EXPECT_TRUE(near(at(f, 150, 3), kBoard)) << "the stored place is left";
  EXPECT_EQ(host->world.get<core::Transform>(e)->x, 0) << "the stored place is unchanged";
  // The drag must not leave a second cache entry for the same card.
  EXPECT_EQ(audio->cache_size(), 1u);
}

}  // namespace
}  // namespace tarvel::plugin_audio_element
