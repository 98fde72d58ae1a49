/*
 * Derives the sizes and offsets of the card's two texts from its box alone, with font sizes
 * clamped to fixed ranges.
 */
#include "tarvel/plugins/video-element/card_layout.hpp"

#include <algorithm>

namespace tarvel::plugin_video_element {

VideoCardLayout video_card_layout(float w, float h) {
  VideoCardLayout l;
  l.title_size = std::min(std::max(0.04f * w, 11.0f), 18.0f);
  l.title_x = -w / 2;
  l.title_y = h / 2 + 0.95f * l.title_size;
  l.title_width = w;
  // Below h = 8 the bounds cross; min(max()) then gives h.
  l.pill_h = std::min(std::max(0.11f * h, 8.0f), h);
  l.pill_w = 2.3f * l.pill_h;
  l.margin = 0.05f * h;
  l.duration_size = std::min(std::max(0.5f * l.pill_h, 8.0f), 18.0f);
  // At 320 by 180, pill_h is 19.8, pill_w 45.54 and margin 9, giving 160 - 9 - 45.54 + 7.92 =
  // 113.38.
  l.duration_x = w / 2 - l.margin - l.pill_w + 0.4f * l.pill_h;
  l.duration_y = h / 2 - l.margin - l.pill_h / 2 + 0.32f * l.duration_size;
  l.duration_width = l.pill_w;
  return l;
}

}  // namespace tarvel::plugin_video_element
