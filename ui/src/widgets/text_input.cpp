/*
 * Draws and edits a one-line text field whose value belongs to the program. An edit builds a new
 * string and publishes it through on_input_, while value_ stays as it is in this widget. Focus,
 * cursor, selection and blink time live in InputState in the tree, as byte offsets into value_.
 * The value may have changed between calls, so those offsets are clamped to its size before they
 * index it. A secure field shows dots, so its offsets are converted between dots and value by
 * counting graphemes.
 */
#include "tarvel/ui/widgets/text_input.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::ui {
namespace {

struct InputState : WidgetState {
  bool focused{false};
  // Byte offset into value_, not a character count.
  std::size_t cursor{0};
  std::optional<std::size_t> anchor{}; // selection from anchor to cursor
  // Start of the caret's blink phase; edits and key moves reset it, so the caret shows right after
  // them.
  Clock::time_point focused_at{};
  bool dragging{false};
  // Reused by on_event. draw sees this state as const and count_graphemes needs a mutable
  // segmenter, so draw makes its own.
  utils::text::Segmenter segmenter{};
};

constexpr const char* kDot = "\u2022";

// The boundaries include both ends of the text: "abc" gives 0, 1, 2, 3, hence three graphemes. The
// list must hold at least one entry, or the subtraction wraps around.
std::size_t count_graphemes(utils::text::Segmenter& s, const std::string& text) {
  return s.grapheme_boundaries(text).size() - 1;
}

} // namespace

std::unique_ptr<WidgetState> TextInput::make_state() const { return std::make_unique<InputState>(); }

// One dot stands for one grapheme, not one byte, so a letter with a combining accent shows as a
// single dot.
std::string TextInput::display() const {
  if (!secure_) return value_;
  utils::text::Segmenter s;
  std::string dots;
  for (std::size_t i = 0, n = count_graphemes(s, value_); i < n; ++i) dots += kDot;
  return dots;
}

// The height comes from the font size and padding alone, so it does not change with what is typed.
LayoutNode TextInput::layout(Tree&, Context&, const Limits& limits) const {
  const float h = size_ * line_height_ + padding_.vertical();
  return LayoutNode(limits.resolve(width_, Fixed(h), {padding_.horizontal(), h}));
}

void TextInput::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                     Cursor cursor) const {
  const auto& state = tree.as<InputState>();
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // Focus wins over hover: a focused field under the pointer keeps its focused look.
  const InputStatus status = state.focused ? InputStatus::Focused
                             : cursor && b.contains(*cursor) ? InputStatus::Hovered
                                                             : InputStatus::Active;
  const TextInputAppearance a = style_ ? style_(context.theme, status) : TextInputAppearance{};
  list.quad({b, a.background, a.border, {}});
  const Rect inner{b.x + padding_.left, b.y + padding_.top, b.width - padding_.horizontal(), size_ * line_height_};
  // Paired with the pop_clip at the end; a return added in between would leave the clip on the
  // list.
  list.push_clip(inner.expanded(1));
  const std::string shown = display();
  const bool empty = value_.empty();
  const auto paragraph = context.fonts.layout({empty ? placeholder_ : shown, size_, line_height_, {}, 0});
  // Keep the caret in view: shift the text left when it runs past the end.
  const std::size_t cursor_byte = std::min(state.cursor, value_.size());
  // The paragraph holds dots in a secure field, so the offset is converted: in "añb" a cursor at
  // byte 3 follows two graphemes, and at three bytes a dot that is byte 6.
  std::size_t shown_cursor = cursor_byte;
  if (secure_) {
    utils::text::Segmenter s;
    shown_cursor = count_graphemes(s, value_.substr(0, cursor_byte)) * std::string_view(kDot).size();
  }
  // With an empty value the paragraph is the placeholder, which the cursor does not index, so the
  // caret stays at the start.
  const float caret = empty ? 0.0f : paragraph->caret_x(0, shown_cursor);
  // Worked out anew from the caret on each draw, with no scroll position stored: a caret at 250 in
  // a width of 200 shifts by 50 plus the caret's width.
  const float shift = std::max(0.0f, caret - inner.width + defaults::kCaretWidth);
  if (state.focused && state.anchor && *state.anchor != state.cursor && !empty) {
    std::size_t a0 = std::min(*state.anchor, value_.size()), a1 = cursor_byte;
    if (secure_) {
      utils::text::Segmenter s;
      a0 = count_graphemes(s, value_.substr(0, a0)) * std::string_view(kDot).size();
      a1 = shown_cursor;
    }
    // The anchor may lie on either side of the cursor; ordering the two keeps the width from going
    // negative.
    const float x0 = paragraph->caret_x(0, std::min(a0, a1)), x1 = paragraph->caret_x(0, std::max(a0, a1));
    list.quad({{inner.x + x0 - shift, inner.y, x1 - x0, inner.height}, a.selection, {}, {}});
  }
  draw_paragraph(context, list, *paragraph, {inner.x - shift, inner.y}, empty ? a.placeholder : a.value);
  if (state.focused) {
    // The caret shows for the first half of each blink period after focus or an edit.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(context.now - state.focused_at).count();
    // If kCaretBlinkMs were 500, the caret would show from 0 to 499 ms, hide from 500 to 999, and
    // so on.
    if ((since / defaults::kCaretBlinkMs) % 2 == 0)
      list.quad({{std::round(inner.x + caret - shift), inner.y, defaults::kCaretWidth, inner.height}, a.value, {}, {}});
  }
  list.pop_clip();
}

