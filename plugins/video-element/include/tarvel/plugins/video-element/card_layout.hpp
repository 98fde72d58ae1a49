#pragma once
// The video card's texts in card units (origin at the card's centre, y down): the title under
// the card, the length inside the dark pill of its bottom-right corner.

namespace tarvel::plugin_video_element {

struct VideoCardLayout {
  float title_size = 0, title_x = 0, title_y = 0, title_width = 0;
  float pill_h = 0, pill_w = 0, margin = 0;
  float duration_size = 0, duration_x = 0, duration_y = 0, duration_width = 0;
};

VideoCardLayout video_card_layout(float w, float h);

}  // namespace tarvel::plugin_video_element
