/*
 * Lays out children in a row or a column and draws them, with one algorithm for both directions
 * because sizes are read through a main and a cross axis. Children that need their own size are
 * measured first, then those that wait for the cross extent, and finally those that share the
 * remaining main space. Each step works with the space the earlier ones left, so their order
 * matters. Positions are set last, when every size is known.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::ui {
namespace {

struct Axes {
  bool horizontal;
  float main(Size s) const { return horizontal ? s.width : s.height; }
  float cross(Size s) const { return horizontal ? s.height : s.width; }
  Size size(float main, float cross) const { return horizontal ? Size{main, cross} : Size{cross, main}; }
  Length main(const Widget& w) const { return horizontal ? w.width() : w.height(); }
  Length cross(const Widget& w) const { return horizontal ? w.height() : w.width(); }
  Point point(float main, float cross) const { return horizontal ? Point{main, cross} : Point{cross, main}; }
};

} // namespace

LayoutNode Flex::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Axes ax{axis_ == Axis::Horizontal};
  const Length width_ = width(), height_ = height();
  // The padding is taken off here, so the child sizes below are for the inner area; it comes back
  // in the child offsets and in the final size.
  const Limits limits = outer.width(width_).height(height_).shrink(padding_);
  const std::size_t n = children_.size();
  // Gaps lie only between children: three children with spacing 10 use 20, while a single child
  // uses none.
  const float total_spacing = n > 1 ? spacing_ * static_cast<float>(n - 1) : 0.0f;
  const float max_main = ax.main(limits.max);
  const float max_cross = ax.cross(limits.max);
  // A cross extent known up front (a Fixed or Fill cross length) stretches
  // cross-Fill children to it; otherwise they take the widest other child.
  const Length own_cross = ax.horizontal ? height_ : width_;
  const bool cross_known = own_cross.kind == Length::Kind::Fixed || (own_cross.is_fill() && std::isfinite(max_cross));
  float cross = cross_known ? ax.cross(limits.max) : ax.cross(limits.min);

  std::vector<LayoutNode> nodes(n);
  float available = std::max(0.0f, max_main - total_spacing);
  std::uint32_t portions = 0;

  // Children that do not fill the main axis take what they need first.
  for (std::size_t i = 0; i < n; ++i) {
    const Widget& w = children_[i].widget();
    const std::uint16_t factor = ax.main(w).fill_factor();
    // On an unbounded main axis there is no rest to share, so a filling child is measured like the
    // others and adds no portion.
    if (factor > 0 && std::isfinite(max_main)) { portions += factor; continue; }
    if (ax.cross(w).is_fill() && !cross_known) continue; // after the cross extent is known
    const Limits child{{}, ax.size(available, max_cross)};
    nodes[i] = w.layout(tree.children[i], context, child);
    available = std::max(0.0f, available - ax.main(nodes[i].size()));
    if (!cross_known) cross = std::max(cross, ax.cross(nodes[i].size()));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Widget& w = children_[i].widget();
    // Picks exactly the children put off by the first loop. By now cross holds the largest extent
    // measured there, or the lower limit if that is larger.
    if (!(ax.cross(w).is_fill() && !cross_known) || (ax.main(w).fill_factor() > 0 && std::isfinite(max_main)))
      continue;
    const Limits child{ax.size(0, cross), ax.size(available, cross)};
    nodes[i] = w.layout(tree.children[i], context, child);
    available = std::max(0.0f, available - ax.main(nodes[i].size()));
  }
  // Fill children share the rest by their portions.
  if (portions > 0) {
    // With 240 left and portions of 1 and 2, the unit is 80 and the two children get 80 and 160.
    const float unit = available / static_cast<float>(portions);
    for (std::size_t i = 0; i < n; ++i) {
      const Widget& w = children_[i].widget();
      const std::uint16_t factor = ax.main(w).fill_factor();
      if (factor == 0) continue;
      const float share = unit * factor;
      // While no cross extent is known or measured, a cross-Fill child is offered the whole limit
      // instead of being squeezed to zero.
      const float c = ax.cross(w).is_fill() && (cross_known || cross > 0) ? cross : max_cross;
      const Limits child{ax.size(share, ax.cross(w).is_fill() ? c : 0), ax.size(share, c)};
      nodes[i] = w.layout(tree.children[i], context, child);
      if (!cross_known) cross = std::max(cross, ax.cross(nodes[i].size()));
    }
  }

  float pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float c = aligned_offset(align_, cross, ax.cross(nodes[i].size()));
    const Point p = ax.point(pos, c);
    nodes[i].move_to({p.x + padding_.left, p.y + padding_.top});
    pos += ax.main(nodes[i].size()) + (i + 1 < n ? spacing_ : 0.0f);
  }
  const Size content = ax.size(pos, cross);
  const Size size = outer.resolve(width_, height_, {content.width + padding_.horizontal(),
                                                    content.height + padding_.vertical()});
  return LayoutNode(size, std::move(nodes));
}

void Flex::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                Cursor cursor) const {
  const Rect bounds = node.bounds.translated({origin.x, origin.y});
  if (clip_) list.push_clip(bounds);
  children::draw(children_, tree, context, list, node, origin, cursor);
  if (clip_) list.pop_clip();
}

} // namespace tarvel::ui
