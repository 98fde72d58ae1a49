/*
 * Turns a text box's state into a JSON record. Style and basic settings go in at all times; plain
 * text, selection, HTML, geometry and layout figures follow only while the box is being edited.
 * The style comes from the text at the caret or selection start, with pending choices laid over
 * it. Vertical figures from the layout are moved by one shared shift, so that alignment and
 * scrolling reach the baseline and highlights alike.
 */
#include "tarvel/plugins/text/element_record.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/html_export.hpp"
#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

// JSON has no NaN or infinity, so a non-finite value is written as null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

std::string hex(const Colour& c) { return utils::color_to_hex_rgb(c, utils::ChannelByte::round); }

json optional_hex(const std::optional<Colour>& c) { return c ? json(hex(*c)) : json(nullptr); }

// Unicode scalar values before `offset`, clamped and moved down to a character boundary.
std::uint64_t characters_before(std::string_view text, std::uint64_t offset) {
  // An offset inside a multi-byte character steps back to its first byte: for "é" (C3 A9), offset
  // 1 becomes 0 and the count is 0.
  std::size_t end = std::min<std::uint64_t>(offset, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::uint64_t count = 0;
  // Counting the bytes that are not continuation bytes counts each character once: "aé" with
  // offset 3 gives 2.
  for (std::size_t i = 0; i < end; ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return count;
}

// The vertical offset of the text block inside the box, scroll included.
float vertical_text_offset(const TextBoxContent& c, const TextLayout& layout) {
  float shift = 0;
  // The content height includes the padding, so padding comes off both sides. With height 100,
  // padding 10, nothing reserved and content 60, 80 - 40 leaves 40 free: Bottom shifts by 40,
  // Center by 20. Text taller than the box gets no shift and starts at the top.
  if (c.vertical_align != VerticalAlign::Top) {
    const float height = c.box_height.value_or(layout.content_height);
    const float free = std::max(0.0f, height - 2 * c.padding - c.reserved_bottom) -
                       std::max(0.0f, layout.content_height - 2 * c.padding);
    shift = std::max(0.0f, free);
    if (c.vertical_align == VerticalAlign::Center) shift /= 2;
  }
  return shift - c.scroll_offset;
}

const char* alignment_name(TextAlign a) {
  switch (a) {
    case TextAlign::Center: return "center";
    case TextAlign::Right: return "right";
    case TextAlign::Left: break;
  }
  return "left";
}

// Center is "middle" here, while the element JSON writes "center".
const char* vertical_name(VerticalAlign a) {
  switch (a) {
    case VerticalAlign::Center: return "middle";
    case VerticalAlign::Bottom: return "bottom";
    case VerticalAlign::Top: break;
  }
  return "top";
}

}  // namespace

json text_box_content_to_json(const TextBoxContent& c, const std::optional<RecordFontMetrics>& metrics) {
  const auto [lo, hi] = selection_range(c);
  const std::uint64_t style_offset = c.is_editing ? lo : c.caret.offset;
  TextStyle s = text_style_at(c.blocks, style_offset);
  // A pending style counts only with a collapsed selection; a real range shows the style of its
  // own text.
  if (c.is_editing && lo == hi && c.pending_style) s = *c.pending_style;
  const std::string font = c.pending_font_id ? *c.pending_font_id : s.font_id.value_or(c.font_id);
  // A span's own size is reported only during editing; otherwise the base size stands.
  const float size = c.is_editing && s.font_size ? *s.font_size : c.base_font_size;

  json r = json::object();
  r["fontId"] = font;
  r["fontSize"] = number(size);
  r["baseFontSize"] = number(c.base_font_size);
  r["authoredBaseFontSize"] = number(c.authored_base_font_size);
  r["lineHeight"] = number(c.line_height);
  r["alignment"] = alignment_name(c.alignment);
  r["verticalAlign"] = vertical_name(c.vertical_align);
  r["isEditing"] = c.is_editing;
  r["jsEditing"] = c.js_editing;
  r["baseColor"] = hex(c.color);
  r["color"] = hex(s.color.value_or(c.color));
  r["bgColor"] = optional_hex(s.bg_color);
  r["fillColor"] = optional_hex(c.fill_color);
  r["bold"] = s.bold;
  r["italic"] = s.italic;
  r["underline"] = s.underline;
  r["strikethrough"] = s.strikethrough;
  r["error"] = s.error;
  r["singleLine"] = c.single_line;
  r["fixedScreenSize"] = c.fixed_screen_size;
  r["textRotation"] = number(c.text_rotation);
  if (!c.is_editing) return r;

  const std::string plain = blocks_to_plain_text(c.blocks);
  r["plainText"] = plain;
  // The selection bounds are byte offsets into the flattened text, list markers included, so they
  // are converted against that same string.
  r["selectionStart"] = characters_before(plain, lo);
  r["selectionEnd"] = characters_before(plain, hi);
  r["richHtml"] = blocks_to_html(c.blocks);
  r["boxWidth"] = number(c.box_width);
  if (c.box_height) r["boxHeight"] = number(*c.box_height);
  r["reservedBottom"] = number(c.reserved_bottom);
  r["padding"] = number(c.padding);
  if (c.auto_fit_wrap_width) r["autoFitWrapWidth"] = number(*c.auto_fit_wrap_width);
  r["overflowClip"] = c.overflow_clip;
  const bool fits = c.auto_fit == AutoFitMode::ShrinkToFit;
  if (fits) {
    r["autoFit"] = true;
    r["minFontSize"] = number(c.min_font_size);
    r["maxFontSize"] = number(c.max_font_size);
  }
  if (metrics) {
    // With adjust 1, base 20, em 1000 and ascent 800, the rendered size is 20 and the ascent ratio
    // 0.8.
    const double adjust = metrics->size_adjust, base = c.base_font_size;
    r["modelLineHeight"] = number(c.line_height);
    r["renderedFontSize"] = number(adjust * base);
    r["ascentRatio"] = number(adjust * (base / metrics->em) * metrics->ascent / base);
    if (fits) r["capRatio"] = number(static_cast<double>(metrics->em) / (metrics->ascent + metrics->descent));
  }
  if (c.layout) {
    const TextLayout& layout = *c.layout;
    const float shift = vertical_text_offset(c, layout);
    // Two lines give a measured advance; with fewer it is estimated, for example 20 * 1.2 = 24.
    const double advance = layout.lines.size() >= 2
                               ? static_cast<double>(layout.lines[1].baseline - layout.lines[0].baseline)
                               : static_cast<double>(c.base_font_size) * c.line_height;
    r["lineAdvance"] = number(advance);
    r["contentTop"] = number(c.padding + shift);
    if (!layout.lines.empty()) r["firstBaseline"] = number(layout.lines.front().baseline + shift);
    if (!c.highlight_rects.empty()) {
      json rects = json::array();
      for (const auto& h : c.highlight_rects) {
        // Only y takes the shift; x is passed on as laid out.
        rects.push_back(json::array({number(h.x), number(h.y + shift), number(h.width), number(h.height),
                                     json::array({number(h.color.r), number(h.color.g), number(h.color.b),
                                                  number(h.color.a)})}));
      }
      r["bgRects"] = std::move(rects);
    }
  }
  return r;
}

// Gives nothing without a fixed height, and never goes below 0: height 100, padding 10 and 20
// reserved leave 60.
std::optional<float> text_box_inner_height(const TextBoxContent& c) {
  if (!c.box_height) return std::nullopt;
  return std::max(0.0f, *c.box_height - 2 * c.padding - c.reserved_bottom);
}

}  // namespace tarvel::plugin_text
