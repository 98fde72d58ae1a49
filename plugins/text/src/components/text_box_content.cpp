/*
 * Creates text box content, carries editing state over to another content, and works out caret
 * blinking and the ordered selection. Offsets count bytes of the flattened text. Both blink
 * functions count whole periods since caret_blink_start_ms, and the caret shows in even ones.
 */
#include "tarvel/plugins/text/components/text_box_content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {

TextBoxContent text_box_content_new(float box_width) {
  TextBoxContent content;
  content.box_width = box_width;
  return content;
}

// Blocks and layout are not copied, so the offsets may not fit the target; that is why the clamp
// comes last. A new editing field has to be added here to survive the copy.
void copy_editing_state(TextBoxContent& target, const TextBoxContent& source) {
  target.is_editing = source.is_editing;
  target.js_editing = source.js_editing;
  target.committed_by_editor = source.committed_by_editor;
  target.anchor = source.anchor;
  target.caret = source.caret;
  target.caret_blink_start_ms = source.caret_blink_start_ms;
  target.editing_began_on_press = source.editing_began_on_press;
  // A target in editing gets a caret update even if the source had none waiting.
  target.caret_needs_update = source.caret_needs_update || source.is_editing || source.js_editing;
  target.pending_press_point = source.pending_press_point;
  target.pending_line_move = source.pending_line_move;
  target.pending_line_move_extends = source.pending_line_move_extends;
  target.pending_caret_point = source.pending_caret_point;
  target.drag_start_point = source.drag_start_point;
  target.drag_point = source.drag_point;
  target.pending_style = source.pending_style;
  target.caret_style_changed = source.caret_style_changed;
  target.caret_style = source.caret_style;
  target.scroll_offset = source.scroll_offset;
  clamp_selection_to_text(target);
}

void clamp_selection_to_text(TextBoxContent& content) {
  const std::uint64_t size = flatten_blocks(content.blocks).text.size();
  for (TextPosition* p : {&content.anchor, &content.caret}) {
    if (p->offset > size) *p = TextPosition{size, false};
  }
}

bool caret_visible(const TextBoxContent& content, double now_ms) {
  // A start time in the future counts as no time elapsed, so the caret shows.
  const double elapsed = std::max(0.0, now_ms - content.caret_blink_start_ms);
  if (!std::isfinite(elapsed)) return true;  // a non-number phase counts as 0
  const auto phase = static_cast<std::uint64_t>(elapsed / kCaretBlinkMs);
  return phase % 2 == 0;
}

double next_caret_flip_ms(const TextBoxContent& content, double now_ms) {
  const double elapsed = std::max(0.0, now_ms - content.caret_blink_start_ms);
  if (!std::isfinite(elapsed)) return std::numeric_limits<double>::infinity();
  // For a period of 500, a start at 0 and now 1200, this gives 1200 + 3 * 500 - 1200 = 1500.
  return now_ms + (std::floor(elapsed / kCaretBlinkMs) + 1) * kCaretBlinkMs - elapsed;
}

std::pair<std::uint64_t, std::uint64_t> selection_range(const TextBoxContent& content) {
  return std::minmax(content.anchor.offset, content.caret.offset);
}

}  // namespace tarvel::plugin_text
