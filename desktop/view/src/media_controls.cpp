/*
 * Builds what floats above the board: the active video with its control bar, and the reaction
 * picker. Both are placed in screen coordinates, the video by its element's screen rectangle and
 * the picker by running a board point through the camera. Play, mute and time are read from the
 * media functions, while the pending seek comes from AppState. When something needed is missing,
 * such as a board or a rectangle, the layer is left out.
 */
#include "tarvel/desktop/view/media_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/utils/reaction_pictures.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

// The root sets no fill or stroke, so each shape brings its own. The shapes are black, and
// media_icon_button tints them white for the dark bar.
#define TARVEL_MEDIA_ICON(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"

constexpr std::string_view kPlay = TARVEL_MEDIA_ICON("<path d='M7 4l13 8-13 8z' fill='#000'/>");
constexpr std::string_view kPause =
    TARVEL_MEDIA_ICON("<rect x='5' y='4' width='5' height='16' rx='1' fill='#000'/><rect x='14' y='4' width='5' height='16' rx='1' fill='#000'/>");
constexpr std::string_view kSpeaker = TARVEL_MEDIA_ICON(
    "<path d='M3 9h4l5-4v14l-5-4H3z' fill='#000'/><path d='M15 9a4 4 0 0 1 0 6M18 6a8 8 0 0 1 0 12' fill='none' "
    "stroke='#000' stroke-width='2' stroke-linecap='round'/>");
constexpr std::string_view kSpeakerMuted = TARVEL_MEDIA_ICON(
    "<path d='M3 9h4l5-4v14l-5-4H3z' fill='#000'/><path d='M16 9l6 6M22 9l-6 6' fill='none' stroke='#000' "
    "stroke-width='2' stroke-linecap='round'/>");

#undef TARVEL_MEDIA_ICON

}  // namespace

