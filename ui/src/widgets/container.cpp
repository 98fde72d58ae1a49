/*
 * Container sizes, pads, aligns, paints and clips one child; Stack lays several layers over each
 * other and decides which one owns the pointer. Stack's drawing, events, cursor shape and overlays
 * all ask pointer_layer for that choice, and it relies on the layers' hit methods to tell painted
 * content from see-through gaps. The layer that took a press is kept in StackState by on_event,
 * and it goes on owning the pointer until the release or a loss of window focus. The last layer is
 * the topmost: drawing runs forward and event handling backward.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::ui {
namespace {

struct StackState : WidgetState {
  // The layer that took the press of `button`, until its release.
  std::optional<std::size_t> grab{};
  // Meaningful only while grab is set; releasing another button does not end the grab.
  MouseButton button{MouseButton::Left};
};

bool paints(const Background& background) {
  // A colour with zero alpha does not count as painted; any other kind of background does.
  if (const auto* c = std::get_if<Color>(&background)) return c->a > 0;
  return true;
}

} // namespace

LayoutNode Container::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Length width_ = width(), height_ = height();
  Limits own = outer;
  // The cap only tightens: an outer maximum of 800 with a limit of 600 gives 600, while 400 stays
  // 400. Both the child limits and the final size use it.
  if (max_width_) own.max.width = std::min(own.max.width, *max_width_);
  const Limits limits = own.width(width_).height(height_).shrink(padding_);
  LayoutNode child = content_[0].widget().layout(tree.children[0], context, limits.loose());
  const Size size = own.resolve(width_, height_, {child.size().width + padding_.horizontal(),
                                                  child.size().height + padding_.vertical()});
  // Padding larger than the container leaves zero room, not a negative size: 10 wide with 16 of
  // padding gives 0.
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
  // The clip starts after the container's own quad, so it cuts the content but not the shadow or
  // border.
  if (clip_) list.push_clip(bounds);
  children::draw(children(), tree, context, list, node, origin, cursor);
  if (clip_) list.pop_clip();
  context.text_color = inherited;
}

EventStatus Container::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                                Point origin, Cursor cursor, Shell& shell) const {
  // A clipped container hides the pointer from content outside its bounds.
  if (clip_ && cursor && !node.bounds.translated({origin.x, origin.y}).contains(*cursor)) cursor.reset();
  // The event itself still goes through, so a Button inside can drop its press on a release
  // outside the clip, without publishing.
  return children::on_event(children(), tree, context, event, node, origin, cursor, shell, true);
}

bool Container::hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const {
  if (style_ && children::inside(node, origin, point)) {
    // No context is passed here, so the style is asked with a default Theme; only whether it
    // paints a background or border matters.
    const ContainerAppearance a = style_(Theme{});
    if ((a.background && paints(*a.background)) || (a.border.width > 0 && a.border.color.a > 0)) return true;
  }
  if (clip_ && !children::inside(node, origin, point)) return false;
  // An unpainted container is hit only where its content is, which lets a Stack pass the pointer
  // to a lower layer.
  return children::hit(children(), tree, node, origin, point);
}

std::unique_ptr<WidgetState> Stack::make_state() const { return std::make_unique<StackState>(); }

LayoutNode Stack::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_).height(height_);
  std::vector<LayoutNode> nodes(layers_.size());
  Size size{};
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Widget& w = layers_[i].widget();
    // Layers that fill either axis wait for the second pass: they adapt to the stack's size and
    // have no say in it.
    if (w.width().is_fill() || w.height().is_fill()) continue;
    nodes[i] = w.layout(tree.children[i], context, limits.loose());
    size.width = std::max(size.width, nodes[i].size().width);
    size.height = std::max(size.height, nodes[i].size().height);
  }
  size = outer.resolve(width_, height_, size);
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const Widget& w = layers_[i].widget();
    if (!(w.width().is_fill() || w.height().is_fill())) continue;
    // Filled axes are forced to the full size and others may be smaller. In a 200 by 100 stack, a
    // layer filling only its width gets a minimum of 200 by 0 and a maximum of 200 by 100.
    const Limits stretched{{w.width().is_fill() ? size.width : 0, w.height().is_fill() ? size.height : 0}, size};
    nodes[i] = w.layout(tree.children[i], context, stretched);
  }
  return LayoutNode(size, std::move(nodes));
}

std::optional<std::size_t> Stack::pointer_layer(const Tree& tree, const LayoutNode& node, Point origin,
                                                Cursor cursor) const {
  // A grab wins even without a cursor, so the layer that took the press stays the owner when the
  // cursor is gone.
  if (const auto& state = tree.as<StackState>(); state.grab) return state.grab;
  if (!cursor) return std::nullopt;
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({layers_.size(), tree.children.size(), node.children.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = n - 1 - k;
    if (layers_[i].widget().hit(tree.children[i], node.children[i], inner, *cursor)) return i;
  }
  return std::nullopt;
}

namespace {

// Layers under the pointer's layer do not see the pointer; while a layer
// holds a press, it alone sees it.
Cursor layer_cursor(std::size_t layer, std::optional<std::size_t> pointer, bool grabbed, Cursor cursor) {
  if (!pointer) return cursor;
  // With pointer 1 of three layers, layer 0 sees no cursor while 1 and 2 do; once 1 has the grab,
  // 2 loses it as well.
  if (grabbed ? layer != *pointer : layer < *pointer) return {};
  return cursor;
}

} // namespace

void Stack::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                 Cursor cursor) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({layers_.size(), tree.children.size(), node.children.size()});
  const auto pointer = pointer_layer(tree, node, origin, cursor);
  const bool grabbed = tree.as<StackState>().grab.has_value();
  const std::optional<Rect> clip = list.clip();
  for (std::size_t i = 0; i < n; ++i) {
    if (clip && node.children[i].bounds.translated({inner.x, inner.y}).intersection(*clip).empty()) continue;
    layers_[i].widget().draw(tree.children[i], context, list, node.children[i], inner,
                             layer_cursor(i, pointer, grabbed, cursor));
  }
}

EventStatus Stack::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                            Cursor cursor, Shell& shell) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({layers_.size(), tree.children.size(), node.children.size()});
  auto& state = tree.as<StackState>();
  // Both values are read before the event is dispatched, so the release that ends a grab still
  // reaches the grabbing layer with its cursor.
  const auto pointer = pointer_layer(tree, node, origin, cursor);
  const bool grabbed = state.grab.has_value();
  const bool stops = children::stops_at_capture(event);
  EventStatus status = EventStatus::Ignored;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = n - 1 - k;
    if (status == EventStatus::Captured && stops) break;
    // Events that do not stop at a capture still go to the lower layers, but without a cursor, so
    // a hover there can end.
    const Cursor c = status == EventStatus::Captured ? Cursor{} : layer_cursor(i, pointer, grabbed, cursor);
    if (layers_[i].widget().on_event(tree.children[i], context, event, node.children[i], inner, c, shell) ==
        EventStatus::Captured)
      status = EventStatus::Captured;
  }
  // The hit layer gets the grab even if it ignored the press. A second button pressed during a
  // grab leaves it as it is.
  if (const auto* press = std::get_if<MousePressed>(&event); press && !grabbed && pointer) {
    state.grab = pointer;
    state.button = press->button;
  } else if (const auto* release = std::get_if<MouseReleased>(&event); release && release->button == state.button) {
    state.grab.reset();
  } else if (const auto* focus = std::get_if<WindowFocused>(&event); focus && !focus->focused) {
    state.grab.reset(); // the release goes elsewhere
  }
  return status;
}

Interaction Stack::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  const auto pointer = pointer_layer(tree, node, origin, cursor);
  if (!pointer) return children::interaction(layers_, tree, node, origin, cursor, true);
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const Interaction i =
      layers_[*pointer].widget().interaction(tree.children[*pointer], node.children[*pointer], inner, cursor);
  // Content that asks for no shape still hides the shapes under it.
  return i == Interaction::None ? Interaction::Idle : i;
}

void Stack::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                     std::vector<Overlay>& out) const {
  const Point inner = origin + Vector{node.bounds.x, node.bounds.y};
  const std::size_t n = std::min({layers_.size(), tree.children.size(), node.children.size()});
  const auto pointer = pointer_layer(tree, node, origin, cursor);
  const bool grabbed = tree.as<StackState>().grab.has_value();
  for (std::size_t i = 0; i < n; ++i)
    layers_[i].widget().overlays(tree.children[i], context, node.children[i], inner,
                                 layer_cursor(i, pointer, grabbed, cursor), out);
}

} // namespace tarvel::ui
