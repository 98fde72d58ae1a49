/*
 * A multi-line text editor in two parts: EditorContent holds the text, cursor and selection and
 * applies actions to them, while TextEditor draws that content and turns input into actions. The
 * widget does not edit the content itself; it publishes each action as a message, and the text
 * changes when perform is called with it. Layout then notices that the cursor has moved and
 * scrolls to it. Positions are byte offsets into the text, and the font system maps them to places
 * on screen.
 */
#include "tarvel/ui/widgets/text_editor.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::ui {
namespace {

// What the widget remembers between frames; text and cursor are in EditorContent instead.
struct EditorState : WidgetState {
  bool focused{false};
  bool dragging{false};
  float scroll{0};
  // Start of the caret's blink cycle. It is set when focus is gained and again by each action
  // sent, so the caret stays visible during typing.
  Clock::time_point focused_at{};
  std::size_t shown_cursor{0};  // the cursor the scroll last followed
};

utils::text::Segmenter& segmenter() {
  // The editor runs on the main thread only; one segmenter serves every editor.
  static utils::text::Segmenter s;
  return s;
}

} // namespace

// The selected byte range in ascending order, whichever way it was made. An anchor equal to the
// cursor counts as no selection.
std::optional<std::pair<std::size_t, std::size_t>> EditorContent::selection() const {
  if (!anchor_ || *anchor_ == cursor_) return std::nullopt;
  return std::pair{std::min(*anchor_, cursor_), std::max(*anchor_, cursor_)};
}

std::string EditorContent::selected_text() const {
  const auto s = selection();
  return s ? text_.substr(s->first, s->second - s->first) : std::string{};
}

// Searches from the byte before the position, so a cursor standing on a newline still belongs to
// the line it ends. In "ab\ncd" offset 2 gives 0 and offset 3 gives 3. Offset 0 is handled apart
// because 0 - 1 would wrap around.
std::size_t EditorContent::line_start(std::size_t at) const {
  const std::size_t nl = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t EditorContent::line_end(std::size_t at) const {
  const std::size_t nl = text_.find('\n', at);
  return nl == std::string::npos ? text_.size() : nl;
}

// Computes where a motion leads without moving the cursor, so that moving, selecting and deleting
// can share it. Lines here end at newlines; wrapped screen lines are not considered.
std::size_t EditorContent::moved(Motion motion) const {
  auto& seg = segmenter();
  switch (motion) {
    case Motion::Left: return seg.previous_grapheme_boundary(text_, cursor_);
    case Motion::Right: return seg.next_grapheme_boundary(text_, cursor_);
    case Motion::Home: return line_start(cursor_);
    case Motion::End: return line_end(cursor_);
    case Motion::DocumentStart: return 0;
    case Motion::DocumentEnd: return text_.size();
    case Motion::Up:
    case Motion::Down: {
      // Keeps the byte column, snapped to a grapheme boundary of the target line.
      const std::size_t start = line_start(cursor_), column = cursor_ - start;
      std::size_t target;
      if (motion == Motion::Up) {
        // Up on the first line goes to the start of the text, and Down on the last line goes to
        // its end.
        if (start == 0) return 0;
        target = line_start(start - 1);
      } else {
        const std::size_t end = line_end(cursor_);
        if (end == text_.size()) return text_.size();
        target = end + 1;
      }
      // A shorter target line stops the cursor at its end, before the newline.
      const std::size_t at = std::min(target + column, line_end(target));
      const auto bounds = seg.grapheme_boundaries(text_);
      // Takes the last boundary at or before the wanted offset. If the target line starts at 3
      // with a two-byte character and the column is 1, the offset 4 falls inside it and the cursor
      // goes back to 3.
      auto it = std::upper_bound(bounds.begin(), bounds.end(), at);
      return it == bounds.begin() ? 0 : *(it - 1);
    }
  }
  return cursor_;
}

// Leaves the cursor where the removed text began, which is where an insertion has to go. The
// anchor is dropped even when nothing was selected.
void EditorContent::erase_selection() {
  if (auto s = selection()) {
    text_.erase(s->first, s->second - s->first);
    cursor_ = s->first;
  }
  anchor_.reset();
}

// Applies one action to text, cursor and anchor. Move and Click drop the anchor; Select and Drag
// set it at the old cursor if there is none and then move only the cursor, which makes the range
// grow or shrink from a fixed end.
void EditorContent::perform(const EditorAction& action) {
  // The string calls below throw or misbehave for offsets past the end, so the cursor is brought
  // into range first.
  cursor_ = std::min(cursor_, text_.size());
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, EditorAction::Move>) { anchor_.reset(); cursor_ = moved(a.motion); }
        else if constexpr (std::is_same_v<A, EditorAction::Select>) { if (!anchor_) anchor_ = cursor_; cursor_ = moved(a.motion); }
        else if constexpr (std::is_same_v<A, EditorAction::SelectAll>) { anchor_ = 0; cursor_ = text_.size(); }
        else if constexpr (std::is_same_v<A, EditorAction::Click>) { anchor_.reset(); cursor_ = std::min(a.offset, text_.size()); }
        else if constexpr (std::is_same_v<A, EditorAction::Drag>) { if (!anchor_) anchor_ = cursor_; cursor_ = std::min(a.offset, text_.size()); }
        else if constexpr (std::is_same_v<A, EditorAction::Insert>) { erase_selection(); text_.insert(cursor_, a.text); cursor_ += a.text.size(); }
        else if constexpr (std::is_same_v<A, EditorAction::Enter>) { erase_selection(); text_.insert(text_.begin() + std::ptrdiff_t(cursor_), '\n'); ++cursor_; }
        else if constexpr (std::is_same_v<A, EditorAction::Backspace>) {
          // A selection is removed as a whole; otherwise one grapheme goes, which may be several
          // bytes. At the start of the text nothing happens.
          if (selection()) erase_selection();
          else if (cursor_ > 0) { const std::size_t from = moved(Motion::Left); text_.erase(from, cursor_ - from); cursor_ = from; }
        } else if constexpr (std::is_same_v<A, EditorAction::Delete>) {
          // The cursor stays put, as the removed grapheme lies after it.
          if (selection()) erase_selection();
          else if (cursor_ < text_.size()) { const std::size_t to = moved(Motion::Right); text_.erase(cursor_, to - cursor_); }
        }
      },
      action.kind);
}

