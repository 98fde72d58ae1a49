/*
 * Turns keys, inserted text, pointer drags and start or stop requests into changes of a text box's
 * blocks, caret and selection. A key goes to move_key first and, if that does not know it, to
 * edit_text_key, which edits through replace_range or split_list_item. Offsets count bytes of the
 * flattened text and are clamped before the text is cut. Pointer positions are only stored as
 * points, with a flag that asks for a layout or a caret update.
 */
#include "tarvel/plugins/text/editing.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/range_edits.hpp"

namespace tarvel::plugin_text {
namespace {

// While js_editing is set another editor holds the text, so keys and inserted text must not change
// it here.
bool editing_on_canvas(const TextBoxContent& c) { return c.is_editing && !c.js_editing; }

// Testing single bytes works in UTF-8 because the bytes of longer characters are all 0x80 or
// above. Other Unicode spaces count as part of a word.
bool is_word_space(char b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

// Exactly one Unicode scalar value that is not a C0 or C1 control character.
bool is_one_printable_character(std::string_view text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length, and 0 marks a byte that cannot start a character. Text longer
  // than that one character is refused as well.
  const std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || text.size() != n) return false;
  // The mask keeps the payload bits of the lead byte. For é, bytes C3 A9, it leaves 3, and the
  // loop makes (3 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  return !(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F));
}

// Replaces [lo, hi) of the flattened text and puts the caret after the new text.
void replace_range(TextBoxContent& c, std::uint64_t lo, std::uint64_t hi, std::string_view text,
                   const std::optional<TextStyle>& style = std::nullopt) {
  // The call takes a length, so lo must not exceed hi or the unsigned difference would wrap.
  auto result = replace_text_keep_styles(c.blocks, lo, hi - lo, text, style);
  c.blocks = std::move(result.blocks);
  c.anchor = c.caret = TextPosition{result.caret, true};
}

// Enter with a collapsed caret inside a list item splits the item there.
bool split_list_item(TextBoxContent& c, std::uint64_t p) {
  const FlatText flat = flatten_blocks(c.blocks);
  // Both ends count, so Enter at the start or end of an item splits off an empty one. A caret
  // before content_start matches no item, and the caller inserts a line break instead.
  const auto it = std::find_if(flat.units.begin(), flat.units.end(), [&](const FlatUnit& u) {
    return u.item && u.content_start <= p && p <= u.end;
  });
  if (it == flat.units.end()) return false;
  const FlatUnit unit = *it;
  auto& items = std::holds_alternative<BulletList>(c.blocks[unit.block]) ? std::get<BulletList>(c.blocks[unit.block]).items
                                                                          : std::get<NumberedList>(c.blocks[unit.block]).items;
  ListItem& item = items[*unit.item];
  const std::uint64_t cut = p - unit.content_start;
  std::vector<TextSpan> before, after;
  std::uint64_t at = 0;
  for (auto& span : item.spans) {
    // With spans "abc" and "def" and a cut at 4, the first goes to before and the second is
    // divided into "d" and "ef", both with its style.
    const std::uint64_t s = at, e = at + span.text.size();
    at = e;
    if (e <= cut) {
      before.push_back(std::move(span));
    } else if (s >= cut) {
      after.push_back(std::move(span));
    } else {
      std::uint64_t k = cut - s;  // the nearest character boundary at or before the point
      while (k > 0 && (static_cast<unsigned char>(span.text[k]) & 0xC0) == 0x80) --k;
      before.push_back(TextSpan{span.text.substr(0, k), span.style});
      after.push_back(TextSpan{span.text.substr(k), span.style});
    }
  }
  // Each half keeps at least one span, even when the cut is at an end of the item.
  if (before.empty()) before.push_back(TextSpan{});
  if (after.empty()) after.push_back(TextSpan{});
  // The front half is stored before the insert, because inserting may move the items and leave
  // this reference dangling. The indent level is read in time, while the argument is built.
  item.spans = std::move(before);
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(*unit.item) + 1,
               ListItem{std::move(after), item.indent_level});
  // The extra item shifts offsets, so the text is flattened again. The new item is the unit right
  // after the old one, and the caret goes to the start of its content.
  const FlatText split = flatten_blocks(c.blocks);
  const auto next = static_cast<std::size_t>(it - flat.units.begin()) + 1;
  c.anchor = c.caret = TextPosition{split.units[next].content_start, true};
  return true;
}

// Keys 1-5: caret moves and select all. None when the key is not one of them.
std::optional<bool> move_key(TextBoxContent& c, const KeyInput& key, const FlatText& flat,
                             utils::text::Segmenter& segmenter) {
  const bool word = key.control || key.logo;
  const std::string_view text = flat.text;
  const std::uint64_t size = text.size();
  const std::uint64_t p = std::min<std::uint64_t>(c.caret.offset, size);
  TextPosition moved = c.caret;
  if (key.name == "ArrowLeft") {
    if (!word) {
      moved = prev_caret_offset(flat, p, segmenter);
    } else if (p > 0) {
      // Skips spaces and then the word before them: in "ab cd", 5 goes to 3 and 3 goes to 0.
      std::uint64_t i = p;
      while (i > 0 && is_word_space(text[i - 1])) --i;
      while (i > 0 && !is_word_space(text[i - 1])) --i;
      moved = {i, true};
    }
  } else if (key.name == "ArrowRight") {
    if (!word) {
      moved = next_caret_offset(flat, c.caret, segmenter);
    } else if (p < size) {
      // Skips the rest of the word and then the spaces, so in "ab cd" 0 goes to 3.
      std::uint64_t i = p;
      while (i < size && !is_word_space(text[i])) ++i;
      while (i < size && is_word_space(text[i])) ++i;
      moved = {i, true};
    }
  } else if (key.name == "ArrowUp" || key.name == "ArrowDown") {
    const bool down = key.name == "ArrowDown";
    // Moving by line needs laid-out lines. Without them the direction and the shift state are kept
    // as a pending move, and a later press replaces an earlier one.
    if (!c.layout) {
      c.pending_line_move = down ? 1 : -1;
      c.pending_line_move_extends = key.shift;
      c.caret_needs_update = true;
      return true;
    }
    const Selection s = down ? caret_down(c.anchor, c.caret, c.layout->lines, size, key.shift)
                             : caret_up(c.anchor, c.caret, c.layout->lines, key.shift);
    c.anchor = s.anchor;
    c.caret = s.caret;
    c.caret_needs_update = true;
    c.pending_style.reset();
    return true;
  } else if (key.name == "Home") {
    moved = {0, true};
  } else if (key.name == "End") {
    moved = {size, false};
  } else if (key.name == "KeyA" && word) {
    c.anchor = {0, true};
    c.caret = {size, false};
    c.caret_needs_update = true;
    c.pending_style.reset();
    return true;
  } else {
    // KeyA without control or logo ends here too, so that it can be typed as a letter.
    return std::nullopt;
  }
  c.caret = moved;
  // With shift the anchor stays and the selection grows or shrinks; otherwise it collapses at the
  // new place.
  if (!key.shift) c.anchor = moved;
  c.caret_needs_update = true;
  c.pending_style.reset();  // the typing style belonged to the old caret
  return true;
}

// Keys 6-9: text edits. False when the key is none of them.
bool edit_text_key(TextBoxContent& c, const KeyInput& key, const FlatText& flat, utils::text::Segmenter& segmenter) {
  const bool word = key.control || key.logo;
  const std::uint64_t size = flat.text.size();
  const auto [lo_raw, hi_raw] = selection_range(c);
  const std::uint64_t lo = std::min(lo_raw, size), hi = std::min(hi_raw, size);
  const std::uint64_t p = std::min<std::uint64_t>(c.caret.offset, size);
  // With control or logo held, a character is not typed, so shortcuts do not put letters into the
  // text.
  if (!word && is_one_printable_character(key.text)) {
    // Typed text takes the typing style the toolbar shows.
    replace_range(c, lo, hi, key.text, c.pending_style);
    c.pending_style.reset();
  } else if (key.name == "Backspace") {
    if (lo != hi) {
      replace_range(c, lo, hi, "");
    } else if (p > 0) {
      const TextPosition q = prev_caret_offset(flat, p, segmenter);
      replace_range(c, q.offset, p, "");
      // replace_range sets the caret downstream; this restores the side that prev_caret_offset
      // chose.
      c.anchor.downstream = c.caret.downstream = q.downstream;
    }
  } else if (key.name == "Delete") {
    if (lo != hi) {
      replace_range(c, lo, hi, "");
    } else if (p < size) {
      const TextPosition r = next_caret_offset(flat, TextPosition{p, c.caret.downstream}, segmenter);
      // Saved first because replace_range overwrites the caret, and Delete should leave it on the
      // side it was.
      const TextPosition keep = c.caret;
      replace_range(c, p, r.offset, "");
      c.anchor = c.caret = TextPosition{c.caret.offset, keep.downstream};
    }
  } else if (key.name == "Enter") {
    // Returning here leaves the layout alone and reports the key as unused.
    if (c.single_line) return false;
    // The split is tried only without a selection. A selection, or a caret outside list items,
    // gets a line break.
    if (lo != hi || !split_list_item(c, p)) replace_range(c, lo, hi, "\n");
  } else {
    return false;
  }
  // The old lines no longer match the text, and without them a following up or down key waits as a
  // pending move. Backspace at the start and Delete at the end also come here and count as
  // handled.
  c.layout.reset();
  c.needs_layout = true;
  return true;
}

}  // namespace

