/*
 * Carries widget state from one element tree to the next and walks the current one. Elements are
 * rebuilt while the Tree persists, and diff decides which old state each new element takes over.
 * The default Widget methods hand every call on to the functions in children, which step through
 * elements, state and layout nodes by the same index. Layout nodes are placed relative to their
 * parent, so each level adds its own position to the origin. The tree must therefore be diffed and
 * laid out for the same elements before a walk.
 */
#include "tarvel/ui/widget.hpp"

#include <algorithm>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

Tree Tree::build(const Element& element) {
  Tree tree;
  tree.diff(element);
  return tree;
}

void Tree::diff(const Element& element) {
  const Widget& widget = element.widget();
  key = element.key();
  // Another kind of widget cannot use the old state, so state and children start afresh. With the
  // same tag the state is kept as it is.
  if (tag != widget.tag()) {
    tag = widget.tag();
    state = widget.make_state();
    children.clear();
  }
  const auto kids = widget.children();
  // Old keys count as well: when the new children have none, matching by position alone would hand
  // a keyed child's state to an unrelated one.
  const bool keyed = std::ranges::any_of(kids, [](const Element& e) { return !e.key().empty(); }) ||
                     std::ranges::any_of(children, [](const Tree& t) { return !t.key.empty(); });
  if (!keyed) {
    // Without keys, position decides. Surplus old children are dropped with their state.
    children.resize(kids.size());
    for (std::size_t i = 0; i < kids.size(); ++i) children[i].diff(kids[i]);
    return;
  }
  std::vector<Tree> old = std::move(children);
  children.clear();
  children.resize(kids.size());
  std::vector<bool> taken(old.size(), false);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const std::string& k = kids[i].key();
    // old.size() stands for no match.
    std::size_t from = old.size();
    if (k.empty()) {
      // A child without a key only takes over the old child at the same position, and only if that
      // had no key either.
      if (i < old.size() && old[i].key.empty()) from = i;
    } else {
      // Going from keys A, B to B, A, each finds its old state at the other position. With
      // duplicate keys, the taken marks give the second one the next old match instead of the same
      // one.
      for (std::size_t j = 0; j < old.size() && from == old.size(); ++j)
        if (!taken[j] && old[j].key == k) from = j;
    }
    if (from < old.size() && !taken[from]) {
      taken[from] = true;
      children[i] = std::move(old[from]);
    }
    // Runs for matched children too, since an equal key does not mean an equal tag or equal
    // children.
    children[i].diff(kids[i]);
  }
}

// By default a widget handles nothing itself and offers the event to its children, last one first.
EventStatus Widget::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  return children::on_event(children(), tree, context, event, node, origin, cursor, shell, true);
}

Interaction Widget::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  return children::interaction(children(), tree, node, origin, cursor, true);
}

bool Widget::hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const {
  return children::hit(children(), tree, node, origin, point);
}

void Widget::operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const {
  children::operate(children(), tree, node, origin, operation);
}

void Widget::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                      std::vector<Overlay>& out) const {
  children::overlays(children(), tree, context, node, origin, cursor, out);
}

namespace children {

// These events belong to one widget only. Others, such as moves and releases, still reach the
// remaining siblings after a capture, so they can end a hover or a press.
bool stops_at_capture(const Event& event) {
  return std::holds_alternative<MousePressed>(event) || std::holds_alternative<WheelScrolled>(event) ||
         std::holds_alternative<KeyPressed>(event) || std::holds_alternative<KeyReleased>(event) ||
         std::holds_alternative<TextEntered>(event);
}

EventStatus on_event(std::span<const Element> elements, Tree& tree, Context& context, const Event& event,
                     const LayoutNode& node, Point origin, Cursor cursor, Shell& shell, bool topmost_first) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  // The smallest of the three counts keeps every index valid should they differ.
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  EventStatus status = EventStatus::Ignored;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = topmost_first ? n - 1 - k : k;
    if (status == EventStatus::Captured && stops_at_capture(event)) break;
    // Once a sibling has captured the event, the rest are called without a cursor, as if the
    // pointer were elsewhere.
    const EventStatus s = elements[i].widget().on_event(tree.children[i], context, event, node.children[i], inner,
                                                        status == EventStatus::Captured ? Cursor{} : cursor, shell);
    // Only a capture is stored, so a later sibling that ignores the event cannot undo it.
    if (s == EventStatus::Captured) status = s;
  }
  return status;
}

void draw(std::span<const Element> elements, const Tree& tree, Context& context, DrawList& list,
          const LayoutNode& node, Point origin, Cursor cursor) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  // Node bounds are relative to the parent, so they are shifted by inner before being compared
  // with the clip. The test looks at a child's bounds only, so whatever it would draw outside them
  // is skipped as well.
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
    // The first child with an answer wins, so with topmost_first the one on top decides.
    if (r != Interaction::None) return r;
  }
  return Interaction::None;
}

bool hit(std::span<const Element> elements, const Tree& tree, const LayoutNode& node, Point origin, Point point) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t i = 0; i < n; ++i)
    if (elements[i].widget().hit(tree.children[i], node.children[i], inner, point)) return true;
  return false;
}

// Visits all children in order. This order is also the one in which focus moves from widget to
// widget.
void operate(std::span<const Element> elements, Tree& tree, const LayoutNode& node, Point origin,
             Operation& operation) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t i = 0; i < n; ++i)
    elements[i].widget().operate(tree.children[i], node.children[i], inner, operation);
}

// Later children append later, so their overlays are drawn on top and get events first.
void overlays(std::span<const Element> elements, Tree& tree, Context& context, const LayoutNode& node, Point origin,
              Cursor cursor, std::vector<Overlay>& out) {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({elements.size(), tree.children.size(), node.children.size()});
  for (std::size_t i = 0; i < n; ++i)
    elements[i].widget().overlays(tree.children[i], context, node.children[i], inner, cursor, out);
}

} // namespace children
} // namespace tarvel::ui