std::unique_ptr<WidgetState> TextEditor::make_state() const { return std::make_unique<EditorState>(); }

// Sizes the editor to its wrapped text within the limits, then adjusts the scroll if the cursor
// has changed since the last layout.
LayoutNode TextEditor::layout(Tree& tree, Context& context, const Limits& limits) const {
  const float inner_width = std::max(0.0f, limits.max.width - padding_.horizontal());
  const auto p = context.fonts.layout({content_->text(), size_, defaults::kLineHeight, {}, std::isfinite(inner_width) ? inner_width : 0});
  const Size size = limits.resolve(Fill, height_, {p->bounds.width + padding_.horizontal(), p->bounds.height + padding_.vertical()});
  // A moved cursor brings its line into view; the wheel scrolls freely until
  // the cursor moves again.
  auto& state = tree.as<EditorState>();
  if (content_->cursor() != state.shown_cursor) {
    state.shown_cursor = content_->cursor();
    const float inner_height = std::max(0.0f, size.height - padding_.vertical());
    // Wrapped again at the width the editor really got, which can differ from the limit used for
    // measuring and would put the cursor on another line.
    const auto shown = context.fonts.layout(
        {content_->text(), size_, defaults::kLineHeight, {}, std::max(0.0f, size.width - padding_.horizontal())});
    const std::size_t line = content_->text().empty() ? 0 : shown->line_of(content_->cursor());
    const float top = shown->line_height_px * static_cast<float>(line);
    const float bottom = top + shown->line_height_px;
    if (top < state.scroll) state.scroll = top;
    else if (bottom > state.scroll + inner_height) state.scroll = bottom - inner_height;
    state.scroll = std::clamp(state.scroll, 0.0f, std::max(0.0f, shown->bounds.height - inner_height));
  }
  return LayoutNode(size);
}

