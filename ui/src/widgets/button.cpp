/*
 * Button and MouseArea each wrap one child and turn mouse events over it into messages for the
 * shell. An event goes to the content first, and the wrapper acts on it only when the content did
 * not capture it. What must outlast one event, a held press or the last hover, sits in the tree
 * node's state, because the methods are const. Button also paints a background picked from its
 * status, while MouseArea passes layout and drawing straight through. Bounds are relative to the
 * parent, so drawing and hit tests first shift them by origin.
 */
#include "tarvel/ui/widgets/button.hpp"

#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {
namespace {

struct ButtonState : WidgetState {
  // Set by a left press inside the bounds and cleared by the left release or by CursorLeft.
  bool pressed{false};
};

struct AreaState : WidgetState {
  // Holds the result of the last hover test, so enter and exit are published only when it flips.
  bool hovered{false};
  bool pressed{false};
};

Rect absolute(const LayoutNode& node, Point origin) { return node.bounds.translated({origin.x, origin.y}); }

} // namespace

ButtonAppearance default_button_style(const Theme& theme, ButtonStatus status) {
  ButtonAppearance a;
  a.text_color = theme.text;
  a.background = Color::hex(status == ButtonStatus::Hovered || status == ButtonStatus::Pressed ? 0xDDDDDD : 0xEEEEEE);
  a.border.radius = Radius(4);
  return a;
}

std::unique_ptr<WidgetState> Button::make_state() const { return std::make_unique<ButtonState>(); }

LayoutNode Button::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_).height(height_).shrink(padding_);
  LayoutNode child = content_[0].widget().layout(tree.children[0], context, limits.loose());
  // Resolved against outer, not the shrunken limits, so the padding must be added back: a 50 wide
  // child with 10 on each side asks for 70.
  const Size size = outer.resolve(width_, height_, {child.size().width + padding_.horizontal(),
                                                    child.size().height + padding_.vertical()});
  child.move_to({padding_.left, padding_.top});
  return LayoutNode(size, {std::move(child)});
}

ButtonStatus Button::status(const Tree& tree, const Rect& bounds, Cursor cursor) const {
  if (!on_press_) return ButtonStatus::Disabled;
  const bool over = cursor && bounds.contains(*cursor);
  // The held press shows only while the cursor is over the button. Dragging off gives Active, and
  // coming back gives Pressed again, since the flag stays set.
  if (over && tree.as<ButtonState>().pressed) return ButtonStatus::Pressed;
  if (over) return ButtonStatus::Hovered;
  return ButtonStatus::Active;
}

void Button::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                  Cursor cursor) const {
  const Rect bounds = absolute(node, origin);
  const ButtonStatus s = status(tree, bounds, cursor);
  const ButtonAppearance a = style_ ? style_(context.theme, s) : default_button_style(context.theme, s);
  if (a.background || a.border.width > 0 || a.shadow.color.a > 0) {
    Rect r = bounds;
    if (a.snap) r = {std::round(r.x), std::round(r.y), std::round(r.width), std::round(r.height)};
    list.quad({r, a.background.value_or(Color::transparent()), a.border, a.shadow});
  }
  // The context is shared with widgets drawn later, so the colour set for the content is put back
  // at the end.
  const Color inherited = context.text_color;
  context.text_color = a.text_color;
  if (clip_) list.push_clip(bounds);
  children::draw(children(), tree, context, list, node, origin, cursor);
  if (clip_) list.pop_clip();
  context.text_color = inherited;
}

