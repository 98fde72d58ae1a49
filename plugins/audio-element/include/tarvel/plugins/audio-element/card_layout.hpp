#pragma once
// The audio card's layout in card space (origin top left, y down, the card's own units):
// every length follows the card's width, the height the title's line count. The card shader
// repeats the first four ratios.

#include <cstddef>

namespace tarvel::plugin_audio_element {

inline constexpr float kPadRatio = 0.06f;
inline constexpr float kButtonRadiusRatio = 0.058f;
inline constexpr float kBarHalfRatio = 0.014f;
inline constexpr float kGapBarRatio = 0.05f;
inline constexpr std::size_t kMaxTitleLines = 6;

struct AudioCardLayout {
  float w = 0, pad = 0, r = 0, bar_half = 0, gap = 0;
  float text_x = 0, text_w = 0, title_size = 0, time_size = 0;
  float title_h = 0, block = 0, h = 0, by = 0, content_h = 0;
  float cx = 0, cy = 0, text_top = 0, bar_len = 0;
  std::size_t chars = 1;  // title characters per line
};

// The layout of a card `w` wide; `lines` only moves what lies below the title.
AudioCardLayout audio_card_layout(float w, std::size_t lines);

}  // namespace tarvel::plugin_audio_element