// Paints from back to front: background, selection, text, caret. All but the background are
// clipped to the padded area and shifted up by the scroll.
void TextEditor::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                      Cursor cursor) const {
  const auto& state = tree.as<EditorState>();
  const Rect b = node.bounds.translated({origin.x, origin.y});
  const InputStatus status = state.focused ? InputStatus::Focused
                             : cursor && b.contains(*cursor) ? InputStatus::Hovered
                                                             : InputStatus::Active;
  const TextEditorAppearance a = style_ ? style_(context.theme, status) : TextEditorAppearance{};
  list.quad({b, a.background, a.border, {}});
  const Rect inner{b.x + padding_.left, b.y + padding_.top, b.width - padding_.horizontal(), b.height - padding_.vertical()};
  list.push_clip(inner);
  const bool empty = content_->text().empty();
  const auto p = context.fonts.layout({empty ? placeholder_ : content_->text(), size_, defaults::kLineHeight, {}, inner.width});
  const Point at{inner.x, inner.y - state.scroll};
  if (auto sel = content_->selection(); sel && !empty) {
    for (std::size_t l = 0; l < p->lines.size(); ++l) {
      const TextLine& line = p->lines[l];
      // Cuts the selection down to the part on this line; lines it does not touch come out empty
      // and are skipped.
      const std::size_t s0 = std::max(sel->first, line.start), s1 = std::min(sel->second, line.end);
      if (s0 >= s1) continue;
      const float x0 = p->caret_x(l, s0), x1 = p->caret_x(l, s1);
      list.quad({{at.x + x0, at.y + p->line_height_px * l, std::max(2.0f, x1 - x0), p->line_height_px}, a.selection, {}, {}});
    }
  }
  draw_paragraph(context, list, *p, at, empty ? a.placeholder : a.value);
  if (state.focused) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(context.now - state.focused_at).count();
    // The caret shows in even blink periods and hides in odd ones, so it is visible right after
    // the cycle starts.
    if ((since / defaults::kCaretBlinkMs) % 2 == 0) {
      const std::size_t line = empty ? 0 : p->line_of(content_->cursor());
      const float x = empty ? 0 : p->caret_x(line, content_->cursor());
      list.quad({{std::round(at.x + x), at.y + p->line_height_px * line, defaults::kCaretWidth, p->line_height_px}, a.value, {}, {}});
    }
  }
  list.pop_clip();
}

// Maps a key to its built-in action, or to nothing. Shift turns each motion into a selecting one.
std::optional<KeyBinding> TextEditor::default_binding(const KeyPressed& key) const {
  using A = EditorAction;
  const bool shift = key.modifiers.shift;
  auto motion = [&](Motion m) -> KeyBinding { return {shift ? A{A::Select{m}} : A{A::Move{m}}}; };
  if (key.modifiers.command()) {
    if (key.code == Code::KeyA) return KeyBinding{A{A::SelectAll{}}};
    if (key.code == Code::Home) return motion(Motion::DocumentStart);
    if (key.code == Code::End) return motion(Motion::DocumentEnd);
    // Other command combinations get no binding, so a shortcut does not type its letter and the
    // event stays free for other handlers.
    return std::nullopt;
  }
  // Named keys are checked before the text, so Enter or Backspace act as commands even if the key
  // event carries text.
  switch (key.key.named) {
    case Named::ArrowLeft: return motion(Motion::Left);
    case Named::ArrowRight: return motion(Motion::Right);
    case Named::ArrowUp: return motion(Motion::Up);
    case Named::ArrowDown: return motion(Motion::Down);
    case Named::Home: return motion(Motion::Home);
    case Named::End: return motion(Motion::End);
    case Named::Enter: return KeyBinding{A{A::Enter{}}};
    case Named::Backspace: return KeyBinding{A{A::Backspace{}}};
    case Named::Delete: return KeyBinding{A{A::Delete{}}};
    default: break;
  }
  if (!key.text.empty()) return KeyBinding{A{A::Insert{key.text}}};
  return std::nullopt;
}

