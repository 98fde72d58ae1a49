/*
 * Provides two widgets whose visible part is split: layout() and draw() handle what sits in the
 * tree, while overlays() appends to a caller's list what has to appear above it. Tooltip wraps a
 * target and a bubble and takes its sizing from the target. PickList works on value strings
 * throughout, both for the current selection and for what it reports through on_select, and uses
 * labels for display. Both are set up through chained setters and then converted to Element, after
 * which their const methods leave the settings as they are.
 */
#pragma once
// Widgets that show something above the tree: Tooltip (a bubble beside its
// target while hovered) and PickList (a field whose menu opens over
// everything, closing on a choice or a press outside).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

// Unlike PickList it declares no make_state() of its own. The target and the tip are both
// children, told apart only by their index.
class Tooltip : public Widget {
public:
  enum class Position : std::uint8_t { Top, Bottom, Left, Right, FollowCursor };
  Tooltip(Element content, Element tip, Position position)
      : children_{std::move(content), std::move(tip)}, position_(position) {}
  Tooltip& gap(float g) { gap_ = g; return *this; }
  Tooltip& padding(float p) { padding_ = p; return *this; }
  Tooltip& style(ContainerStyle s) { style_ = std::move(s); return *this; }
  operator Element() const& { return make_element<Tooltip>(*this); }
  operator Element() && { return make_element<Tooltip>(std::move(*this)); }

  // Width and height are the target's own, so wrapping a widget in a tooltip doesn't change what
  // its parent is told: a Fill target still reports Fill. The tip has no say in either.
  Length width() const override { return children_[0].widget().width(); }
  Length height() const override { return children_[0].widget().height(); }
  // Includes the tip, although it adds nothing to width() or height(). Code that walks the
  // children meets the target first, then the tip.
  std::span<const Element> children() const override { return children_; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                std::vector<Overlay>& out) const override;

private:
  // Index 0 is the target and index 1 the tip. width() and height() rely on this order, as does
  // the constructor.
  Element children_[2];
  Position position_;
  float gap_{defaults::kTooltipGap};
  float padding_{defaults::kTooltipPadding};
  ContainerStyle style_{};
};

inline Tooltip tooltip(Element content, Element tip, Tooltip::Position position) {
  return Tooltip(std::move(content), std::move(tip), position);
}

// One choice of a pick list: the text shown and the value it stands for (two
// projects of the same name differ by their id).
struct PickOption {
  std::string label{};
  std::string value{};
  // Compares both fields, so {"Site", "1"} and {"Site", "2"} are different options even though
  // they read the same.
  bool operator==(const PickOption&) const = default;
};

// `selected` and the choices sent are values; the field shows the label.
class PickList : public Widget {
public:
  // `selected` is not checked against the options, so it may be nullopt or a value that no option
  // has.
  PickList(std::vector<PickOption> options, std::optional<std::string> selected)
      : options_(std::move(options)), selected_(std::move(selected)) {}
  template <typename F>
  PickList& on_select(F f) {
    // The chosen value arrives by copy and is moved on, so f owns its string and may keep it after
    // the widget is gone. As with the other callbacks, f has to be copyable and return a message.
    on_select_ = [f = std::move(f)](std::string v) { return std::any(f(std::move(v))); };
    return *this;
  }
  PickList& placeholder(std::string p) { placeholder_ = std::move(p); return *this; }
  PickList& width(Length w) { width_ = w; return *this; }
  PickList& text_size(float s) { size_ = s; return *this; }
  PickList& padding(Padding p) { padding_ = p; return *this; }
  PickList& style(PickListStyle s) { style_ = std::move(s); return *this; }
  PickList& menu_style(MenuStyle s) { menu_style_ = std::move(s); return *this; }
  // Copies the whole option list when the object is a named one or the result of a setter chain;
  // only a direct temporary is moved.
  operator Element() const& { return make_element<PickList>(*this); }
  operator Element() && { return make_element<PickList>(std::move(*this)); }

  Length width() const override { return width_; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  // Tests the field's own layout node. The open menu is not part of it, since it is handed out
  // through overlays().
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                std::vector<Overlay>& out) const override;

private:
  // Computed on each call and not stored, so no setter has to refresh it.
  float row_height() const;
  // Treat the result as possibly null, since selected_ can be empty or match no option.
  const PickOption* selected_option() const;
  std::vector<PickOption> options_;
  std::optional<std::string> selected_;
  // Empty when on_select() was not called, so it has to be tested before the call.
  std::function<std::any(std::string)> on_select_{};
  std::string placeholder_{};
  Length width_{Shrink};
  float size_{defaults::kTextSize};
  Padding padding_{defaults::kPickListPadding};
  PickListStyle style_{};
  MenuStyle menu_style_{};
};

inline PickList pick_list(std::vector<PickOption> options, std::optional<std::string> selected) {
  return PickList(std::move(options), std::move(selected));
}
// Choices whose label is their value.
inline PickList pick_list(const std::vector<std::string>& labels, std::optional<std::string> selected) {
  std::vector<PickOption> options;
  options.reserve(labels.size());
  // The label doubles as the value: "High" becomes {"High", "High"}, on_select receives "High",
  // and `selected` must be given as that same text. Two equal labels therefore can't be told
  // apart; use the PickOption overload when names may repeat.
  for (const std::string& l : labels) options.push_back({l, l});
  return PickList(std::move(options), std::move(selected));
}

} // namespace tarvel::ui
