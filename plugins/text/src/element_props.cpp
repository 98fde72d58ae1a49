#include "tarvel/plugins/text/element_props.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

// Lenient value readers: a value of the wrong kind reads as absent.
std::optional<float> number(const json& v, std::string_view key) { return utils::json_f32_number(v, key); }
std::optional<std::string> text(const json& v) {
  auto s = utils::read_string(v);
  return s ? std::optional<std::string>(std::move(*s)) : std::nullopt;
}
bool flag(const json& v) { return v.is_boolean() && v.get<bool>(); }
std::optional<Colour> fill(const json& v) {
  if (v.is_null()) return std::nullopt;
  return color_from_json(&v);
}
// Sizes that measuring can use: positive and finite.
std::optional<float> size(const json& v, std::string_view key) {
  const auto n = number(v, key);
  return n && *n > 0 ? n : std::nullopt;
}

// One key of the element's property map and what it sets; run only for keys
// that are present, so a missing key keeps the content's default.
struct PropField {
  std::string_view key;
  void (*read)(TextBoxContent& c, const json& value);
};

constexpr PropField kFields[] = {
    {"width", [](TextBoxContent& c, const json& v) { c.box_width = number(v, "width").value_or(c.box_width); }},
    {"height", [](TextBoxContent& c, const json& v) { c.box_height = number(v, "height"); }},
    {"fontSize",
     [](TextBoxContent& c, const json& v) {
       if (const auto s = size(v, "fontSize")) c.base_font_size = c.authored_base_font_size = *s;
     }},
    {"fontId", [](TextBoxContent& c, const json& v) { c.font_id = text(v).value_or(c.font_id); }},
    {"padding", [](TextBoxContent& c, const json& v) { c.padding = number(v, "padding").value_or(c.padding); }},
    {"color", [](TextBoxContent& c, const json& v) { c.color = color_from_json(&v); }},
    {"fillColor", [](TextBoxContent& c, const json& v) { c.fill_color = fill(v); }},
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
    {"lineHeight", [](TextBoxContent& c, const json& v) { c.line_height = number(v, "lineHeight").value_or(c.line_height); }},
    {"resizeMode",
     [](TextBoxContent& c, const json& v) {
       if (text(v) == "fixedFont") c.resize_mode = ResizeMode::FixedFont;
     }},
    {"textRotation", [](TextBoxContent& c, const json& v) { c.text_rotation = number(v, "textRotation").value_or(c.text_rotation); }},
    {"centered", [](TextBoxContent& c, const json& v) { c.centered = flag(v); }},
};

// Read only when "autoFit" is true. A minimum of 0 or below would make every
// fit search fail: the default stays.
constexpr PropField kAutoFitFields[] = {
    {"minFontSize",
     [](TextBoxContent& c, const json& v) {
       if (const auto lo = number(v, "minFontSize"); lo && *lo > 0) c.min_font_size = *lo;
     }},
    {"maxFontSize", [](TextBoxContent& c, const json& v) { c.max_font_size = number(v, "maxFontSize").value_or(c.max_font_size); }},
};

// "blocks" when it is an array, else one paragraph of "spans" when that is an
// array, else the "text" string, one plain paragraph per line.
std::vector<TextBlock> text_blocks(const json& props) {
  if (const json* b = utils::json_member(props, "blocks"); b && b->is_array()) return blocks_from_json(*b);
  if (const json* s = utils::json_member(props, "spans"); s && s->is_array()) {
    auto spans = spans_from_json(*s);
    if (spans.empty()) return {};
    return {Paragraph{std::move(spans)}};
  }
  std::string plain;
  if (const json* t = utils::json_member(props, "text")) plain = text(*t).value_or("");
  std::vector<TextBlock> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = plain.find('\n', at);
    out.emplace_back(Paragraph{{TextSpan{plain.substr(at, nl == std::string::npos ? std::string::npos : nl - at), {}}}});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace

TextBoxContent read_text_element_props(const json& props) {
  TextBoxContent c = text_box_content_new(200);
  if (!props.is_object()) return c;
  for (const PropField& field : kFields) {
    if (const json* v = utils::json_member(props, field.key)) field.read(c, *v);
  }
  if (c.auto_fit == AutoFitMode::ShrinkToFit) {
    for (const PropField& field : kAutoFitFields) {
      if (const json* v = utils::json_member(props, field.key)) field.read(c, *v);
    }
  }
  c.blocks = text_blocks(props);
  c.needs_layout = true;
  return c;
}

}  // namespace tarvel::plugin_text
