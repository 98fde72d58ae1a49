#include "tarvel/ui/widget.hpp"

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

Tree Tree::build(const Element& element) {
  Tree tree;
  tree.diff(element);
  return tree;
}

void Tree::diff(const Element& element) {
  const Widget& widget = element.widget();
  if (tag != widget.tag()) {
    tag = widget.tag();
    state = widget.make_state();
    children.clear();
  }
  const auto kids = widget.children();
  children.resize(kids.size());
  for (std::size_t i = 0; i < kids.size(); ++i) children[i].diff(kids[i]);
}

EventStatus Widget::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  return children::on_event(children(), tree, context, event, node, origin, cursor, shell, true);
}

Interaction Widget::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  return children::interaction(children(), tree, node, origin, cursor, true);
}

void Widget::operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const {
  children::operate(children(), tree, node, origin, operation);
}

void Widget::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                      std::vector<Overlay>& out) const {
  children::overlays(children(), tree, context, node, origin, cursor, out);
}

namespace children {

EventStatus on_event(std::span<const Element> elements, Tree& tree, Context& context, const Event& event,
                     const LayoutNode& node, Point origin, Cursor cursor, Shell& shell, bool topmost_first) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  EventStatus status = EventStatus::Ignored;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = topmost_first ? n - 1 - k : k;
    // Once a child captured a press, the layers under it do not see it, but
    // moves still reach every child so hover state stays right.
    const bool pointer_only = std::holds_alternative<MousePressed>(event) ||
                              std::holds_alternative<WheelScrolled>(event);
    if (status == EventStatus::Captured && pointer_only) break;
    const EventStatus s = elements[i].widget().on_event(tree.children[i], context, event, node.children[i], inner,
                                                        status == EventStatus::Captured ? Cursor{} : cursor, shell);
    if (s == EventStatus::Captured) status = s;
  }
  return status;
}

void draw(std::span<const Element> elements, const Tree& tree, Context& context, DrawList& list,
          const LayoutNode& node, Point origin, Cursor cursor) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  const std::optional<Rect> clip = list.clip();
  for (std::size_t i = 0; i < n; ++i) {
    // Children wholly outside the clip draw nothing (the rows of a long list).
    if (clip && node.children[i].bounds.translated({inner.x, inner.y}).intersection(*clip).empty()) continue;
    elements[i].widget().draw(tree.children[i], context, list, node.children[i], inner, cursor);
  }
}

Interaction interaction(std::span<const Element> elements, const Tree& tree, const LayoutNode& node, Point origin,
                        Cursor cursor, bool topmost_first) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = topmost_first ? n - 1 - k : k;
    const Interaction r = elements[i].widget().interaction(tree.children[i], node.children[i], inner, cursor);
    if (r != Interaction::None) return r;
  }
  return Interaction::None;
}

void operate(std::span<const Element> elements, Tree& tree, const LayoutNode& node, Point origin,
             Operation& operation) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t i = 0; i < n; ++i)
    elements[i].widget().operate(tree.children[i], node.children[i], inner, operation);
}

void overlays(std::span<const Element> elements, Tree& tree, Context& context, const LayoutNode& node, Point origin,
              Cursor cursor, std::vector<Overlay>& out) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t i = 0; i < n; ++i)
    elements[i].widget().overlays(tree.children[i], context, node.children[i], inner, cursor, out);
}

} // namespace children
} // namespace tarvel::ui
