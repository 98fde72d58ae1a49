/*
 * Reads frame style properties from JSON and applies them to a Frame. The work is in two stages:
 * read_frame_style turns the properties into optional inputs, and apply_frame_style writes the
 * ones that are present, so an absent or unreadable property leaves the frame's value alone.
 * Colours are four floats from 0 to 1 when parsed from hex, and a zero alpha stands for no colour.
 */
#include "tarvel/plugins/frame/style.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_frame {

using nlohmann::json;

namespace {

// Allows one leading plus sign and refuses an empty rest or any character that is not a hex digit.
std::optional<std::uint32_t> hex32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Testing after each digit keeps the 64-bit value from overflowing on long input; leading
    // zeros do no harm.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

float byte_at(std::uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xFFu) / 255.0f; }

// A colour wins over "none", and "none" over a lone opacity. With a colour, a given opacity
// replaces the parsed alpha; in the other two cases red, green and blue stay, so the hue survives
// being hidden.
void apply_color_input(Color& target, const ColorInput& in) {
  if (in.color) {
    target = {(*in.color)[0], (*in.color)[1], (*in.color)[2], in.opacity.value_or((*in.color)[3])};
  } else if (in.none) {
    target[3] = 0.0f;
  } else if (in.opacity) {
    target[3] = *in.opacity;
  }
}

}  // namespace

bool is_none_str(std::string_view text) {
  if (text.size() != 4) return false;
  constexpr std::string_view none = "none";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != none[i]) return false;
  }
  return true;
}

// parse_frame_color gives the same empty result for "none" and for bad text, so this test is what
// tells removal from no input.
bool is_none_color_value(const json* value) {
  return value != nullptr && value->is_string() && is_none_str(value->get_ref<const std::string&>());
}

std::optional<Color> parse_frame_color(const std::optional<std::string_view>& text) {
  if (!text || is_none_str(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  const auto v = hex32(rest);
  if (!v) return std::nullopt;
  // Up to six digits carry no alpha: "#ff8000" gives 1, 128/255, 0 and alpha 1. With eight, the
  // last two are alpha, so "#ff800080" ends in 128/255.
  if (rest.size() <= 6) return Color{byte_at(*v, 16), byte_at(*v, 8), byte_at(*v, 0), 1.0f};
  return Color{byte_at(*v, 24), byte_at(*v, 16), byte_at(*v, 8), byte_at(*v, 0)};
}

std::optional<Color> parse_frame_color(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parse_frame_color(std::optional<std::string_view>(value->get_ref<const std::string&>()));
}

// An unknown name means solid, while a missing or non-string value is empty and leaves the style
// unchanged.
std::optional<std::uint32_t> parse_frame_stroke_style(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s == "dashed") return kStrokeDashed;
  if (s == "dotted") return kStrokeDotted;
  if (s == "wavy") return kStrokeWavy;
  return kStrokeSolid;
}

std::string_view stroke_style_name(std::uint32_t style) {
  switch (style) {
    case kStrokeDashed:
      return "dashed";
    case kStrokeDotted:
      return "dotted";
    case kStrokeWavy:
      return "wavy";
    default:
      return "solid";
  }
}

std::string color_to_hex(const Color& c) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], c[3]}, utils::ChannelByte::round);
}

// Turns a percentage into a fraction and caps it: 40 gives 0.4 and 150 gives 1.
std::optional<float> read_opacity(const json* value) {
  if (value == nullptr) return std::nullopt;
  const auto n = utils::json_unsigned(*value);
  if (!n) return std::nullopt;
  return static_cast<float>(std::min<std::uint64_t>(*n, 100)) / 100.0f;
}

int opacity_percent(float alpha) {
  // std::clamp passes NaN through, and converting NaN to int is undefined, so it is turned into 0
  // first.
  const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  return static_cast<int>(std::round(a * 100.0f));
}

// The title colour is read without an opacity or a "none" flag, so "none" there leaves the title's
// colour as it was.
FrameStyleInput read_frame_style(const json& props) {
  FrameStyleInput in;
  auto color_input = [&](const char* color_key, const char* opacity_key) {
    const json* c = utils::json_member(props, color_key);
    return ColorInput{parse_frame_color(c), is_none_color_value(c), read_opacity(utils::json_member(props, opacity_key))};
  };
  in.fill = color_input("fillColor", "fillOpacity");
  in.stroke = color_input("strokeColor", "strokeOpacity");
  if (const json* w = utils::json_member(props, "strokeWidth"); w && w->is_number()) {
    in.stroke_width = std::max(static_cast<float>(w->get<double>()), 0.0f);
  }
  in.stroke_style = parse_frame_stroke_style(utils::json_member(props, "strokeStyle"));
  in.title_color = parse_frame_color(utils::json_member(props, "titleColor"));
  in.title_fill = color_input("titleFillColor", "titleFillOpacity");
  return in;
}

// Changes the component in place and marks nothing; telling the tracker is up to the caller.
void apply_frame_style(Frame& frame, const FrameStyleInput& in) {
  apply_color_input(frame.fill_color, in.fill);
  if (in.stroke.color) {
    apply_color_input(frame.stroke_color, in.stroke);
    if (in.stroke_width) frame.stroke_width = *in.stroke_width;
  } else if (in.stroke.none) {
    frame.stroke_color[3] = 0.0f;
    // Removing the stroke also sets its width to 0, unless the same input names a width.
    frame.stroke_width = in.stroke_width.value_or(0.0f);
  } else {
    if (in.stroke.opacity) frame.stroke_color[3] = *in.stroke.opacity;
    if (in.stroke_width) frame.stroke_width = *in.stroke_width;
  }
  if (in.stroke_style) frame.stroke_style = *in.stroke_style;
  if (in.title_color) frame.title_color = *in.title_color;
  apply_color_input(frame.title_fill_color, in.title_fill);
}

}  // namespace tarvel::plugin_frame