// Handles the pointer and wheel first, which work without focus, and then text and keys, which
// need it.
EventStatus TextEditor::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                 Point origin, Cursor cursor, Shell& shell) const {
  auto& state = tree.as<EditorState>();
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // Converts a point in the window to a byte offset. The text is wrapped at the drawn width and
  // the scroll is added back, so the hit matches what is on screen.
  auto offset_at = [&](Point p) {
    const auto par = context.fonts.layout({content_->text(), size_, defaults::kLineHeight, {}, b.width - padding_.horizontal()});
    return par->hit({p.x - b.x - padding_.left, p.y - b.y - padding_.top + state.scroll}).second;
  };
  // Publishes the action through on_action_ if one is set. The blink restarts and a redraw is
  // requested either way.
  auto send = [&](EditorAction a) {
    if (on_action_) shell.publish(on_action_(std::move(a)));
    state.focused_at = context.now;
    shell.request_redraw();
  };
  if (const auto* press = std::get_if<MousePressed>(&event)) {
    const bool inside = cursor && b.contains(*cursor);
    // A left press inside takes the focus; a press elsewhere or with another button gives it up
    // and is reported as ignored.
    state.focused = inside && press->button == MouseButton::Left;
    if (!state.focused) return EventStatus::Ignored;
    state.dragging = true;
    send({EditorAction::Click{offset_at(*cursor)}});
    return EventStatus::Captured;
  }
  // Uses the event's position rather than the cursor, so a drag goes on selecting after the
  // pointer leaves the editor.
  if (const auto* moved = std::get_if<MouseMoved>(&event); moved && state.dragging) {
    send({EditorAction::Drag{offset_at(moved->position)}});
    return EventStatus::Captured;
  }
  // Does not return here: the release ends the drag and is then reported as ignored.
  if (std::holds_alternative<MouseReleased>(event)) state.dragging = false;
  if (const auto* wheel = std::get_if<WheelScrolled>(&event); wheel && cursor && b.contains(*cursor)) {
    const float dy = wheel->unit == WheelScrolled::Unit::Lines ? wheel->y * defaults::kWheelLinePixels : wheel->y;
    const auto par = context.fonts.layout({content_->text(), size_, defaults::kLineHeight, {}, b.width - padding_.horizontal()});
    // A positive wheel value scrolls towards the top: from 50, a delta of 20 gives 30. The result
    // stays between 0 and the height that does not fit, which is 0 for short text.
    state.scroll = std::clamp(state.scroll - dy, 0.0f, std::max(0.0f, par->bounds.height - (b.height - padding_.vertical())));
    shell.request_redraw();
    return EventStatus::Captured;
  }
  if (!state.focused) return EventStatus::Ignored;
  if (const auto* typed = std::get_if<TextEntered>(&event)) {
    send({EditorAction::Insert{typed->text}});
    return EventStatus::Captured;
  }
  const auto* key = std::get_if<KeyPressed>(&event);
  if (!key) return EventStatus::Ignored;
  // The custom binding is asked first, and the built-in one only when it returns nothing.
  std::optional<KeyBinding> binding = key_binding_ ? key_binding_(*key) : std::nullopt;
  if (!binding) binding = default_binding(*key);
  if (!binding) return EventStatus::Ignored;
  if (const auto* action = std::get_if<EditorAction>(&binding->what)) {
    send(*action);
    return EventStatus::Captured;
  }
  // A binding can carry an application message instead of an edit. It is published as it is and
  // does not restart the blink.
  if (const auto* message = std::get_if<std::any>(&binding->what)) {
    shell.publish(*message);
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

Interaction TextEditor::interaction(const Tree&, const LayoutNode& node, Point origin, Cursor cursor) const {
  return cursor && node.bounds.translated({origin.x, origin.y}).contains(*cursor) ? Interaction::Text
                                                                                   : Interaction::None;
}

// Lets an operation read or change the focus through the reference. Only newly gained focus
// restarts the blink, so an operation that leaves it unchanged does not disturb the caret.
void TextEditor::operate(Tree& tree, const LayoutNode&, Point, Operation& operation) const {
  auto& state = tree.as<EditorState>();
  const bool was = state.focused;
  operation.focusable(id_, state.focused);
  if (state.focused && !was) state.focused_at = operation.now;
}

} // namespace tarvel::ui
