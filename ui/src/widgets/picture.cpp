/*
 * Draws vector icons, decoded pictures and custom shader programs inside their layout bounds.
 * Icons and pictures are requested at their size in device pixels, so they match the display
 * scale, and a source that cannot be read draws nothing. The shader widget keeps no logic of its
 * own: it passes its tree state and translated bounds to the program.
 */
#include "tarvel/ui/widgets/picture.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

LayoutNode Svg::layout(Tree&, Context&, const Limits& limits) const {
  // Without a size an icon is square at the width it gets.
  Size s = limits.resolve(width_, height_, {24, 24});
  // A shrinking height follows a width that was set or filled: a width of 40 gives 40 by 40,
  // unless the limits allow less height.
  if (height_.kind == Length::Kind::Shrink && width_.kind != Length::Kind::Shrink) s.height = limits.clamp({s.width, s.width}).height;
  return LayoutNode(s);
}

void Svg::draw(const Tree&, Context& context, DrawList& list, const LayoutNode& node, Point origin, Cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // The icon is rasterised for the screen, not for layout units: 24 units at scale 1.5 become 36
  // pixels.
  const auto w = static_cast<std::uint32_t>(std::lround(b.width * context.scale));
  const auto h = static_cast<std::uint32_t>(std::lround(b.height * context.scale));
  auto pixels = context.pictures.svg(source_, w, h);
  if (!pixels) return; // a broken icon draws nothing; the board goes on
  std::optional<Color> tint;
  if (style_) tint = style_(context.theme).color;
  list.image({b, *pixels, 1.0f, tint});
}

// Ready pixels win over encoded bytes. Returns null when decoding fails, which layout turns into
// an empty natural size and draw into no output.
std::shared_ptr<const ImageData> Image::resolve(Context& context) const {
  if (pixels_) return pixels_;
  auto decoded = context.pictures.decode(encoded_);
  return decoded ? *decoded : nullptr;
}

LayoutNode Image::layout(Tree&, Context& context, const Limits& limits) const {
  const auto pixels = resolve(context);
  const Size natural = pixels ? Size{float(pixels->width), float(pixels->height)} : Size{};
  return LayoutNode(limits.resolve(width_, height_, limits.clamp(natural)));
}

void Image::draw(const Tree&, Context& context, DrawList& list, const LayoutNode& node, Point origin, Cursor) const {
  const auto pixels = resolve(context);
  if (!pixels || pixels->width == 0 || pixels->height == 0) return;
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // Contain: the largest size of the picture's aspect inside the bounds, centred.
  const float scale = std::min(b.width / pixels->width, b.height / pixels->height);
  const float w = pixels->width * scale, h = pixels->height * scale;
  const Rect fitted{b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h};
  // At least one device pixel per side, since a very thin picture could otherwise round to zero.
  const auto dw = static_cast<std::uint32_t>(std::max(1l, std::lround(w * context.scale)));
  const auto dh = static_cast<std::uint32_t>(std::max(1l, std::lround(h * context.scale)));
  list.image({fitted, context.pictures.scaled(pixels, dw, dh), opacity_, std::nullopt});
}

void Shader::draw(const Tree& tree, Context&, DrawList& list, const LayoutNode& node, Point origin, Cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // The program's state is dereferenced without a check, here and in the two methods below, so the
  // tree must already hold one.
  list.shader({b, program_->primitive(*tree.state, b)});
}

EventStatus Shader::on_event(Tree& tree, Context&, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  return program_->on_event(*tree.state, event, node.bounds.translated({origin.x, origin.y}), cursor, shell);
}

Interaction Shader::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  return program_->interaction(*tree.state, node.bounds.translated({origin.x, origin.y}), cursor);
}

} // namespace tarvel::ui
