#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::ui {

LayoutNode Container::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Length width_ = width(), height_ = height();
  Limits own = outer;
  if (max_width_) own.max.width = std::min(own.max.width, *max_width_);
  const Limits limits = own.width(width_).height(height_).shrink(padding_);
  LayoutNode child = content_[0].widget().layout(tree.children[0], context, limits.loose());
  const Size size = own.resolve(width_, height_, {child.size().width + padding_.horizontal(),
                                                  child.size().height + padding_.vertical()});
  const Size inner{std::max(0.0f, size.width - padding_.horizontal()), std::max(0.0f, size.height - padding_.vertical())};
  child.move_to({padding_.left, padding_.top});
  child.align(align_x_, align_y_, inner);
  return LayoutNode(size, {std::move(child)});
}

void Container::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                     Cursor cursor) const {
  const Rect bounds = node.bounds.translated({origin.x, origin.y});
  const Color inherited = context.text_color;
  if (style_) {
    const ContainerAppearance a = style_(context.theme);
    if (a.background || a.border.width > 0 || a.shadow.color.a > 0) {
      Rect r = bounds;
      if (a.snap) r = {std::round(r.x), std::round(r.y), std::round(r.width), std::round(r.height)};
      list.quad({r, a.background.value_or(Color::transparent()), a.border, a.shadow});
    }
    if (a.text_color) context.text_color = *a.text_color;
  }
  if (clip_) list.push_clip(bounds);
  children::draw(children(), tree, context, list, node, origin, cursor);
  if (clip_) list.pop_clip();
  context.text_color = inherited;
}

EventStatus Container::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                Point origin, Cursor cursor, Shell& shell) const {
  // A clipped container hides the pointer from content outside its bounds.
  if (clip_ && cursor && !node.bounds.translated({origin.x, origin.y}).contains(*cursor)) cursor.reset();
  return children::on_event(children(), tree, context, event, node, origin, cursor, shell, true);
}

LayoutNode Stack::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_).height(height_);
  std::vector<LayoutNode> nodes(layers_.size());
  Size size{};
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Widget& w = layers_[i].widget();
    if (w.width().is_fill() || w.height().is_fill()) continue;
    nodes[i] = w.layout(tree.children[i], context, limits.loose());
    size.width = std::max(size.width, nodes[i].size().width);
    size.height = std::max(size.height, nodes[i].size().height);
  }
  size = outer.resolve(width_, height_, size);
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Widget& w = layers_[i].widget();
    if (!(w.width().is_fill() || w.height().is_fill())) continue;
    const Limits stretched{{w.width().is_fill() ? size.width : 0, w.height().is_fill() ? size.height : 0}, size};
    nodes[i] = w.layout(tree.children[i], context, stretched);
  }
  return LayoutNode(size, std::move(nodes));
}

void Stack::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                 Cursor cursor) const {
  children::draw(layers_, tree, context, list, node, origin, cursor);
}

} // namespace tarvel::ui
