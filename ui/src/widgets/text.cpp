/*
 * Measures and draws text, and gives other widgets draw_paragraph for text they have shaped
 * themselves. Layout and draw each ask the font system for the paragraph, so both must use the
 * same content, size and font for the bounds to fit.
 */
#include "tarvel/ui/widgets/text.hpp"

#include <cmath>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

LayoutNode Text::layout(Tree&, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_).height(height_);
  // A width of 0 means no wrapping, which also covers an unbounded width.
  const float wrap = wrap_ && std::isfinite(limits.max.width) ? limits.max.width : 0.0f;
  const auto paragraph = context.fonts.layout({content_, size_, line_height_, font_, wrap});
  return LayoutNode(outer.resolve(width_, height_, paragraph->bounds));
}

// Turns shaped lines into glyph quads. Positions are rounded in device pixels and divided by the
// scale again, because the draw list takes layout units. At scale 1.5 a baseline of 10.2 becomes
// 15.3, rounds to 15 and is drawn at 10.
void draw_paragraph(Context& context, DrawList& list, const Paragraph& paragraph, Point at, Color color,
                    Alignment align_x, float box_width) {
  const float scale = context.scale;
  const float pixel_size = paragraph.size * scale;
  for (std::size_t l = 0; l < paragraph.lines.size(); ++l) {
    const TextLine& line = paragraph.lines[l];
    const float x0 = at.x + aligned_offset(align_x, box_width, line.width);
    // Baselines sit on whole device pixels so glyphs stay crisp.
    const float baseline = std::round((at.y + paragraph.line_height_px * static_cast<float>(l) + paragraph.baseline) *
                                      scale) / scale;
    for (const ShapedGlyph& g : line.glyphs) {
      const RasterGlyph& r = context.fonts.raster(g.face, g.glyph, pixel_size);
      // Blank glyphs such as spaces have nothing to draw; their advance is already in the
      // positions of the others.
      if (r.empty) continue;
      const float px = std::round((x0 + g.x) * scale);
      const float left = px + r.left;
      const float top = std::round((baseline + g.y_offset) * scale) - r.top;
      list.glyph({{left / scale, top / scale, r.width / scale, r.height / scale},
                  r.source,
                  color,
                  r.color ? GlyphAtlas::Color : GlyphAtlas::Mask});
    }
  }
}

void Text::draw(const Tree&, Context& context, DrawList& list, const LayoutNode& node, Point origin, Cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  // The half unit of slack keeps text that just fitted in layout from breaking onto another line
  // through rounding.
  const float wrap = wrap_ ? b.width + 0.5f : 0.0f;
  auto paragraph = context.fonts.layout({content_, size_, line_height_, font_, wrap});
  if (paragraph->bounds.width > b.width + 0.5f && wrap > 0) {
    paragraph = context.fonts.layout({content_, size_, line_height_, font_, b.width});
  }
  Color c = color_.value_or(context.text_color);
  // The style's colour comes first, then the widget's own, then the inherited one; a style may
  // leave its colour empty.
  if (style_) {
    if (auto s = style_(context.theme).color) c = *s;
  }
  const float y = b.y + aligned_offset(align_y_, b.height, paragraph->bounds.height);
  draw_paragraph(context, list, *paragraph, {b.x, y}, c, align_x_, b.width);
}

} // namespace tarvel::ui
