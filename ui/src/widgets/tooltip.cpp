/*
 * Wraps a content widget and, while the cursor is over it, adds a bubble with a second widget as
 * an overlay. Child 0 is the content and child 1 the tip, in the same order in the widgets, the
 * tree and the layout node. Drawing, events and hit tests go to the content alone. The tip is
 * measured in layout, but placed and drawn only through overlays.
 */
#include <algorithm>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"

namespace tarvel::ui {

// Reports the content's size as its own, so the tip takes no room in the parent. The tip gets
// default limits instead of the parent's, and is not squeezed to the content's space.
LayoutNode Tooltip::layout(Tree& tree, Context& context, const Limits& limits) const {
  LayoutNode content = children_[0].widget().layout(tree.children[0], context, limits);
  // Read before the content node is moved from below.
  const Size size = content.size();
  // The bubble's own layout sits beside the content node; it is placed when shown.
  LayoutNode tip = children_[1].widget().layout(tree.children[1], context, Limits{});
  return LayoutNode(size, {std::move(content), std::move(tip)});
}

void Tooltip::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                   Cursor cursor) const {
  // Child nodes are placed relative to this node, so its position is added to the origin.
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  children_[0].widget().draw(tree.children[0], context, list, node.children[0], inner, cursor);
}

EventStatus Tooltip::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                              Cursor cursor, Shell& shell) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  return children_[0].widget().on_event(tree.children[0], context, event, node.children[0], inner, cursor, shell);
}

Interaction Tooltip::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  return children_[0].widget().interaction(tree.children[0], node.children[0], inner, cursor);
}

bool Tooltip::hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  return children_[0].widget().hit(tree.children[0], node.children[0], inner, point);
}

void Tooltip::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                       std::vector<Overlay>& out) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  // The content's own overlays are collected whether or not the tip shows, and come before it in
  // the list.
  children_[0].widget().overlays(tree.children[0], context, node.children[0], inner, cursor, out);
  const Rect target = node.bounds.translated({origin.x, origin.y});
  if (!cursor || !target.contains(*cursor) || node.children.size() < 2) return;
  const Size tip = node.children[1].size();
  const Size bubble{tip.width + 2 * padding_, tip.height + 2 * padding_};
  Point at{};
  switch (position_) {
    // Centred on the target: for a target at (50, 40) that is 100 wide, a 110 by 30 bubble and a
    // gap of 4, this gives (45, 6).
    case Position::Top: at = {target.center().x - bubble.width / 2, target.y - gap_ - bubble.height}; break;
    case Position::Bottom: at = {target.center().x - bubble.width / 2, target.bottom() + gap_}; break;
    case Position::Left: at = {target.x - gap_ - bubble.width, target.center().y - bubble.height / 2}; break;
    case Position::Right: at = {target.right() + gap_, target.center().y - bubble.height / 2}; break;
    case Position::FollowCursor: at = {cursor->x + gap_, cursor->y + gap_}; break;
  }
  // Kept inside the window: near an edge the bubble slides back in.
  if (context.window.width > 0 && context.window.height > 0) {
    // In a window 300 wide, a bubble of 110 at 250 moves to 190. The inner max keeps the upper
    // bound from falling below 0, which std::clamp does not allow; a bubble wider than the window
    // starts at 0.
    at.x = std::clamp(at.x, 0.0f, std::max(0.0f, context.window.width - bubble.width));
    at.y = std::clamp(at.y, 0.0f, std::max(0.0f, context.window.height - bubble.height));
  }
  const Rect bounds{at.x, at.y, bubble.width, bubble.height};
  // The closure below runs later and holds plain pointers, so the tree, the layout node and the
  // widget must stay in place until the overlay is drawn.
  const Tree* tip_tree = &tree.children[1];
  const LayoutNode* tip_node = &node.children[1];
  const Widget* tip_widget = &children_[1].widget();
  // Local copies let the closure carry the style and padding itself instead of reading members
  // through this.
  ContainerStyle style = style_;
  const float padding = padding_;
  out.push_back({[=](Context& c, DrawList& list) {
                   // The context is shared with whatever is drawn next, so the tip's text color is
                   // undone afterwards.
                   const Color inherited = c.text_color;
                   if (style) {
                     const ContainerAppearance a = style(c.theme);
                     list.quad({bounds, a.background.value_or(Color::transparent()), a.border, a.shadow});
                     if (a.text_color) c.text_color = *a.text_color;
                   }
                   // The empty cursor means the tip is drawn as if the pointer were elsewhere.
                   tip_widget->draw(*tip_tree, c, list, *tip_node, {bounds.x + padding, bounds.y + padding}, {});
                   c.text_color = inherited;
                 },
                 bounds, {}});
}

} // namespace tarvel::ui
