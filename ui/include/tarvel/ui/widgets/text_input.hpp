/*
 * Describes a single-line field through chained setters, ending in a conversion to Element. Unlike
 * the multi-line editor it owns its strings, so the program's value need not outlive the widget.
 * Its two messages are made differently: on_input runs a function on the new text, while on_submit
 * holds a message built in advance. Both are stored as std::any, which hides the program's message
 * type from the widget.
 */
#pragma once
// A single-line text field. The value belongs to the program: typing sends
// `on_input(new value)` and the next view shows it; the cursor, selection and
// focus live in the kept widget state. Secure fields show a dot per character.

#include <functional>
#include <optional>
#include <string>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class TextInput : public Widget {
public:
  TextInput(std::string placeholder, std::string value)
      : placeholder_(std::move(placeholder)), value_(std::move(value)) {}
  template <typename F>
  TextInput& on_input(F f) {
    on_input_ = [f = std::move(f)](std::string v) { return std::any(f(std::move(v))); };
    return *this;
  }
  // The type is taken from the argument as it stands: a string literal is stored as `const char*`,
  // and a std::any_cast to std::string would then fail. Pass the program's message type itself.
  template <typename M>
  TextInput& on_submit(M m) { on_submit_ = std::any(std::move(m)); return *this; }
  TextInput& secure(bool s) { secure_ = s; return *this; }
  TextInput& id(std::string i) { id_ = std::move(i); return *this; }
  TextInput& size(float s) { size_ = s; return *this; }
  TextInput& line_height(float lh) { line_height_ = lh; return *this; }
  TextInput& padding(Padding p) { padding_ = p; return *this; }
  TextInput& width(Length w) { width_ = w; return *this; }
  TextInput& style(TextInputStyle s) { style_ = std::move(s); return *this; }
  operator Element() const& { return make_element<TextInput>(*this); }
  // A chain of setters returns an lvalue reference and so takes the copying overload above; this
  // one moves the strings and callbacks out of a temporary or a std::move'd widget.
  operator Element() && { return make_element<TextInput>(std::move(*this)); }

  Length width() const override { return width_; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const override;

private:
  std::string display() const;
  std::string placeholder_, value_;
  std::function<std::any(std::string)> on_input_{};
  // Unset means no submit message was given, which stays distinct from any message value.
  std::optional<std::any> on_submit_{};
  bool secure_{false};
  std::optional<std::string> id_{};
  float size_{defaults::kTextSize};
  float line_height_{defaults::kLineHeight};
  Padding padding_{defaults::kInputPadding};
  Length width_{Fill};
  TextInputStyle style_{};
};

inline TextInput text_input(std::string placeholder, std::string value) {
  return TextInput(std::move(placeholder), std::move(value));
}

} // namespace tarvel::ui
