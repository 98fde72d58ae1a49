/*
 * Scrollable shows one child through a viewport and shifts it up by an offset; Slider maps a
 * horizontal position to a number; Rule paints a single quad. Offset and drag state live in the
 * tree node and survive between events, while Slider's value_ is only read here: a drag publishes
 * a new value and does not store it. Scrollable passes the same lifted origin to its content for
 * drawing, events, cursor shape, operations and overlays, and these must agree or clicks would
 * miss what is shown.
 */
#include "tarvel/ui/widgets/controls.hpp"

#include <algorithm>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {
namespace {

struct ScrollState : WidgetState {
  float offset{0};
  bool dragging{false};
  // The pointer y and the offset at the start of a drag; moves are measured from these, so
  // clamping at an end leaves no drift.
  float drag_from{0}, offset_from{0};
};

struct SliderState : WidgetState {
  bool dragging{false};
};

Rect absolute(const LayoutNode& node, Point origin) { return node.bounds.translated({origin.x, origin.y}); }

} // namespace

std::unique_ptr<WidgetState> Scrollable::make_state() const { return std::make_unique<ScrollState>(); }

LayoutNode Scrollable::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_).height(height_);
  // Width is bound to the viewport but height is unlimited, so the child can report its full
  // height.
  LayoutNode child = content_[0].widget().layout(tree.children[0], context,
                                                  Limits{{limits.min.width, 0}, {limits.max.width, kInfinity}});
  const Size size = outer.resolve(width_, height_, child.size());
  auto& state = tree.as<ScrollState>();
  // Content may have shrunk or the viewport grown since the last scroll: offset 300 with content
  // 500 in a viewport of 400 falls back to 100.
  state.offset = std::clamp(state.offset, 0.0f, std::max(0.0f, child.size().height - size.height));
  return LayoutNode(size, {std::move(child)});
}

void Scrollable::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                      Cursor cursor) const {
  const auto& state = tree.as<ScrollState>();
  const Rect b = absolute(node, origin);
  const Cursor inner_cursor = cursor && b.contains(*cursor) ? cursor : Cursor{};
  list.push_clip(b);
  children::draw(children(), tree, context, list, node, {origin.x, origin.y - state.offset}, inner_cursor);
  const float content = node.children[0].size().height;
  // The half unit of slack hides the bar for tiny overflows and keeps the divisor below above
  // zero.
  if (content > b.height + 0.5f) {
    // The thumb shows the visible share: 200 of 800 gives a thumb of 50. Long content would make
    // it too small, so it stops at 20.
    const float thumb = std::max(20.0f, b.height * b.height / content);
    const float y = b.y + (b.height - thumb) * (state.offset / (content - b.height));
    const float x = b.right() - (defaults::kScrollbarWidth + defaults::kScrollerWidth) / 2;
    list.quad({{x, y, defaults::kScrollerWidth, thumb}, Color::black().with_alpha(0.3f),
               Border{{}, 0, Radius(defaults::kScrollerWidth / 2)}, {}});
  }
  list.pop_clip();
}

EventStatus Scrollable::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                 Point origin, Cursor cursor, Shell& shell) const {
  auto& state = tree.as<ScrollState>();
  const Rect b = absolute(node, origin);
  const bool over = cursor && b.contains(*cursor);
  const float max_offset = std::max(0.0f, node.children[0].size().height - b.height);
  const Cursor inner_cursor = over ? cursor : Cursor{};
  // Events inside the content use content coordinates shifted by the offset.
  // The content is drawn moved up by the offset, so window positions hit it
  // directly; outside the viewport it sees no pointer.
  if (children::on_event(children(), tree, context, event, node, {origin.x, origin.y - state.offset},
                         inner_cursor, shell, true) == EventStatus::Captured)
    return EventStatus::Captured;
  auto scroll_to = [&](float to) {
    const float clamped = std::clamp(to, 0.0f, max_offset);
    // At either end nothing changes, so no message is published.
    if (clamped == state.offset) return;
    state.offset = clamped;
    if (on_scroll_) shell.publish(on_scroll_(clamped));
    shell.request_redraw();
  };
  if (const auto* wheel = std::get_if<WheelScrolled>(&event); wheel && over && max_offset > 0) {
    const float dy = wheel->unit == WheelScrolled::Unit::Lines ? wheel->y * defaults::kWheelLinePixels : wheel->y;
    // A positive wheel y scrolls towards the start. The event is captured even at an end, but
    // ignored when the content fits, leaving it to an outer widget.
    scroll_to(state.offset - dy);
    return EventStatus::Captured;
  }
  // A press anywhere on the strip starts a drag with the offset unchanged; it does not jump to the
  // pointer.
  const Rect bar{b.right() - defaults::kScrollbarWidth, b.y, defaults::kScrollbarWidth, b.height};
  if (const auto* press = std::get_if<MousePressed>(&event);
      press && cursor && bar.contains(*cursor) && max_offset > 0) {
    state.dragging = true;
    state.drag_from = cursor->y;
    state.offset_from = state.offset;
    return EventStatus::Captured;
  }
  if (const auto* moved = std::get_if<MouseMoved>(&event); moved && state.dragging) {
    const float content = node.children[0].size().height;
    // The pointer moves in viewport units and the offset in content units: with 200 of 800
    // visible, 10 down the bar scrolls 40.
    scroll_to(state.offset_from + (moved->position.y - state.drag_from) * content / b.height);
    return EventStatus::Captured;
  }
  if (std::holds_alternative<MouseReleased>(event) && state.dragging) {
    state.dragging = false;
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

Interaction Scrollable::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  const auto& state = tree.as<ScrollState>();
  const Rect b = absolute(node, origin);
  if (!cursor || !b.contains(*cursor)) return Interaction::None;
  return children::interaction(children(), tree, node, {origin.x, origin.y - state.offset},
                               cursor, true);
}

void Scrollable::operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const {
  auto& state = tree.as<ScrollState>();
  operation.scrollable(id_, state.offset);
  children::operate(children(), tree, node, {origin.x, origin.y - state.offset}, operation);
}

void Scrollable::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                          std::vector<Overlay>& out) const {
  auto& state = tree.as<ScrollState>();
  const Rect b = absolute(node, origin);
  const Cursor inner = cursor && b.contains(*cursor) ? cursor : Cursor{};
  children::overlays(children(), tree, context, node, {origin.x, origin.y - state.offset}, inner, out);
}

