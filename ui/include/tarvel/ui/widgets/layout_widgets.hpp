#pragma once
// Layout widgets: Column, Row, Container, Stack, Space, Rule.

#include <optional>
#include <string>
#include <vector>

#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

// Column and Row: children along one axis, spacing only between them.
class Flex : public Widget {
public:
  enum class Axis : std::uint8_t { Horizontal, Vertical };
  explicit Flex(Axis axis, std::vector<Element> children = {}) : axis_(axis), children_(std::move(children)) {}

  Flex& push(Element e) { children_.push_back(std::move(e)); return *this; }
  Flex& spacing(float s) { spacing_ = s; return *this; }
  Flex& padding(Padding p) { padding_ = p; return *this; }
  Flex& width(Length w) { width_ = w; return *this; }
  Flex& height(Length h) { height_ = h; return *this; }
  // How children sit across the axis (align_y of a row, align_x of a column).
  Flex& align_items(Alignment a) { align_ = a; return *this; }
  Flex& clip(bool c) { clip_ = c; return *this; }
  operator Element() const& { return make_element<Flex>(*this); }
  operator Element() && { return make_element<Flex>(std::move(*this)); }

  // A Shrink length becomes Fill when a child fills along it, so a column
  // of fill-wide fields is as wide as its parent allows.
  Length width() const override { return fluid(width_, true); }
  Length height() const override { return fluid(height_, false); }
  std::span<const Element> children() const override { return children_; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;

private:
  Length fluid(Length own, bool horizontal) const {
    if (own.kind != Length::Kind::Shrink) return own;
    for (const Element& c : children_)
      if ((horizontal ? c.widget().width() : c.widget().height()).is_fill()) return Fill;
    return own;
  }
  Axis axis_;
  std::vector<Element> children_;
  float spacing_{0};
  Padding padding_{};
  Length width_{Shrink}, height_{Shrink};
  Alignment align_{Alignment::Start};
  bool clip_{false};
};

inline Flex column(std::vector<Element> children = {}) { return Flex(Flex::Axis::Vertical, std::move(children)); }
inline Flex row(std::vector<Element> children = {}) { return Flex(Flex::Axis::Horizontal, std::move(children)); }

// One child with padding, alignment, a size and a style. Never captures a
// press of its own.
class Container : public Widget {
public:
  explicit Container(Element content) : content_{std::move(content)} {}

  Container& padding(Padding p) { padding_ = p; return *this; }
  Container& width(Length w) { width_ = w; return *this; }
  Container& height(Length h) { height_ = h; return *this; }
  Container& max_width(float w) { max_width_ = w; return *this; }
  Container& align_x(Alignment a) { align_x_ = a; return *this; }
  Container& align_y(Alignment a) { align_y_ = a; return *this; }
  Container& center() { align_x_ = align_y_ = Alignment::Center; return *this; }
  Container& style(ContainerStyle s) { style_ = std::move(s); return *this; }
  Container& clip(bool c) { clip_ = c; return *this; }
  Container& id(std::string i) { id_ = std::move(i); return *this; }
  operator Element() const& { return make_element<Container>(*this); }
  operator Element() && { return make_element<Container>(std::move(*this)); }

  Length width() const override {
    return width_.kind == Length::Kind::Shrink && content_[0].widget().width().is_fill() ? Fill : width_;
  }
  Length height() const override {
    return height_.kind == Length::Kind::Shrink && content_[0].widget().height().is_fill() ? Fill : height_;
  }
  std::span<const Element> children() const override { return {content_, 1}; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  // Content where it draws a background or a border, else where its child has content.
  bool hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const override;

private:
  Element content_[1];
  Padding padding_{};
  Length width_{Shrink}, height_{Shrink};
  std::optional<float> max_width_{};
  Alignment align_x_{Alignment::Start}, align_y_{Alignment::Start};
  ContainerStyle style_{};
  bool clip_{false};
  std::optional<std::string> id_{};
};

inline Container container(Element content) { return Container(std::move(content)); }

// Layers over each other, later ones on top; as large as its non-Fill
// layers, its Fill layers stretched to that size. A layer hides the pointer
// from the ones under it where it has content (events, hover, pointer shape,
// tooltips); a layer that took a press keeps the pointer until the release.
class Stack : public Widget {
public:
  explicit Stack(std::vector<Element> layers = {}) : layers_(std::move(layers)) {}
  Stack& push(Element e) { layers_.push_back(std::move(e)); return *this; }
  Stack& width(Length w) { width_ = w; return *this; }
  Stack& height(Length h) { height_ = h; return *this; }
  operator Element() const& { return make_element<Stack>(*this); }
  operator Element() && { return make_element<Stack>(std::move(*this)); }

  // Not fluid: a stack takes the size of its non-Fill layers.
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::span<const Element> children() const override { return layers_; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                std::vector<Overlay>& out) const override;

private:
  // The layer that sees the pointer: the one holding a press, else the
  // topmost with content under it; none when no layer has content there.
  std::optional<std::size_t> pointer_layer(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const;
  std::vector<Element> layers_;
  Length width_{Shrink}, height_{Shrink};
};

inline Stack stack(std::vector<Element> layers = {}) { return Stack(std::move(layers)); }

class Space : public Widget {
public:
  Space(Length w, Length h) : width_(w), height_(h) {}
  operator Element() const { return make_element<Space>(*this); }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    return LayoutNode(limits.resolve(width_, height_, {}));
  }
  void draw(const Tree&, Context&, DrawList&, const LayoutNode&, Point, Cursor) const override {}

private:
  Length width_, height_;
};

inline Space space(Length w = Shrink, Length h = Shrink) { return Space(w, h); }
inline Space horizontal_space() { return Space(Fill, Shrink); }
inline Space vertical_space() { return Space(Shrink, Fill); }

} // namespace tarvel::ui
