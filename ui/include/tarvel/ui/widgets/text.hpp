/*
 * Describes a piece of text and how to set it: font, size, colour, wrapping and alignment are
 * collected by chained setters, then read by layout() and draw() once the object has become an
 * Element. The widget holds only settings and its own copy of the string. draw_paragraph is a free
 * function, so code that already has a laid-out Paragraph can draw it without a Text widget.
 */
#pragma once
// A run of text: height = size × line height × lines.

#include <optional>
#include <string>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class Text : public Widget {
public:
  explicit Text(std::string content) : content_(std::move(content)) {}
  Text& size(float s) { size_ = s; return *this; }
  Text& line_height(float lh) { line_height_ = lh; return *this; }
  // Replaces the whole font, weight included, so call it before bold(): text(s).bold().font(f)
  // ends up with the weight of f.
  Text& font(Font f) { font_ = f; return *this; }
  Text& bold() { font_.weight = Weight::Bold; return *this; }
  Text& color(Color c) { color_ = c; return *this; }
  // Kept apart from color_: neither setter clears the other, so both can be set at once, unlike
  // tint() and style() of Svg.
  Text& style(ColorStyle s) { style_ = std::move(s); return *this; }
  Text& width(Length w) { width_ = w; return *this; }
  Text& height(Length h) { height_ = h; return *this; }
  Text& align_x(Alignment a) { align_x_ = a; return *this; }
  Text& align_y(Alignment a) { align_y_ = a; return *this; }
  Text& wrap(bool w) { wrap_ = w; return *this; }
  operator Element() const& { return make_element<Text>(*this); }
  operator Element() && { return make_element<Text>(std::move(*this)); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  bool hit(const Tree&, const LayoutNode& node, Point origin, Point point) const override {
    return children::inside(node, origin, point);
  }

private:
  std::string content_;
  float size_{defaults::kTextSize};
  // A factor of the size, not a distance: size 20 with line height 1.5 gives 30 per line, so two
  // lines are 60 high.
  float line_height_{defaults::kLineHeight};
  Font font_{};
  // nullopt means no colour was asked for, which a fully transparent colour could not express.
  std::optional<Color> color_{};
  ColorStyle style_{};
  Length width_{Shrink}, height_{Shrink};
  // These matter only when the width or height setting leaves the box larger than the text.
  Alignment align_x_{Alignment::Start}, align_y_{Alignment::Start};
  bool wrap_{defaults::kTextWraps};
};

inline Text text(std::string content) { return Text(std::move(content)); }

// Draws a laid-out paragraph with its top-left corner at `at`.
void draw_paragraph(Context& context, DrawList& list, const Paragraph& paragraph, Point at, Color color,
                    Alignment align_x = Alignment::Start, float box_width = 0);

} // namespace tarvel::ui
