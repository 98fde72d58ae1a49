#include "tarvel/plugins/text/element_props.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

std::optional<float> number(const json& props, const char* key) {
  const auto it = props.find(key);
  if (it == props.end() || !it->is_number()) return std::nullopt;
  const float v = it->get<float>();
  return std::isfinite(v) ? std::optional<float>(v) : std::nullopt;
}

std::optional<std::string> text(const json& props, const char* key) {
  const auto it = props.find(key);
  if (it == props.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag(const json& props, const char* key) {
  const auto it = props.find(key);
  return it != props.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Colour> colour(const json& props, const char* key) {
  const auto it = props.find(key);
  if (it == props.end() || it->is_null()) return std::nullopt;
  auto parsed = utils::parse_color(*it);
  return parsed ? std::optional<Colour>(*parsed) : std::nullopt;
}

}  // namespace

TextBoxContent read_text_element_props(const json& props) {
  TextBoxContent c = text_box_content_new(200);
  if (!props.is_object()) return c;
  if (const auto w = number(props, "width")) c.box_width = *w;
  c.box_height = number(props, "height");
  if (const auto size = number(props, "fontSize")) c.base_font_size = c.authored_base_font_size = *size;
  if (auto id = text(props, "fontId")) c.font_id = std::move(*id);
  if (const auto p = number(props, "padding")) c.padding = *p;
  if (const auto col = colour(props, "color")) c.color = *col;
  c.fill_color = colour(props, "fillColor");
  const auto align = text(props, "alignment");
  c.alignment = align == "center" ? TextAlign::Center : align == "right" ? TextAlign::Right : TextAlign::Left;
  const auto valign = text(props, "verticalAlign");
  c.vertical_align = valign == "center"   ? VerticalAlign::Center
                     : valign == "bottom" ? VerticalAlign::Bottom
                                          : VerticalAlign::Top;
  if (flag(props, "autoFit")) c.auto_fit = AutoFitMode::ShrinkToFit;
  if (const auto lh = number(props, "lineHeight")) c.line_height = *lh;
  if (text(props, "resizeMode") == "fixedFont") c.resize_mode = ResizeMode::FixedFont;
  if (const auto it = props.find("blocks"); it != props.end()) {
    c.blocks = blocks_from_json(*it);
  } else if (const auto spans = props.find("spans"); spans != props.end()) {
    c.blocks = blocks_from_json(json::array({json{{"type", "paragraph"}, {"spans", *spans}}}));
  } else if (const auto t = text(props, "text")) {
    c.blocks = {Paragraph{{TextSpan{*t, {}}}}};
  }
  if (const auto r = number(props, "textRotation")) c.text_rotation = *r;
  if (const auto lo = number(props, "minFontSize"); lo && *lo > 0) c.min_font_size = *lo;
  if (const auto hi = number(props, "maxFontSize")) c.max_font_size = *hi;
  c.centered = flag(props, "centered");
  c.needs_layout = true;
  return c;
}

}  // namespace tarvel::plugin_text