void text_box_start_editing(TextBoxContent& c, std::optional<BoxPoint> point, double now_ms) {
  const bool was = c.is_editing;
  c.is_editing = true;
  // True only if this press began the editing; a second start during editing clears it.
  // text_box_place_caret refuses while it is set.
  c.editing_began_on_press = !was;
  c.pending_press_point = point;
  c.caret_blink_start_ms = now_ms;
  if (!was) c.needs_layout = true;
}

bool text_box_place_caret(TextBoxContent& c, std::optional<BoxPoint> point, double now_ms) {
  if (!point || !editing_on_canvas(c) || c.editing_began_on_press) return false;
  c.pending_caret_point = point;
  // Drops the older press point, so that only the new caret point is waiting.
  c.pending_press_point.reset();
  c.needs_layout = true;
  c.caret_blink_start_ms = now_ms;
  return true;
}

bool text_box_stop_editing(TextBoxContent& c) {
  // Refused while the other editor holds the text; finishJsEditing ends that state.
  if (c.js_editing) return false;
  c.is_editing = c.js_editing = false;
  c.anchor = c.caret = TextPosition{};
  c.needs_layout = true;
  return true;
}

bool text_box_edit_key(TextBoxContent& c, const KeyInput& key, double now_ms, utils::text::Segmenter& segmenter) {
  if (!editing_on_canvas(c)) return false;
  // Restarting the blink makes the caret visible right after a key.
  c.caret_blink_start_ms = now_ms;
  // Both helpers read this one snapshot, taken before any edit, so it must not be used for offsets
  // after the blocks change.
  const FlatText flat = flatten_blocks(c.blocks);
  if (const auto moved = move_key(c, key, flat, segmenter)) return *moved;
  return edit_text_key(c, key, flat, segmenter);
}

