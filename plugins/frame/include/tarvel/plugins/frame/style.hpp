#pragma once
// Colours, "none", opacities and border styles of frame properties, and the
// style rules that patch a Frame from a property map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/frame/components.hpp"

namespace tarvel::plugin_frame {

// "none" in any letter case.
bool is_none_str(std::string_view text);
// A string value for which is_none_str holds; absent or not a string: false.
bool is_none_color_value(const nlohmann::json* value);
// Leading "#"s dropped, then a 32-bit hex number: RRGGBB with alpha 1 up to
// six characters, RRGGBBAA beyond. Absent, "none" or unreadable: none.
std::optional<Color> parse_frame_color(const std::optional<std::string_view>& text);
std::optional<Color> parse_frame_color(const nlohmann::json* value);
// Absent or not a string: none (no change); "dashed", "dotted", "wavy"; any other string solid.
std::optional<std::uint32_t> parse_frame_stroke_style(const nlohmann::json* value);
std::string_view stroke_style_name(std::uint32_t style);
// "#RRGGBB", channels clamped and rounded half away from zero; no alpha.
std::string color_to_hex(const Color& c);
// An opacity key's alpha: a non-negative JSON integer, clamped to 100, over 100.
std::optional<float> read_opacity(const nlohmann::json* value);
// clamp(alpha, 0, 1) as a whole percentage.
int opacity_percent(float alpha);

// One colour key with its "none" and opacity keys.
struct ColorInput {
  std::optional<Color> color;
  bool none = false;
  std::optional<float> opacity;
};

// What a property map says about a frame's style; absent keys are empty.
struct FrameStyleInput {
  ColorInput fill;
  ColorInput stroke;
  std::optional<float> stroke_width;  // never below 0
  std::optional<std::uint32_t> stroke_style;
  std::optional<Color> title_color;
  ColorInput title_fill;
};

// The flat keys of a frame's property map.
FrameStyleInput read_frame_style(const nlohmann::json& props);
// Style rules 1 to 5 on the frame's current values.
void apply_frame_style(Frame& frame, const FrameStyleInput& input);

}  // namespace tarvel::plugin_frame
