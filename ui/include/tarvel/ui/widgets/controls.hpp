/*
 * Builds three widgets as plain values: setters return a reference to the object so calls chain,
 * and conversion to Element hands the finished object to make_element. From then on the overrides
 * are const, so drawing and event handling read the settings but can't change them; what must last
 * between events belongs in the object make_state() returns. User input leaves through callbacks
 * whose results are wrapped in std::any, which lets one widget type carry any copyable message
 * type. Rule takes no input and has only a size and a style.
 */
#pragma once
// Scrollable (vertical), Slider (i32 or f32 values with a step) and Rule.

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class Scrollable : public Widget {
public:
  explicit Scrollable(Element content) : content_{std::move(content)} {}
  Scrollable& width(Length w) { width_ = w; return *this; }
  Scrollable& height(Length h) { height_ = h; return *this; }
  Scrollable& id(std::string i) { id_ = std::move(i); return *this; }
  // Called with the offset from the top after every scroll.
  template <typename F>
  Scrollable& on_scroll(F f) {
    // Wrapping the result in std::any gives callables with different message types one signature
    // to store. f must be copyable, as std::function requires, and must return a value. The lambda
    // isn't mutable, so f is called as const and a callable that changes its own captures won't
    // compile.
    on_scroll_ = [f = std::move(f)](float y) { return std::any(f(y)); };
    return *this;
  }
  // The copying conversion serves named objects, which stay usable afterwards. It also serves
  // chains: setters return Scrollable&, so scrollable(x).height(Fill) is an lvalue and is copied,
  // while a bare scrollable(x) is a temporary and is moved.
  operator Element() const& { return make_element<Scrollable>(*this); }
  operator Element() && { return make_element<Scrollable>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  // The span points at the array inside this object, so it is valid only as long as the widget
  // lives.
  std::span<const Element> children() const override { return {content_, 1}; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  // Decided from the layout node alone: the tree, and with it the kept scroll state, plays no
  // part.
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const override;
  void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                std::vector<Overlay>& out) const override;

private:
  Element content_[1];
  Length width_{Fill}, height_{Shrink}; // as wide as its parent, so the bar sits at its right edge
  std::optional<std::string> id_{};
  // Empty until on_scroll() is called. Calling an empty std::function throws
  // std::bad_function_call, so test it first.
  std::function<std::any(float)> on_scroll_{};
};

inline Scrollable scrollable(Element content) { return Scrollable(std::move(content)); }

// No setter changes value_, and the event methods are const, so a drag is reported through
// on_change instead of being written here. The numbers are doubles for both slider kinds; the two
// factory functions below convert to the caller's type.
class Slider : public Widget {
public:
  // The numbers are stored as given. Snapping and clamping belong to value_at(), so a starting
  // value outside min and max stays that way in value_.
  Slider(double min, double max, double value, double step) : min_(min), max_(max), value_(value), step_(step) {}
  template <typename F>
  Slider& on_change(F f) { on_change_ = [f = std::move(f)](double v) { return std::any(f(v)); }; return *this; }
  // Takes a finished message, not a function, so the message can't carry the final value. A
  // program that needs that value on release has to remember the last one on_change gave it.
  template <typename M>
  Slider& on_release(M m) { on_release_ = std::any(std::move(m)); return *this; }
  Slider& width(Length w) { width_ = w; return *this; }
  Slider& style(SliderStyle s) { style_ = std::move(s); return *this; }
  operator Element() const& { return make_element<Slider>(*this); }
  operator Element() && { return make_element<Slider>(std::move(*this)); }

  Length width() const override { return width_; }
  std::unique_ptr<WidgetState> make_state() const override;
  // Neither tree nor context is needed: the width setting, a constant height and the limits decide
  // the size. Unlike the width, the height has no setter.
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    return LayoutNode(limits.resolve(width_, Fixed(defaults::kSliderHeight), {}));
  }
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;

  // The value under x within `bounds`, snapped to the step and clamped.
  double value_at(const Rect& bounds, float x) const;

private:
  double min_, max_, value_, step_;
  std::function<std::any(double)> on_change_{};
  // nullopt means on_release() was not called, which differs from holding a std::any that is
  // itself empty.
  std::optional<std::any> on_release_{};
  Length width_{Fill};
  SliderStyle style_{};
};

// Integer sliders send whole values; float sliders send the stepped value.
template <typename F>
Slider slider_i32(std::int32_t min, std::int32_t max, std::int32_t value, F on_change, std::int32_t step = 1) {
  // Every 32-bit integer fits a double exactly, so nothing is lost on the way in.
  Slider s(min, max, value, step);
  // Rounding matters because stepped arithmetic can land just under a whole number: 2.9999999
  // becomes 3 here, where a plain cast would give 2. Halves go away from zero, so 2.5 gives 3 and
  // -2.5 gives -3. The message f returns is wrapped in std::any by Slider::on_change.
  s.on_change([f = std::move(on_change)](double v) { return f(static_cast<std::int32_t>(std::lround(v))); });
  return s;
}
template <typename F>
Slider slider_f32(float min, float max, float value, F on_change, float step = 0.01f) {
  // Widening keeps the float's exact value, so a step of 0.01f is held as about 0.0099999998. A
  // hundred such steps make 0.99999998, which the cast back to float below rounds to 1.0f.
  Slider s(min, max, value, step);
  s.on_change([f = std::move(on_change)](double v) { return f(static_cast<float>(v)); });
  return s;
}

class Rule : public Widget {
public:
  Rule(bool horizontal, float thickness) : horizontal_(horizontal), thickness_(thickness) {}
  Rule& style(ContainerStyle s) { style_ = std::move(s); return *this; }
  operator Element() const& { return make_element<Rule>(*this); }
  // The line fills its length and is fixed across it: a horizontal rule of thickness 2 is Fill
  // wide and Fixed(2) high, a vertical one the reverse.
  Length width() const override { return horizontal_ ? Fill : Fixed(thickness_); }
  Length height() const override { return horizontal_ ? Fixed(thickness_) : Fill; }
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    // Uses width() and height() rather than repeating the choice, so the size laid out follows the
    // same lengths a parent is told.
    return LayoutNode(limits.resolve(width(), height(), {}));
  }
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

private:
  bool horizontal_;
  float thickness_;
  ContainerStyle style_{};
};

inline Rule horizontal_rule(float thickness = 1) { return Rule(true, thickness); }
inline Rule vertical_rule(float thickness = 1) { return Rule(false, thickness); }

} // namespace tarvel::ui
