/*
 * Applies named commands with JSON values to the content of a text box. apply_text_command handles
 * startJsEditing itself and hands other names to run_command, asking for a new layout when that
 * returns true. Style changes choose their target from the editing state: the selected range, the
 * typing style at a bare caret, or every span when the box is not being edited. The exported JSON
 * readers at the end build the spans and colours that rich content is made of.
 */
#include "tarvel/plugins/text/commands.hpp"

#include <algorithm>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/range_edits.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_text {
namespace {

using nlohmann::json;

enum class Target : std::uint8_t { range, caret, whole };

// Outside editing the whole text is the target even if anchor and caret differ. While editing,
// equal offsets mean a bare caret, whatever their downstream flags say.
Target target_of(const TextBoxContent& c) {
  if (!c.is_editing) return Target::whole;
  return c.anchor.offset != c.caret.offset ? Target::range : Target::caret;
}

template <class F>
void for_each_style(std::vector<TextBlock>& blocks, F&& f) {
  for (auto& block : blocks) {
    if (auto* p = std::get_if<Paragraph>(&block)) {
      for (auto& span : p->spans) f(span.style);
      continue;
    }
    // A block that is neither a paragraph nor a bullet list must be a numbered list; std::get
    // would throw for another kind.
    auto& items = std::holds_alternative<BulletList>(block) ? std::get<BulletList>(block).items
                                                            : std::get<NumberedList>(block).items;
    for (auto& item : items) {
      for (auto& span : item.spans) f(span.style);
    }
  }
}

// The target rule: range, typing style at the caret, or every span.
void change_style(TextBoxContent& c, const StyleChange& change) {
  switch (target_of(c)) {
    case Target::range: {
      const auto [lo, hi] = selection_range(c);
      apply_style_to_range(c.blocks, lo, hi, change);
      break;
    }
    case Target::caret: {
      // Starting from the pending style lets changes at one caret add up: bold, then italic, gives
      // both. The blocks stay untouched until text is typed.
      TextStyle style = c.pending_style ? *c.pending_style : text_style_at(c.blocks, c.caret.offset);
      change(style);
      c.pending_style = std::move(style);
      break;
    }
    case Target::whole: for_each_style(c.blocks, [&](TextStyle& s) { change(s); }); break;
  }
}

// The pointer leads into s, so it may be used only as long as s lives.
bool* flag_of(std::string_view name, TextStyle& s) {
  if (name == "bold") return &s.bold;
  if (name == "italic") return &s.italic;
  if (name == "underline") return &s.underline;
  if (name == "strikethrough") return &s.strikethrough;
  if (name == "error") return &s.error;
  return nullptr;
}

// Dereferences the result of flag_of unchecked, so the name must be a known flag. run_command
// makes sure of that before it calls toggle_flag.
bool has_flag(std::string_view name, TextStyle s) { return *flag_of(name, s); }

bool toggle_flag(TextBoxContent& c, std::string_view name) {
  bool value = true;
  switch (target_of(c)) {
    case Target::range: {
      const auto [lo, hi] = selection_range(c);
      // Mixed text is switched on first: with one bold and one plain run, all is false and both
      // become bold, and the next toggle clears both. Without any, a range that meets no run would
      // leave all true and switch the flag off.
      bool all = true, any = false;
      for (const auto& run : blocks_to_runs(c.blocks)) {
        if (run.end <= lo || run.start >= hi) continue;
        any = true;
        all = all && has_flag(name, run.style);
      }
      value = !(any && all);
      break;
    }
    case Target::caret: {
      const TextStyle current = c.pending_style ? *c.pending_style : text_style_at(c.blocks, c.caret.offset);
      value = !has_flag(name, current);
      break;
    }
    case Target::whole: {
      // The same rule over the whole text: the flag is cleared only if every span already has it.
      bool all = true;
      for_each_style(c.blocks, [&](TextStyle& s) { all = all && has_flag(name, s); });
      value = !all;
      break;
    }
  }
  change_style(c, [&](TextStyle& s) { set_text_style_flag(name, value, s); });
  return true;
}

// Gives null for a null value, a non-object or an absent key, so calls can be nested without
// checks. The result points into value and must not outlive it.
const json* member(const json* value, const char* key) {
  if (!value || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json* value, const char* key) {
  const json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<float> number_member(const json* value, const char* key) {
  return utils::json_f32_number(member(value, key), key);
}

// A colour command's value: a colour, a reset (none), or unreadable (false).
std::optional<std::optional<Colour>> colour_value(const json* value) {
  // A missing value, a null value and an object whose color is null all mean reset. An object
  // without the color key is unreadable instead.
  if (!value || value->is_null()) return std::optional<Colour>{};
  if (!value->is_object()) return std::nullopt;
  const json* colour = member(value, "color");
  if (!colour) return std::nullopt;
  if (colour->is_null()) return std::optional<Colour>{};
  // Four entries are needed here, while rgba_from_json_array accepts three.
  if (!colour->is_array() || colour->size() < 4) return std::nullopt;
  auto channel = [&](std::size_t i, float otherwise) {
    return utils::json_number_or(&(*colour)[i], "color", otherwise);
  };
  // The fallback is 0 for the three colour channels and 1 for alpha.
  return std::optional<Colour>{Colour{channel(0, 0), channel(1, 0), channel(2, 0), channel(3, 1)}};
}

// An explicit size ends auto fit and clears its wrap width, and the authored and current base
// sizes become equal.
void set_box_size(TextBoxContent& c, float size) {
  c.authored_base_font_size = c.base_font_size = size;
  c.auto_fit = AutoFitMode::None;
  c.auto_fit_wrap_width.reset();
}

bool toggle_list(TextBoxContent& c, bool bullet) {
  const std::size_t before = blocks_to_plain_text(c.blocks).size();
  // Leaving here also keeps size() - 1 below from wrapping round to a huge index.
  if (c.blocks.empty()) return false;  // a text without blocks stays so
  if (target_of(c) == Target::range) {
    const auto [lo, hi] = selection_range(c);
    const auto [first, last] = block_range_of_selection(c.blocks, lo, hi);
    set_list_kind(c.blocks, first, last, bullet);
  } else {
    // With a bare caret, as outside editing, every block changes kind and not just the block at
    // the caret.
    set_list_kind(c.blocks, 0, c.blocks.size() - 1, bullet);
  }
  const std::size_t after = blocks_to_plain_text(c.blocks).size();
  // A new length means that old offsets may point at other text, so the selection collapses to the
  // caret, held within the new size.
  if (after != before) c.anchor = c.caret = TextPosition{std::min<std::uint64_t>(c.caret.offset, after), true};
  return true;
}

std::vector<ListItem> editor_items(const json& block) {
  std::vector<ListItem> items;
  const auto it = block.find("items");
  // Missing or mistyped items give one empty item, while an empty array gives a list with no
  // items.
  if (it == block.end() || !it->is_array()) {
    items.push_back(ListItem{{TextSpan{}}, 0});
    return items;
  }
  for (const auto& item : *it) {
    // For a non-object, end() only fills the variable. The is_object test is repeated below so
    // that it is not dereferenced.
    const auto spans = item.is_object() ? item.find("spans") : item.end();
    items.push_back(ListItem{editor_spans_from_json(item.is_object() && spans != item.end() ? *spans : json()), 0});
  }
  return items;
}

// Serves both rich content commands: a final call ends editing and clears the selection, while a
// live update keeps the box in editing and holds on to the caret.
bool set_rich_content(TextBoxContent& c, const json* value, bool final) {
  if (!value || !value->is_object()) return false;
  if (const json* d = member(value, "disableAutoFit"); d && d->is_boolean() && d->get<bool>()) {
    c.auto_fit = AutoFitMode::None;
    c.auto_fit_wrap_width.reset();
  }
  if (const auto h = number_member(value, "modelLineHeight")) c.line_height = std::clamp(static_cast<float>(*h), 0.8f, 3.0f);
  const json* blocks = member(value, "blocks");
  if (!blocks || !blocks->is_array()) return false;
  std::vector<TextBlock> out;
  for (const auto& b : *blocks) {
    // A missing, mistyped or unknown type is read as a paragraph.
    std::string type = "paragraph";
    if (const json* t = member(&b, "type"); t && t->is_string()) type = t->get<std::string>();
    if (type == "bulletList") {
      out.emplace_back(BulletList{editor_items(b)});
    } else if (type == "numberedList") {
      out.emplace_back(NumberedList{editor_items(b)});
    } else {
      const json* spans = member(&b, "spans");
      out.emplace_back(Paragraph{editor_spans_from_json(spans ? *spans : json())});
    }
  }
  // An empty array still leaves one paragraph with an empty span, so the content has a block to
  // edit.
  if (out.empty()) out.emplace_back(Paragraph{{TextSpan{}}});
  c.blocks = std::move(out);
  // This goes through set_box_size, so a font size ends auto fit even without disableAutoFit.
  if (const auto size = number_member(value, "fontSize")) set_box_size(c, static_cast<float>(*size));
  if (final) {
    c.is_editing = c.js_editing = false;
    c.committed_by_editor = true;
    c.anchor = c.caret = TextPosition{};
    c.pending_style.reset();
  } else {
    c.is_editing = c.js_editing = true;
    const std::string plain = blocks_to_plain_text(c.blocks);
    // The old caret may lie past the new text or inside a character. It is clamped, then moved
    // back over UTF-8 continuation bytes: in "aé", three bytes long, offset 2 falls on the second
    // byte of é and becomes 1.
    std::uint64_t offset = std::min<std::uint64_t>(c.caret.offset, plain.size());
    while (offset > 0 && offset < plain.size() && (static_cast<unsigned char>(plain[offset]) & 0xC0) == 0x80) --offset;
    c.anchor = c.caret = TextPosition{offset, true};
    c.caret_needs_update = true;
  }
  return true;
}

// Applies one command; false when it does not apply or changed nothing.
bool run_command(TextBoxContent& c, std::string_view name, const json* value) {
  // The probe is there only to learn whether the name is a flag; its values are not read.
  if (TextStyle probe; flag_of(name, probe)) return toggle_flag(c, name);
  if (name == "font") {
    const auto id = string_member(value, "fontId");
    if (!id) return false;
    // For the whole text the id is held once, on the box, and the spans give up their own.
    if (target_of(c) == Target::whole) {
      for_each_style(c.blocks, [](TextStyle& s) { s.font_id.reset(); });
    } else {
      change_style(c, [&](TextStyle& s) { s.font_id = *id; });
    }
    c.font_id = *id;
    c.pending_font_id.reset();
    return true;
  }
  if (name == "fontSize") {
    const auto size = number_member(value, "size");
    if (!size) return false;
    const float z = static_cast<float>(*size);
    // Base scope sets the box size and removes the sizes of single spans, even during editing.
    // Without it, a selection changes only its own text, and a bare caret changes the box size,
    // not the typing style.
    if (string_member(value, "scope") == "base") {
      set_box_size(c, z);
      for_each_style(c.blocks, [](TextStyle& s) { s.font_size.reset(); });
    } else if (target_of(c) == Target::range) {
      change_style(c, [&](TextStyle& s) { s.font_size = z; });
    } else {
      set_box_size(c, z);
    }
    return true;
  }
  if (name == "lineHeight") {
    const auto v = number_member(value, "value");
    if (!v) return false;
    // Values outside the range are pulled in: 5 is stored as 3 and 0.5 as 0.8.
    c.line_height = std::clamp(static_cast<float>(*v), 0.8f, 3.0f);
    return true;
  }
  if (name == "textColor" || name == "bgColor") {
    const auto colour = colour_value(value);
    if (!colour) return false;
    const bool text = name == "textColor";
    // On a reset the box falls back to the default colour, while the spans below are left with no
    // colour of their own.
    if (text && target_of(c) == Target::whole) c.color = colour->value_or(kDefaultTextColour);
    change_style(c, [&](TextStyle& s) { (text ? s.color : s.bg_color) = *colour; });
    return true;
  }
  if (name == "fillColor") {
    const auto colour = colour_value(value);
    if (!colour) return false;
    c.fill_color = *colour;
    return true;
  }
  if (name == "alignment") {
    const auto v = string_member(value, "value");
    if (!v) return false;
    // Any other string, misspelt ones included, means left.
    c.alignment = *v == "center" ? TextAlign::Center : *v == "right" ? TextAlign::Right : TextAlign::Left;
    return true;
  }
  if (name == "verticalAlign") {
    const auto v = string_member(value, "value");
    if (!v) return false;
    c.vertical_align = (*v == "middle" || *v == "center") ? VerticalAlign::Center
                       : *v == "bottom"                   ? VerticalAlign::Bottom
                                                          : VerticalAlign::Top;
    return true;
  }
  if (name == "textRotation") {
    const auto v = number_member(value, "value");
    if (!v) return false;
    const float rotation = static_cast<float>(*v * 0.0174533);
    // The stored angle is in radians, so 90 becomes about 1.5708. A difference of at most 0.0001
    // counts as no change and returns false, which spares a layout.
    if (std::abs(c.text_rotation - rotation) <= 0.0001f) return false;
    c.text_rotation = rotation;
    return true;
  }
  if (name == "bulletList" || name == "numberedList") return toggle_list(c, name == "bulletList");
  if (name == "finishJsEditing") {
    // Clears all the editor flags together and puts the caret at the start; the blocks stay as the
    // last update left them.
    c.is_editing = c.js_editing = c.committed_by_editor = c.rich_content_set = false;
    c.anchor = c.caret = TextPosition{};
    c.pending_style.reset();
    c.caret_needs_update = true;
    return true;
  }
  if (name == "setRichContent") {
    // The flag is set only after the content was accepted, so a refused value leaves it as it was.
    if (!set_rich_content(c, value, true)) return false;
    c.rich_content_set = true;
    return true;
  }
  if (name == "updateJsRichContent") return set_rich_content(c, value, false);
  return false;
}

}  // namespace

bool apply_text_command(TextBoxContent& content, std::string_view name, const json* value) {
  // Kept out of run_command because a true result there leads to a new layout, which a repeated
  // start must not cause.
  if (name == "startJsEditing") {
    content.rich_content_set = false;
    if (content.js_editing) return true;  // already with the editor: nothing to lay out again
    content.js_editing = true;
    content.committed_by_editor = false;
    content.caret_needs_update = true;
    content.needs_layout = true;
    return true;
  }
  if (!run_command(content, name, value)) return false;
  content.needs_layout = true;
  return true;
}

void set_text_style_flag(std::string_view name, bool value, TextStyle& style) {
  if (bool* flag = flag_of(name, style)) *flag = value;
}

std::vector<TextSpan> editor_spans_from_json(const json& value) {
  std::vector<TextSpan> spans;
  if (value.is_array()) {
    for (const auto& entry : value) {
      TextSpan span;
      if (const json* t = member(&entry, "text"); t && t->is_string()) span.text = t->get<std::string>();
      const json* style = member(&entry, "style");
      // Only a JSON true sets a flag. A missing style arrives as null, which member accepts, so
      // the flag is then false.
      auto flag = [&](const char* key) {
        const json* f = member(style, key);
        return f && f->is_boolean() && f->get<bool>();
      };
      span.style.bold = flag("bold");
      span.style.italic = flag("italic");
      span.style.underline = flag("underline");
      span.style.strikethrough = flag("strikethrough");
      if (const json* col = member(style, "color")) span.style.color = rgba_from_json_array(*col);
      if (const json* bg = member(style, "bgColor")) span.style.bg_color = rgba_from_json_array(*bg);
      const json* size = member(style, "fontSize");
      // The size inside style wins. The one on the entry is used only if style has no such key.
      if (!size) size = member(&entry, "fontSize");
      if (const auto s = utils::json_f32_number(size, "fontSize")) span.style.font_size = *s;
      spans.push_back(std::move(span));
    }
  }
  // Callers can count on at least one span, even for input that is not an array.
  if (spans.empty()) spans.push_back(TextSpan{});
  return spans;
}

// One unreadable colour channel rejects the whole colour, but alpha may be absent: [1, 0, 0] gives
// 1, 0, 0 with alpha 1.
std::optional<Colour> rgba_from_json_array(const json& value) {
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  float rgb[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto c = utils::json_f32_number(value[i], "color");
    if (!c) return std::nullopt;
    rgb[i] = *c;
  }
  const float a = value.size() > 3 ? utils::json_number_or(&value[3], "color", 1.0f) : 1.0f;
  return Colour{rgb[0], rgb[1], rgb[2], a};
}

}  // namespace tarvel::plugin_text