// Formats seconds as minutes and two-digit seconds, dropping the fraction: 65.9 gives "1:05".
// Minutes do not roll over into hours, so 3605 gives "60:05". NaN, zero and negative times give
// "0:00".
std::string format_media_time(float x) {
  std::int64_t s = 0;
  if (!std::isnan(x) && x > 0) {
    // Converting a float too large for the integer type is undefined in C++, so huge values and
    // infinity are capped before the cast.
    s = x >= 9.2e18f ? std::numeric_limits<std::int64_t>::max() : std::int64_t(x);
  }
  const std::int64_t rest = s % 60;
  return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// Takes 11% of the video's height within 18 to 40: a height of 100 gives 18, 300 gives 33 and 500
// gives 40.
float video_bar_height(float h) { return std::clamp(0.11f * h, 18.0f, 40.0f); }

// The padding adds 8 to the icon's size. On the lowest bar, 18 high, the icon is 9 and the button
// 17, so it still fits.
ui::Element media_icon_button(std::string_view svg, float size, Message message) {
  return ui::button(widgets::icon_svg(svg, size).tint(Color::white()))
      .padding(4)
      .style(widget_style_r6_on_dark)
      .on_press(std::move(message));
}

ui::Element video_bar_layer(const AppState& state, ui::Rect screen) {
  const auto playback = media::video_playback_state();
  const float current_time = media::video_current_time();
  const bool paused = media::is_video_paused();
  // Without a playback state the video counts as not muted.
  const bool muted = playback && playback->muted;
  const float w = screen.width;
  const float h = screen.height;
  const float p = video_bar_height(h);
  // Font and spacing follow the bar height within limits; a bar of 33 gives a font of about 11.2
  // and a spacing of about 9.2.
  const float font = std::clamp(0.34f * p, 8.0f, 15.0f);
  const float s = std::clamp(0.28f * p, 4.0f, 10.0f);
  // The lower limit of 0.001 keeps the division below from dividing by zero when there is no
  // playback or the duration is 0.
  const float d = std::max(playback ? playback->duration : 0.001f, 0.001f);
  // The slider works in fractions of the duration: 30 of 120 seconds is 0.25. A pending seek takes
  // precedence, so playback does not pull the handle away from the chosen spot. The time text
  // keeps showing the playback time.
  const float value = state.pending_seek ? *state.pending_seek : std::clamp(current_time / d, 0.0f, 1.0f);
  ui::Element row =
      ui::row({media_icon_button(paused ? kPlay : kPause, 0.5f * p, Message(Message::ToggleVideoPause{})),
               ui::container(ui::Slider(0, 1, value, 0.001)
                                 .width(Fill)
                                 .on_change([](double f) { return Message(Message::MediaSeekChanged{float(f)}); })
                                 .on_release(Message(Message::MediaSeekReleased{})))
                   .width(Fill)
                   .height(Fixed(16))
                   .align_y(Alignment::Center),
               ui::text(format_media_time(current_time) + " / " + format_media_time(d)).size(font).color(Color::white()),
               media_icon_button(muted ? kSpeakerMuted : kSpeaker, 0.5f * p, Message(Message::ToggleVideoMute{}))})
          .spacing(s)
          .padding({0, s, 0, s})
          .align_items(Alignment::Center)
          .height(Fill);
  // Presses that land between the controls are answered with a Tick.
  ui::Element bar = ui::mouse_area(ui::container(std::move(row)).width(Fixed(w)).height(Fixed(p)).style(widget_style_r0_scrim55))
                        .on_press(Message(Message::Tick{}));
  // The bar lies inside the lower edge of the video: with the top at 100, a height of 300 and a
  // bar of 33 it starts at 367 and ends at 400.
  return widgets::anchored_overlay(std::move(bar), screen.x, screen.y + h - p);
}

// Needs an active video, an active board tab and a screen rectangle for the element; without any
// one of them the result is empty.
std::vector<ui::Element> video_layers(const AppState& state) {
  std::vector<ui::Element> layers;
  const auto entity = media::active_video_entity();
  const auto board_id = active_board_tab_id(state);
  if (!entity || !board_id) return layers;
  const auto box = board::entity_screen_rect(*board_id, *entity);
  if (!box) return layers;
  const ui::Rect screen{box->x, box->y, box->width, box->height};
  // The surface goes in before the bar, so that the controls come after the picture they belong
  // to.
  layers.push_back(widgets::anchored_overlay(widgets::video_surface(screen.width, screen.height), screen.x, screen.y));
  layers.push_back(video_bar_layer(state, screen));
  return layers;
}

// Moves the popup up and left of the point, then keeps it 8 away from the window's edges, counting
// it as 306 by 52. In a window 1000 wide, a point at x 900 gives 686. The inner max matters in
// small windows: at a width of 200 the upper limit would be -114, below the lower one, which
// std::clamp does not allow.
ui::Point reaction_popup_position(float sx, float sy, float vw, float vh) {
  return {std::clamp(sx - 20, 8.0f, std::max(8.0f, vw - 306 - 8)), std::clamp(sy - 26, 8.0f, std::max(8.0f, vh - 52 - 8))};
}

std::optional<ui::Element> reaction_popup_layer(const AppState& state) {
  if (!state.reaction_picker) return std::nullopt;
  const auto shared = board::current_board_shared();
  // The viewport size and camera are used only once the geometry has been set.
  if (!shared || !shared->geometry_set) return std::nullopt;
  const auto [vw, vh] = board::board_viewport_size();
  // Converts board to screen coordinates around the viewport's centre: with a viewport 800 wide,
  // the camera at 100, a zoom of 2 and a point at 150, the result is 400 + 50 * 2 = 500.
  const float sx = shared->viewport_size[0] * 0.5f + (state.reaction_picker->x - shared->camera_x) * shared->zoom;
  const float sy = shared->viewport_size[1] * 0.5f + (state.reaction_picker->y - shared->camera_y) * shared->zoom;
  ui::Flex row = ui::row({}).spacing(2).align_items(Alignment::Center);
  // A button is 28 + 2 * 6 = 40 high, and the container's padding makes that 52, the height
  // reaction_popup_position counts with. Change these sizes together.
  for (const utils::ReactionPicture& r : utils::kReactionPictures) {
    row.push(ui::button(widgets::icon_svg(r.svg, 28))
                 .padding(6)
                 .style(widget_style_r8_ghost_ec)
                 .on_press(Message(Message::PickReactionEmoji{r.name})));
  }
  const ui::Point at = reaction_popup_position(sx, sy, vw, vh);
  return widgets::anchored_overlay(ui::container(std::move(row)).padding(6).style(widget_style_r12_shadow), at.x, at.y);
}

}  // namespace tarvel::desktop::view
