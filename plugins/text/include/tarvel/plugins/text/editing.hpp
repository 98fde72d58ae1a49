#pragma once
// Editing a text box on the canvas: entering and leaving editing, keys,
// typing into a selected box, pasting and cutting, drag selection, and the
// exchange of selections with the host's native editor. The operations never
// lay text out: what needs laid-out lines is left in the content as a request
// for the next layout. Each answers whether it took the input (or changed the
// content); `now_ms` times the caret blink.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/text_edit_snapshot.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/positions.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_text {

struct KeyInput {
  std::string_view text;  // the characters the key types, if any
  std::string_view name;  // "ArrowLeft", "KeyA", "Enter", ...
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool logo = false;
};

void text_box_start_editing(TextBoxContent& c, std::optional<BoxPoint> point, double now_ms);
bool text_box_place_caret(TextBoxContent& c, std::optional<BoxPoint> point, double now_ms);
// False while the host's HTML editor owns the box; the caller then keeps the selection children.
bool text_box_stop_editing(TextBoxContent& c);
bool text_box_edit_key(TextBoxContent& c, const KeyInput& key, double now_ms, utils::text::Segmenter& segmenter);
bool text_box_caret_at_edge(const TextBoxContent& c, std::string_view key_name);
// Typing on a selected box that is not edited: with text, the text replaces
// the box's whole text in this one change, so one undo step takes it back.
bool text_box_begin_typing(TextBoxContent& c, std::optional<std::string_view> text);
std::optional<std::string> text_box_selected_text(const TextBoxContent& c);
std::optional<core::TextEditSnapshot> text_box_edit_state(const TextBoxContent& c);
bool text_box_set_selection(TextBoxContent& c, core::LineColumn anchor, core::LineColumn caret, double now_ms);
// Pastes `text` over the selection; an empty text cuts it.
bool text_box_insert_text(TextBoxContent& c, std::string_view text, double now_ms);
bool text_box_select_start(TextBoxContent& c, BoxPoint point);
bool text_box_select_extend(TextBoxContent& c, BoxPoint point);
bool text_box_select_end(TextBoxContent& c);

}  // namespace tarvel::plugin_text