std::unique_ptr<WidgetState> Slider::make_state() const { return std::make_unique<SliderState>(); }

double Slider::value_at(const Rect& b, float x) const {
  // The handle's centre travels the width less one handle. With a handle of 20 and a width of 220,
  // 110 from the left gives (110 - 10) / 200, or 0.5. The floor of 1 prevents a division by zero.
  const float usable = std::max(1.0f, b.width - defaults::kSliderHandleSize);
  const double t = std::clamp((x - b.x - defaults::kSliderHandleSize / 2) / usable, 0.0f, 1.0f);
  double v = min_ + t * (max_ - min_);
  // Steps count from min_, not from zero: with min 1 and step 2, 4.2 becomes 5.
  if (step_ > 0) v = min_ + std::round((v - min_) / step_) * step_;
  // Rounding can overshoot: on 0 to 10 with step 4, 10 rounds to 12 and is brought back. The
  // bounds are sorted because clamp needs them in order.
  return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

void Slider::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                  Cursor cursor) const {
  const Rect b = absolute(node, origin);
  const auto& state = tree.as<SliderState>();
  const ButtonStatus status = state.dragging ? ButtonStatus::Pressed
                              : cursor && b.contains(*cursor) ? ButtonStatus::Hovered
                                                              : ButtonStatus::Active;
  const SliderAppearance a = style_ ? style_(context.theme, status) : SliderAppearance{};
  const float t = max_ > min_ ? static_cast<float>((value_ - min_) / (max_ - min_)) : 0.0f;
  const float hs = defaults::kSliderHandleSize;
  const float cx = b.x + hs / 2 + std::clamp(t, 0.0f, 1.0f) * (b.width - hs);
  const float rail_y = b.center().y - defaults::kSliderRailHeight / 2;
  const Radius rr(defaults::kSliderRailHeight / 2);
  list.quad({{b.x, rail_y, b.width, defaults::kSliderRailHeight}, a.rail, Border{{}, 0, rr}, {}});
  list.quad({{b.x, rail_y, cx - b.x, defaults::kSliderRailHeight}, a.rail_filled, Border{{}, 0, rr}, {}});
  list.quad({{cx - hs / 2, b.center().y - hs / 2, hs, hs}, a.handle, Border{a.handle_border, 1.5f, Radius(hs / 2)}, {}});
}

EventStatus Slider::on_event(Tree& tree, Context&, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  auto& state = tree.as<SliderState>();
  const Rect b = absolute(node, origin);
  auto change = [&](float x) {
    const double v = value_at(b, x);
    // A result equal to the value the slider was built with publishes nothing, such as a move
    // within the current step.
    if (on_change_ && v != value_) shell.publish(on_change_(v));
  };
  if (const auto* press = std::get_if<MousePressed>(&event);
      press && press->button == MouseButton::Left && cursor && b.contains(*cursor)) {
    state.dragging = true;
    change(cursor->x);
    return EventStatus::Captured;
  }
  if (const auto* moved = std::get_if<MouseMoved>(&event); moved && state.dragging) {
    // Reads the position from the event, not the cursor, so a drag carries on outside the slider;
    // value_at clamps it.
    change(moved->position.x);
    return EventStatus::Captured;
  }
  if (std::holds_alternative<MouseReleased>(event) && state.dragging) {
    state.dragging = false;
    if (on_release_) shell.publish(*on_release_);
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

Interaction Slider::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  // A drag keeps its shape even when the pointer is off the slider.
  if (tree.as<SliderState>().dragging) return Interaction::Grabbing;
  return cursor && absolute(node, origin).contains(*cursor) ? Interaction::Grab : Interaction::None;
}

void Rule::draw(const Tree&, Context& context, DrawList& list, const LayoutNode& node, Point origin, Cursor) const {
  const Rect b = absolute(node, origin);
  const ContainerAppearance a =
      style_ ? style_(context.theme) : ContainerAppearance{std::nullopt, Color::hex(0xE0E0E0), {}, {}, true};
  // The style's shadow is not passed on, and the quad is added even when it is transparent.
  list.quad({b, a.background.value_or(Color::transparent()), a.border, {}});
}

} // namespace tarvel::ui
