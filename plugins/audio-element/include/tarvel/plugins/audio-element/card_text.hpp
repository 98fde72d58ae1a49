#pragma once
// The texts of a media card, shared by the card kinds that show a title and a time: the
// title's choice and wrapping, the "mm:ss" format, and the upkeep of one text child.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_audio_element {

// The file name when it holds more than white space, else the url's last path segment
// without its query (the whole url when it has no "/").
std::string card_title(std::string_view filename, std::string_view url);

struct WrappedTitle {
  std::string text;       // lines joined by "\n"
  std::size_t lines = 1;  // 1 to max_lines
};

// Greedy word wrap into lines of at most `chars` characters (code points); words longer than
// a line are cut. Past `max_lines` lines the last kept one ends with "…".
WrappedTitle wrap_card_title(std::string_view title, std::size_t chars, std::size_t max_lines = 6);

// max(s, 0) in whole seconds as "mm:ss"; minutes are not limited to 59.
std::string card_time_text(float seconds);

// One text child of a card, placed relative to it.
struct CardText {
  float x = 0.0f;  // local position of the first baseline's start
  float y = 0.0f;
  std::string text;
  float font_size = 12.0f;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  float max_width = 1.0f;
  core::ZIndex z{};
};

// Rewrites the child's Transform and ZIndex, and its TextContent and box only when the text, the
// font size (beyond 0.05) or the maximum width changed (or it has no box): its layout is what
// costs, and the text plugin puts its measured box in place of this one.
void upsert_card_text(core::World& world, core::Entity child, const CardText& wanted);

}  // namespace tarvel::plugin_audio_element
