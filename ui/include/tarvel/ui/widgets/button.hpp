/*
 * Wraps a single child element and turns pointer input over it into type-erased messages. The view
 * configures a widget through chained setters, then converts it to an Element, which stores it as
 * a shared const object. From then on the methods are const: what has to outlast a round, such as
 * a press still waiting for its release, belongs in the state that make_state puts into the Tree,
 * because the view builds new widgets each round. Messages leave through the Shell passed to
 * on_event.
 */
#pragma once
// Button: content + padding (a Fixed size beats the padding); pressed and
// released inside, it sends its message. Without a message it is disabled.
// MouseArea: messages for presses, releases, entering, leaving and moves over
// its content, and a pointer shape.

#include <any>
#include <functional>
#include <optional>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class Button : public Widget {
public:
  explicit Button(Element content) : content_{std::move(content)} {}
  template <typename M>
  Button& on_press(M message) { on_press_ = std::any(std::move(message)); return *this; }
  // Sends the message when `message` is set; otherwise the button is disabled.
  template <typename M>
  Button& on_press_maybe(std::optional<M> message) {
    if (message) on_press_ = std::any(std::move(*message));
    else on_press_.reset();
    return *this;
  }
  Button& padding(Padding p) { padding_ = p; return *this; }
  Button& width(Length w) { width_ = w; return *this; }
  Button& height(Length h) { height_ = h; return *this; }
  Button& style(ButtonStyle s) { style_ = std::move(s); return *this; }
  Button& clip(bool c) { clip_ = c; return *this; }
  // The setters return an lvalue reference, so a chain such as button(x).padding(p) converts
  // through this overload and copies the button; the one below moves from a bare temporary.
  operator Element() const& { return make_element<Button>(*this); }
  operator Element() && { return make_element<Button>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  // The span points into this widget's own array and is valid only while the widget lives.
  std::span<const Element> children() const override { return {content_, 1}; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  // The padding counts as content too, so a button hides the pointer from layers below over its
  // full bounds, disabled or not. With origin (100, 50) and node bounds starting at (10, 5), the
  // tested area starts at (110, 55).
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

  ButtonStatus status(const Tree& tree, const Rect& bounds, Cursor cursor) const;

private:
  Element content_[1];
  // Empty means disabled. Event handling is const, so it can only send copies and the stored
  // message stays for the next click.
  std::optional<std::any> on_press_{};
  Padding padding_{defaults::kButtonPadding};
  Length width_{Shrink}, height_{Shrink};
  // Empty until style() is called; calling an empty std::function throws, so test it first.
  ButtonStyle style_{};
  bool clip_{false};
};

inline Button button(Element content) { return Button(std::move(content)); }

// The default look: a light grey button that darkens on hover.
ButtonAppearance default_button_style(const Theme& theme, ButtonStatus status);

class MouseArea : public Widget {
public:
  explicit MouseArea(Element content) : content_{std::move(content)} {}
  template <typename M> MouseArea& on_press(M m) { on_press_ = std::any(std::move(m)); return *this; }
  template <typename M> MouseArea& on_release(M m) { on_release_ = std::any(std::move(m)); return *this; }
  template <typename M> MouseArea& on_right_press(M m) { on_right_press_ = std::any(std::move(m)); return *this; }
  template <typename M> MouseArea& on_enter(M m) { on_enter_ = std::any(std::move(m)); return *this; }
  template <typename M> MouseArea& on_exit(M m) { on_exit_ = std::any(std::move(m)); return *this; }
  // Called with the pointer position relative to the area.
  template <typename F> MouseArea& on_move(F f) {
    // Erases the callable's result type so that one field fits any Message. The lambda is not
    // mutable, so F needs a const call operator, and it must return a value.
    on_move_ = [f = std::move(f)](Point p) { return std::any(f(p)); };
    return *this;
  }
  MouseArea& interaction(Interaction i) { interaction_ = i; return *this; }
  operator Element() const& { return make_element<MouseArea>(*this); }
  operator Element() && { return make_element<MouseArea>(std::move(*this)); }

  // Reports the child's own sizing, so wrapping an element leaves the lengths its parent sees
  // unchanged. The content must hold a widget, since widget() dereferences its pointer unchecked.
  Length width() const override { return content_[0].widget().width(); }
  Length height() const override { return content_[0].widget().height(); }
  std::span<const Element> children() const override { return {content_, 1}; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

private:
  Element content_[1];
  std::optional<std::any> on_press_, on_release_, on_right_press_, on_enter_, on_exit_;
  // Stays empty without on_move, so it has to be tested before a call.
  std::function<std::any(Point)> on_move_{};
  Interaction interaction_{Interaction::None};
};

inline MouseArea mouse_area(Element content) { return MouseArea(std::move(content)); }

} // namespace tarvel::ui
