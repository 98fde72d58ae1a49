#pragma once
// The control bar over a playing board video and the reaction popup of a sticky note.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The playing video as the bar shows it; the caller finds its rectangle on screen.
struct VideoBarInputs {
  ui::Rect screen;               // the video's bounding box on screen
  float current_time = 0;        // seconds
  std::optional<float> duration; // seconds; none without a playback state
  bool paused = false;
  bool muted = false;
  std::optional<float> seek_fraction;  // while the slider is dragged
};

// "M:SS", truncated toward zero; negative and NaN read 0:00.
std::string format_media_time(float seconds);
// clamp(0.11 × height, 18, 40).
float video_bar_height(float video_height);
// The bar over the bottom edge of the video.
ui::Element video_bar_layer(const VideoBarInputs& video);
ui::Element media_icon_button(std::string_view svg, float size, Message message);

// Where the popup's top-left goes for a screen point in a viewport, kept 8 inside.
ui::Point reaction_popup_position(float screen_x, float screen_y, float viewport_width, float viewport_height);
// None without an open picker or a board camera.
std::optional<ui::Element> reaction_popup_layer(const AppState& state);

}  // namespace tarvel::desktop::view