EventStatus Button::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  // An inner button (or any capturing content) takes the press first.
  if (children::on_event(children(), tree, context, event, node, origin, cursor, shell, true) ==
      EventStatus::Captured)
    return EventStatus::Captured;
  // A button without a message stays inert, though its content has already had its chance at the
  // event.
  if (!on_press_) return EventStatus::Ignored;
  auto& state = tree.as<ButtonState>();
  const Rect bounds = absolute(node, origin);
  if (const auto* press = std::get_if<MousePressed>(&event)) {
    if (press->button == MouseButton::Left && cursor && bounds.contains(*cursor)) {
      state.pressed = true;
      shell.request_redraw();
      return EventStatus::Captured;
    }
  } else if (const auto* release = std::get_if<MouseReleased>(&event)) {
    if (release->button == MouseButton::Left && state.pressed) {
      state.pressed = false;
      shell.request_redraw();
      // Releasing outside cancels the click: the press is cleared and the event captured, but no
      // message goes out.
      if (cursor && bounds.contains(*cursor)) shell.publish(*on_press_);
      return EventStatus::Captured;
    }
  } else if (std::holds_alternative<CursorLeft>(event)) {
    // Dropping the press here means a later release publishes nothing.
    state.pressed = false;
  }
  return EventStatus::Ignored;
}

Interaction Button::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  const Interaction inner = children::interaction(children(), tree, node, origin, cursor, true);
  if (inner != Interaction::None) return inner;
  if (on_press_ && cursor && absolute(node, origin).contains(*cursor)) return Interaction::Pointer;
  return Interaction::None;
}

std::unique_ptr<WidgetState> MouseArea::make_state() const { return std::make_unique<AreaState>(); }

LayoutNode MouseArea::layout(Tree& tree, Context& context, const Limits& limits) const {
  LayoutNode child = content_[0].widget().layout(tree.children[0], context, limits);
  const Size size = child.size();
  return LayoutNode(size, {std::move(child)});
}

void MouseArea::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                     Cursor cursor) const {
  children::draw(children(), tree, context, list, node, origin, cursor);
}

EventStatus MouseArea::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                Point origin, Cursor cursor, Shell& shell) const {
  if (children::on_event(children(), tree, context, event, node, origin, cursor, shell, true) ==
      EventStatus::Captured)
    return EventStatus::Captured;
  auto& state = tree.as<AreaState>();
  const Rect bounds = absolute(node, origin);
  const bool over = cursor && bounds.contains(*cursor);
  if (std::holds_alternative<MouseMoved>(event) || std::holds_alternative<CursorLeft>(event)) {
    if (over != state.hovered) {
      state.hovered = over;
      if (over && on_enter_) shell.publish(*on_enter_);
      if (!over && on_exit_) shell.publish(*on_exit_);
    }
    // The position is relative to the area: a cursor at (110, 60) over bounds starting at (100,
    // 50) reports (10, 10).
    if (over && on_move_) shell.publish(on_move_(Point{cursor->x - bounds.x, cursor->y - bounds.y}));
    // Moves stay uncaptured so that other widgets can follow the cursor too.
    return EventStatus::Ignored;
  }
  if (const auto* press = std::get_if<MousePressed>(&event); press && over) {
    if (press->button == MouseButton::Left && on_press_) {
      state.pressed = true;
      shell.publish(*on_press_);
      return EventStatus::Captured;
    }
    if (press->button == MouseButton::Right && on_right_press_) {
      shell.publish(*on_right_press_);
      return EventStatus::Captured;
    }
    // Reached on a left press only when on_press_ is unset. The press is still captured and
    // remembered, so its release counts even if it comes outside the area.
    if (press->button == MouseButton::Left && on_release_) {
      state.pressed = true;
      return EventStatus::Captured;
    }
  }
  // Unlike Button, this fires for a press that began here wherever it ends, and also for a release
  // over the area whose press began elsewhere.
  if (const auto* release = std::get_if<MouseReleased>(&event);
      release && release->button == MouseButton::Left && on_release_ && (state.pressed || over)) {
    state.pressed = false;
    shell.publish(*on_release_);
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

Interaction MouseArea::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  const Interaction inner = children::interaction(children(), tree, node, origin, cursor, true);
  if (inner != Interaction::None) return inner;
  if (interaction_ != Interaction::None && cursor && absolute(node, origin).contains(*cursor)) return interaction_;
  return Interaction::None;
}

} // namespace tarvel::ui