// Mouse events are handled first, as a press can give or take focus. Everything after that needs
// focus, and runs in order: typed text, shortcuts, named keys, then text carried by the key press.
EventStatus TextInput::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                Point origin, Cursor cursor, Shell& shell) const {
  auto& state = tree.as<InputState>();
  const Rect b = node.bounds.translated({origin.x, origin.y});
  state.cursor = std::min(state.cursor, value_.size());
  auto& seg = state.segmenter;
  // Turns a pointer position into a byte offset in value_. The y is fixed at 0, so a drag may
  // stray above or below the line. In a secure field, dot byte 6 is grapheme 2, and the boundaries
  // 0, 1, 3, 4 of "añb" turn that into byte 3.
  auto hit = [&](Point p) {
    const std::string shown = display();
    const auto paragraph = context.fonts.layout({shown, size_, line_height_, {}, 0});
    const std::size_t at = paragraph->hit({p.x - b.x - padding_.left, 0}).second;
    if (!secure_) return at;
    const std::size_t graphemes = at / std::string_view(kDot).size();
    const auto bounds = seg.grapheme_boundaries(value_);
    return bounds[std::min(graphemes, bounds.size() - 1)];
  };
  // Each change to the text ends here. cursor_after is an offset into the new string, so it can
  // exceed value_.size() until the program hands the new value back.
  auto edit = [&](std::string next, std::size_t cursor_after) {
    state.cursor = cursor_after;
    state.anchor.reset();
    state.focused_at = context.now;
    if (on_input_) shell.publish(on_input_(std::move(next)));
    shell.request_redraw();
  };
  // Gives the range in order whichever way it was made: anchor 5 and cursor 2 give 2 to 5. A plain
  // click leaves anchor and cursor equal, which counts as no selection.
  auto selection = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (!state.anchor || *state.anchor == state.cursor) return std::nullopt;
    const std::size_t a = std::min(*state.anchor, value_.size());
    return std::pair{std::min(a, state.cursor), std::max(a, state.cursor)};
  };
  // Replaces the selection if there is one: "a" typed over bytes 1 to 4 of "hello" gives "hao"
  // with the cursor at 2.
  auto insert = [&](const std::string& text) {
    std::string next = value_;
    std::size_t at = state.cursor;
    if (auto sel = selection()) {
      next.erase(sel->first, sel->second - sel->first);
      at = sel->first;
    }
    next.insert(at, text);
    edit(std::move(next), at + text.size());
  };

  if (const auto* press = std::get_if<MousePressed>(&event)) {
    const bool inside = cursor && b.contains(*cursor);
    if (inside && press->button == MouseButton::Left) {
      if (!state.focused) state.focused_at = context.now;
      state.focused = true;
      state.cursor = hit(*cursor);
      // The anchor stays where the press landed while a drag moves the cursor, and so spans the
      // selection.
      state.anchor = state.cursor;
      state.dragging = true;
      shell.request_redraw();
      return EventStatus::Captured;
    }
    // Any press other than a left one inside drops focus, and stays Ignored so that other widgets
    // can use it.
    if (state.focused) {
      state.focused = false;
      shell.request_redraw();
    }
    return EventStatus::Ignored;
  }
  if (std::holds_alternative<MouseReleased>(event)) {
    state.dragging = false;
    return EventStatus::Ignored;
  }
  if (const auto* moved = std::get_if<MouseMoved>(&event); moved && state.dragging && state.focused) {
    state.cursor = hit(moved->position);
    shell.request_redraw();
    return EventStatus::Captured;
  }
  if (!state.focused) return EventStatus::Ignored;
  // Asks for a redraw at the next caret flip: with a 500 ms interval and 1200 ms gone by, that is
  // 1500 ms after focused_at.
  if (state.focused) shell.request_redraw_at(state.focused_at + std::chrono::milliseconds(
      ((std::chrono::duration_cast<std::chrono::milliseconds>(context.now - state.focused_at).count() /
        defaults::kCaretBlinkMs) + 1) * defaults::kCaretBlinkMs));

  if (const auto* typed = std::get_if<TextEntered>(&event)) {
    if (!typed->text.empty()) insert(typed->text);
    return EventStatus::Captured;
  }
  const auto* key = std::get_if<KeyPressed>(&event);
  if (!key) return std::holds_alternative<KeyReleased>(event) ? EventStatus::Captured : EventStatus::Ignored;
  const Modifiers& mods = key->modifiers;
  auto move_to = [&](std::size_t to) {
    // The anchor must take the old cursor before the move below, or a Shift selection would start
    // at its own end.
    if (mods.shift) { if (!state.anchor) state.anchor = state.cursor; }
    else state.anchor.reset();
    state.cursor = to;
    state.focused_at = context.now;
    shell.request_redraw();
  };
  if (mods.command()) {
    // Shortcuts by physical key, so they work on any layout.
    if (key->code == Code::KeyA) { state.anchor = 0; state.cursor = value_.size(); shell.request_redraw(); return EventStatus::Captured; }
    // A secure field does not copy or cut; the shortcut runs on to the last return and is captured
    // without effect.
    if ((key->code == Code::KeyC || key->code == Code::KeyX) && !secure_) {
      if (auto sel = selection(); sel && context.clipboard) {
        context.clipboard->write(value_.substr(sel->first, sel->second - sel->first));
        // Cutting sits inside the clipboard check, so without a clipboard no text is removed.
        if (key->code == Code::KeyX) {
          std::string next = value_;
          next.erase(sel->first, sel->second - sel->first);
          edit(std::move(next), sel->first);
        }
      }
      return EventStatus::Captured;
    }
    if (key->code == Code::KeyV) {
      if (context.clipboard)
        if (auto text = context.clipboard->read()) {
          std::string line = *text;
          // Line breaks are dropped, not turned into spaces: "a\nb" pastes as "ab".
          std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
          insert(line);
        }
      return EventStatus::Captured;
    }
  }
  switch (key->key.named) {
    case Named::Enter:
      if (on_submit_) shell.publish(*on_submit_);
      return EventStatus::Captured;
    case Named::Backspace:
      if (auto sel = selection()) {
        std::string next = value_;
        next.erase(sel->first, sel->second - sel->first);
        edit(std::move(next), sel->first);
      } else if (state.cursor > 0) {
        // Removes a whole grapheme, so a letter and its combining accent go with one press.
        const std::size_t from = seg.previous_grapheme_boundary(value_, state.cursor);
        std::string next = value_;
        next.erase(from, state.cursor - from);
        edit(std::move(next), from);
      }
      return EventStatus::Captured;
    case Named::Delete:
      if (auto sel = selection()) {
        std::string next = value_;
        next.erase(sel->first, sel->second - sel->first);
        edit(std::move(next), sel->first);
      } else if (state.cursor < value_.size()) {
        const std::size_t to = seg.next_grapheme_boundary(value_, state.cursor);
        std::string next = value_;
        next.erase(state.cursor, to - state.cursor);
        // The cursor stays put, as the text after the gap moves up to it.
        edit(std::move(next), state.cursor);
      }
      return EventStatus::Captured;
    case Named::ArrowLeft: move_to(seg.previous_grapheme_boundary(value_, state.cursor)); return EventStatus::Captured;
    case Named::ArrowRight: move_to(seg.next_grapheme_boundary(value_, state.cursor)); return EventStatus::Captured;
    case Named::Home: move_to(0); return EventStatus::Captured;
    case Named::End: move_to(value_.size()); return EventStatus::Captured;
    case Named::Escape:
      // The field lets go of the keyboard; the program still sees the Escape (it closes the
      // dialog the field is in).
      state.focused = false;
      shell.request_redraw();
      return EventStatus::Ignored;
    case Named::Tab: return EventStatus::Ignored; // the program moves focus
    default: break;
  }
  // The window attaches typed text to its key press and takes it off the queue, so it is inserted
  // here and not again as TextEntered.
  if (!key->text.empty() && !mods.command()) {
    insert(key->text);
    return EventStatus::Captured;
  }
  return EventStatus::Captured;
}

Interaction TextInput::interaction(const Tree&, const LayoutNode& node, Point origin, Cursor cursor) const {
  return cursor && node.bounds.translated({origin.x, origin.y}).contains(*cursor) ? Interaction::Text
                                                                                   : Interaction::None;
}

void TextInput::operate(Tree& tree, const LayoutNode&, Point, Operation& operation) const {
  auto& state = tree.as<InputState>();
  const bool was = state.focused;
  // The operation may change focused through this reference, hence the copy taken before. Only a
  // field that gains focus gets its cursor put at the end; one already focused keeps cursor and
  // selection.
  operation.focusable(id_, state.focused);
  if (state.focused && !was) {
    state.focused_at = operation.now;
    state.cursor = value_.size();
    state.anchor.reset();
  }
}

} // namespace tarvel::ui
