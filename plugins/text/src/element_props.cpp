#include "tarvel/plugins/text/element_props.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

// Lenient value readers: a value of the wrong kind reads as absent.
std::optional<float> number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const float f = v.get<float>();
  return std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
}
std::optional<std::string> text(const json& v) {
  auto s = utils::read_string(v);
  return s ? std::optional<std::string>(std::move(*s)) : std::nullopt;
}
bool flag(const json& v) { return v.is_boolean() && v.get<bool>(); }
std::optional<Colour> colour(const json& v) {
  if (v.is_null()) return std::nullopt;
  auto parsed = utils::parse_color(v);
  return parsed ? std::optional<Colour>(*parsed) : std::nullopt;
}

// One key of the element's property map and what it sets; run only for keys
// that are present, so a missing key keeps the content's default.
struct PropField {
  std::string_view key;
  void (*read)(TextBoxContent& c, const json& value);
};

constexpr PropField kFields[] = {
    {"width", [](TextBoxContent& c, const json& v) { c.box_width = number(v).value_or(c.box_width); }},
    {"height", [](TextBoxContent& c, const json& v) { c.box_height = number(v); }},
    {"fontSize",
     [](TextBoxContent& c, const json& v) {
       if (const auto size = number(v)) c.base_font_size = c.authored_base_font_size = *size;
     }},
    {"fontId", [](TextBoxContent& c, const json& v) { c.font_id = text(v).value_or(c.font_id); }},
    {"padding", [](TextBoxContent& c, const json& v) { c.padding = number(v).value_or(c.padding); }},
    {"color", [](TextBoxContent& c, const json& v) { c.color = colour(v).value_or(c.color); }},
    {"fillColor", [](TextBoxContent& c, const json& v) { c.fill_color = colour(v); }},
    {"alignment",
     [](TextBoxContent& c, const json& v) {
       const auto a = text(v);
       c.alignment = a == "center" ? TextAlign::Center : a == "right" ? TextAlign::Right : TextAlign::Left;
     }},
    {"verticalAlign",
     [](TextBoxContent& c, const json& v) {
       const auto a = text(v);
       c.vertical_align = a == "center"   ? VerticalAlign::Center
                          : a == "bottom" ? VerticalAlign::Bottom
                                          : VerticalAlign::Top;
     }},
    {"autoFit",
     [](TextBoxContent& c, const json& v) {
       if (flag(v)) c.auto_fit = AutoFitMode::ShrinkToFit;
     }},
    {"lineHeight", [](TextBoxContent& c, const json& v) { c.line_height = number(v).value_or(c.line_height); }},
    {"resizeMode",
     [](TextBoxContent& c, const json& v) {
       if (text(v) == "fixedFont") c.resize_mode = ResizeMode::FixedFont;
     }},
    {"textRotation", [](TextBoxContent& c, const json& v) { c.text_rotation = number(v).value_or(c.text_rotation); }},
    // A minimum of 0 or below would make every fit search fail: the default stays.
    {"minFontSize",
     [](TextBoxContent& c, const json& v) {
       if (const auto lo = number(v); lo && *lo > 0) c.min_font_size = *lo;
     }},
    {"maxFontSize", [](TextBoxContent& c, const json& v) { c.max_font_size = number(v).value_or(c.max_font_size); }},
    {"centered", [](TextBoxContent& c, const json& v) { c.centered = flag(v); }},
};

// Where the text comes from: the first of these keys that is present.
constexpr PropField kTextSources[] = {
    {"blocks", [](TextBoxContent& c, const json& v) { c.blocks = blocks_from_json(v); }},
    {"spans",
     [](TextBoxContent& c, const json& v) {
       c.blocks = blocks_from_json(json::array({json{{"type", "paragraph"}, {"spans", v}}}));
     }},
    {"text",
     [](TextBoxContent& c, const json& v) {
       if (auto t = text(v)) c.blocks = {Paragraph{{TextSpan{std::move(*t), {}}}}};
     }},
};

}  // namespace

TextBoxContent read_text_element_props(const json& props) {
  TextBoxContent c = text_box_content_new(200);
  if (!props.is_object()) return c;
  for (const PropField& field : kFields) {
    if (const json* v = utils::json_member(props, field.key)) field.read(c, *v);
  }
  for (const PropField& source : kTextSources) {
    if (const json* v = utils::json_member(props, source.key)) {
      source.read(c, *v);
      break;
    }
  }
  c.needs_layout = true;
  return c;
}

}  // namespace tarvel::plugin_text