// Tells whether an arrow key has nowhere left to go in the text. A selection is never at an edge,
// and up or down is not either without a layout.
bool text_box_caret_at_edge(const TextBoxContent& c, std::string_view key_name) {
  if (!c.is_editing || c.anchor.offset != c.caret.offset) return false;
  if (key_name == "ArrowLeft") return c.caret.offset == 0;
  if (key_name == "ArrowRight") return c.caret.offset == blocks_to_plain_text(c.blocks).size();
  if (key_name != "ArrowUp" && key_name != "ArrowDown") return false;
  if (!c.layout) return false;
  const auto line = line_of_caret(c.caret, c.layout->lines);
  const std::size_t index = line ? line->index : 0;
  if (key_name == "ArrowUp") return index == 0;
  // The maximum with 1 lets a layout without lines count as one line, with the caret on both its
  // first and last.
  return index + 1 >= std::max<std::size_t>(c.layout->lines.size(), 1);
}

bool text_box_begin_typing(TextBoxContent& c, std::optional<std::string_view> text) {
  c.is_editing = true;
  const std::uint64_t size = blocks_to_plain_text(c.blocks).size();
  // Without text the caret goes to the end of what is there; with text, the old content is
  // replaced as a whole.
  if (!text) {
    c.anchor = c.caret = TextPosition{size, true};
  } else {
    replace_range(c, 0, size, *text, c.pending_style);
    c.pending_style.reset();
  }
  c.needs_layout = c.caret_needs_update = true;
  return true;
}

std::optional<std::string> text_box_selected_text(const TextBoxContent& c) {
  if (!c.is_editing) return std::nullopt;
  const std::string text = blocks_to_plain_text(c.blocks);
  auto [lo, hi] = selection_range(c);
  // Clamping comes before the comparison, so a selection wholly past the end collapses and gives
  // none.
  lo = std::min<std::uint64_t>(lo, text.size());
  hi = std::min<std::uint64_t>(hi, text.size());
  if (lo == hi) return std::nullopt;
  return text.substr(lo, hi - lo);
}

