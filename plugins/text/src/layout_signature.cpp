/*
 * Computes a pair of hashes by which a change in a text box can be noticed, and tracks the style
 * that typing would use. text_layout_signature writes the blocks into one byte string and the
 * settings, font readiness and visibility into another, then hashes each, so a change of text can
 * be told from a change of settings. The order and spelling of what is written are part of the
 * result: changing either changes the signatures. refresh_typing_style is independent of this and
 * updates only the caret style fields.
 */
#include "tarvel/plugins/text/layout_signature.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/siphash.hpp"

namespace tarvel::plugin_text {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Writes the low byte first on every platform: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_f32(std::string& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_string(std::string& out, std::string_view s) {
  out += s;
  // This byte never occurs in valid UTF-8, so it ends the string without doubt and neighbouring
  // strings cannot run together.
  out += static_cast<char>(0xFF);
}

const char* name(TextAlign a) { return a == TextAlign::Center ? "Center" : a == TextAlign::Right ? "Right" : "Left"; }
const char* name(VerticalAlign a) {
  return a == VerticalAlign::Center ? "Center" : a == VerticalAlign::Bottom ? "Bottom" : "Top";
}
const char* flag(bool b) { return b ? "true" : "false"; }

// A single-line left-aligned box is only as wide, to its layout, as the
// graphemes that fit before its inner right edge (stops count from the box edge).
float signature_width(const TextBoxContent& c) {
  // Reads the layout stored in the box. Without one, or for any other kind of box, the plain width
  // is used.
  if (!(c.single_line && c.alignment == TextAlign::Left && std::abs(c.text_rotation) < 0.001f && c.layout &&
        !c.layout->lines.empty())) {
    return c.box_width;
  }
  const float avail = std::max(c.box_width - 2 * c.padding, 0.0f);
  const auto& stops = c.layout->lines.front().stops;
  const float right = c.padding + avail;
  // The count takes the place of the width, so a resize that neither shows nor hides a grapheme
  // keeps the signature. Stops at 0, 10 and 20, each 10 wide, with the right edge at 25 give 2.
  return static_cast<float>(
      std::count_if(stops.begin(), stops.end(), [&](const CaretStop& s) { return s.x + s.advance <= right; }));
}

}  // namespace

TextLayoutSignature text_layout_signature(const TextBoxContent& c, const plugin_text_element::FontLoader& fonts,
                                          bool content_hidden) {
  std::string a;
  put_string(a, blocks_to_json_array(c.blocks).dump());

  std::string b;
  for (const float v : {signature_width(c), c.padding, c.reserved_bottom, c.authored_base_font_size, c.line_height,
                        c.min_font_size, c.max_font_size, c.text_rotation, c.center.first, c.center.second,
                        c.scroll_offset}) {
    put_f32(b, v);
  }
  // Whether there is a height is written first, so that a missing height differs from a height of
  // 0.
  put_u64(b, c.box_height ? 1 : 0);
  if (c.box_height) put_f32(b, *c.box_height);
  put_string(b, c.font_id);
  for (const float v : {c.color.r, c.color.g, c.color.b, c.color.a}) put_f32(b, v);
  std::string fill = "None";
  if (const auto& f = c.fill_color) {
    fill = "Some(" + std::to_string(f->r) + "," + std::to_string(f->g) + "," + std::to_string(f->b) + "," +
           std::to_string(f->a) + ")";
  }
  std::string settings;
  for (const std::string_view part :
       {std::string_view(name(c.alignment)), std::string_view(name(c.vertical_align)),
        std::string_view(c.auto_fit == AutoFitMode::ShrinkToFit ? "ShrinkToFit" : "None"),
        std::string_view(c.resize_mode == ResizeMode::FixedFont ? "FixedFont" : "ScaleFont"), std::string_view(fill),
        std::string_view(flag(c.auto_fit_keeps_words)), std::string_view(flag(c.single_line)),
        std::string_view(flag(c.collapse_line_breaks)), std::string_view(flag(c.overflow_clip)),
        std::string_view(flag(c.centered)), std::string_view(flag(c.fixed_screen_size))}) {
    if (!settings.empty()) settings += '|';
    settings += part;
  }
  put_string(b, settings);
  // Which of the text's families are loaded, and whether the content shows.
  std::set<std::string> families{c.font_id};
  for (const auto& run : blocks_to_runs(c.blocks)) {
    // The set sorts the families and drops repeats, so the order in which the runs use them does
    // not matter here.
    if (run.style.font_id) families.insert(*run.style.font_id);
  }
  std::string ready;
  for (const auto& family : families) ready += family + (fonts.font_family_ready(family) ? "=1;" : "=0;");
  put_string(b, ready);
  put_string(b, content_hidden ? "hidden" : "shown");
  return {utils::siphash13(a), utils::siphash13(b)};
}

bool refresh_typing_style(TextBoxContent& c) {
  if (!c.is_editing) {
    c.caret_style.reset();
    c.caret_style_changed = false;
    return false;
  }
  const auto [lo, hi] = selection_range(c);
  TextStyle candidate = text_style_at(c.blocks, lo);
  // A pending style counts only for a bare caret; with a selection, the style at its start is
  // used.
  if (lo == hi && c.pending_style) candidate = *c.pending_style;
  if (c.caret_style && *c.caret_style == candidate) {
    // The flag is cleared when nothing differs, so it stands for the latest call only and agrees
    // with the returned value.
    c.caret_style_changed = false;
    return false;
  }
  c.caret_style = std::move(candidate);
  c.caret_style_changed = true;
  return true;
}

}  // namespace tarvel::plugin_text
