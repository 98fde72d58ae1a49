/*
 * Turns a card's width and title line count into the places and sizes of its parts, measured from
 * the card's top left. Sizes are shares of the width; the line count acts only on the title block,
 * the height and the values derived from them.
 */
#include "tarvel/plugins/audio-element/card_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_audio_element {

AudioCardLayout audio_card_layout(float w, std::size_t lines) {
  AudioCardLayout l;
  l.w = w;
  l.pad = kPadRatio * w;
  l.r = kButtonRadiusRatio * w;
  l.bar_half = kBarHalfRatio * w;
  l.gap = kGapBarRatio * w;
  l.text_x = 0.04f * w + 2.0f * l.r + l.pad;
  l.text_w = std::max(w - l.pad - l.text_x, 1.0f);
  l.title_size = 0.052f * w;
  l.time_size = 0.038f * w;
  const float per_char = std::max(0.55f * l.title_size, 1.0f);
  // A NaN column gives one character per line, a huge one a bounded count.
  const float fit = std::floor(l.text_w / per_char);
  // The negated test also catches NaN, and the upper bound keeps the cast to an integer defined.
  l.chars = !(fit >= 1.0f) ? 1 : fit > 1.0e6f ? 1000000 : static_cast<std::size_t>(fit);
  l.title_h = static_cast<float>(std::clamp<std::size_t>(lines, 1, kMaxTitleLines)) * 1.3f * l.title_size;
  l.block = 0.08f * l.title_size + l.title_h + 1.25f * l.time_size;
  l.h = l.pad + std::max(2.0f * l.r, l.block) + l.gap + 2.0f * l.bar_half + l.pad;
  l.by = l.h - l.pad - l.bar_half;
  l.content_h = std::max(l.h - 2.0f * l.pad - 2.0f * l.bar_half - l.gap, 1.0f);
  l.cx = l.pad + l.r;
  l.cy = l.pad + l.content_h / 2.0f;
  // Centres the text block in the same band as the button, so both share one middle line.
  l.text_top = l.pad + (l.content_h - l.block) / 2.0f;
  l.bar_len = std::max(w - 2.0f * l.pad, 1.0f);
  return l;
}

}  // namespace tarvel::plugin_audio_element