std::optional<core::TextEditSnapshot> text_box_edit_state(const TextBoxContent& c) {
  if (c.js_editing) return std::nullopt;
  const nlohmann::json json_blocks = blocks_to_json_array(c.blocks);
  // The blocks pass through JSON to become the core type, and a failed read gives no snapshot.
  auto blocks = core::yrs_map::parse_text_blocks_json(&json_blocks);
  if (!blocks) return std::nullopt;
  core::TextEditSnapshot snapshot;
  snapshot.blocks = std::move(*blocks);
  snapshot.single_line = c.single_line;

  const TextStyle style = c.pending_style ? *c.pending_style : text_style_at(c.blocks, c.caret.offset);
  // A sample paragraph takes the typing style through the same conversion as the text. If that
  // fails, typing_style is left unset and the snapshot is still returned.
  const std::vector<TextBlock> probe{Paragraph{{TextSpan{"x", style}}}};
  const nlohmann::json probe_json = blocks_to_json_array(probe);
  if (auto read = core::yrs_map::parse_text_blocks_json(&probe_json); read && !read->empty() && !read->front().spans.empty()) {
    snapshot.typing_style = read->front().spans.front().attributes;
  }

  if (c.is_editing) {
    const auto a = offset_to_line_column(c.blocks, c.anchor.offset);
    const auto k = offset_to_line_column(c.blocks, c.caret.offset);
    snapshot.anchor = {a.line, a.column, c.anchor.downstream};
    snapshot.caret = {k.line, k.column, c.caret.downstream};
  } else {
    const auto& last = snapshot.blocks.back();
    std::uint32_t length = 0;
    // Columns count UTF-16 units, not bytes: é adds 1 here though it takes two bytes in UTF-8.
    // Outside editing the snapshot selects the whole text, from the start to the end of the last
    // block.
    for (const auto& span : last.spans) length += core::yrs_map::utf16_length(span.text);
    snapshot.anchor = {0, 0, true};
    snapshot.caret = {static_cast<std::uint32_t>(snapshot.blocks.size() - 1), length, true};
  }
  return snapshot;
}

bool text_box_set_selection(TextBoxContent& c, core::LineColumn anchor, core::LineColumn caret, double now_ms) {
  // Only is_editing is tested, so a selection can also be set while js_editing is on.
  if (!c.is_editing) return false;
  c.anchor = TextPosition{line_column_to_offset(c.blocks, anchor.line, anchor.column), true};
  c.caret = TextPosition{line_column_to_offset(c.blocks, caret.line, caret.column), true};
  c.caret_needs_update = true;
  c.caret_blink_start_ms = now_ms;
  c.pending_style.reset();
  return true;
}

bool text_box_insert_text(TextBoxContent& c, std::string_view text, double now_ms) {
  if (!editing_on_canvas(c)) return false;
  const std::uint64_t size = blocks_to_plain_text(c.blocks).size();
  auto [lo, hi] = selection_range(c);
  lo = std::min(lo, size);
  hi = std::min(hi, size);
  // Empty text is still useful with a selection, which it deletes; with nothing selected there is
  // nothing to do.
  if (text.empty() && lo == hi) return false;
  replace_range(c, lo, hi, text);
  c.layout.reset();
  c.needs_layout = c.caret_needs_update = true;
  c.caret_blink_start_ms = now_ms;
  return true;
}

bool text_box_select_start(TextBoxContent& c, BoxPoint point) {
  if (!c.is_editing) return false;
  // The start point also marks the drag as running: text_box_select_extend refuses without it, and
  // text_box_select_end clears it.
  c.drag_start_point = point;
  c.pending_press_point = point;
  c.caret_needs_update = true;
  return true;
}

bool text_box_select_extend(TextBoxContent& c, BoxPoint point) {
  if (!c.is_editing || !c.drag_start_point) return false;
  c.drag_point = point;
  c.caret_needs_update = true;
  return true;
}

// Ends the drag but leaves anchor and caret alone, and returns true even if no drag was running.
bool text_box_select_end(TextBoxContent& c) {
  c.drag_start_point.reset();
  c.drag_point.reset();
  return true;
}

}  // namespace tarvel::plugin_text
