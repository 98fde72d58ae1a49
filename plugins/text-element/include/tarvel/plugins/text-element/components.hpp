#pragma once
// The component of a text element: one run of styled text. Other plugins that show text
// (sticky notes, badges, rich text boxes) build these values themselves.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel::plugin_text_element {

struct TextContent {
  static constexpr const char* component_name = "tarvel_plugin_text_element::components::TextContent";
  std::string text;
  std::string font_family;
  std::optional<std::uint32_t> numeric_field;  // change detection of the renderer only
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};  // straight alpha
  std::optional<std::array<float, 4>> box;
  std::optional<std::array<float, 2>> anchor;  // world point: pivot of the element transform
  float font_size = 24.0f;                     // world units
  float line_spacing = 0.0f;                   // world units added to the natural line height
  bool bold = false;
  bool italic = false;
  bool screen_size = false;
  // The width the text was wrapped for by whoever made it; the renderer leaves it alone.
  std::optional<float> max_width;
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

// With it, a text element is scaled by both axes of its transform, not by the vertical alone.
struct PreserveNonUniformTextScale {
  static constexpr const char* component_name =
      "tarvel_plugin_text_element::components::PreserveNonUniformTextScale";
  friend bool operator==(const PreserveNonUniformTextScale&, const PreserveNonUniformTextScale&) = default;
};

TextContent text_content_new(std::string text, float font_size);

}  // namespace tarvel::plugin_text_element
