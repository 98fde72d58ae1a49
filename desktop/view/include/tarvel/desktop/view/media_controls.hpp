#pragma once
// The playing board video with its control bar, and the reaction popup of a sticky note.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// "M:SS", truncated toward zero; negative and NaN read 0:00.
std::string format_media_time(float seconds);
// clamp(0.11 × height, 18, 40).
float video_bar_height(float video_height);
// The playing video's surface and its control bar over its rectangle on screen; none without
// a video on the active board.
std::vector<ui::Element> video_layers(const AppState& state);
// The bar over the bottom edge of the video at `screen`, from the player's time, pause and
// duration and the state's seek fraction.
ui::Element video_bar_layer(const AppState& state, ui::Rect screen);
ui::Element media_icon_button(std::string_view svg, float size, Message message);

// Where the popup's top-left goes for a screen point in a viewport, kept 8 inside.
ui::Point reaction_popup_position(float screen_x, float screen_y, float viewport_width, float viewport_height);
// None without an open picker or a board camera.
std::optional<ui::Element> reaction_popup_layer(const AppState& state);

}  // namespace tarvel::desktop::view
