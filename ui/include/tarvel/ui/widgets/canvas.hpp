#pragma once
// Canvas: a program draws paths, fills, strokes and text into a Frame each
// time the widget is drawn. Rectangles, rounded or not, become the
// renderer's quads; other paths are rasterised on the CPU within their own
// bounds with exact area coverage (analytic anti-aliasing), so edges are
// smooth without MSAA; text goes through the glyph atlas.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class Path {
public:
  Path& move_to(Point p);
  Path& line_to(Point p);
  Path& quadratic_to(Point control, Point to);
  Path& bezier_to(Point c1, Point c2, Point to);
  Path& close();
  static Path rectangle(Rect r);
  static Path circle(Point center, float radius);
  // Polylines, one per subpath, curves flattened.
  const std::vector<std::vector<Point>>& polylines() const { return lines_; }
  const std::vector<bool>& closed() const { return closed_; }
  // The rectangle when the path is exactly one made by `rectangle`.
  const std::optional<Rect>& as_rectangle() const { return rectangle_; }

private:
  std::vector<std::vector<Point>> lines_{};
  std::vector<bool> closed_{};
  std::optional<Rect> rectangle_{};
};

struct Stroke {
  Color color{Color::black()};
  float width{1};
};

// What a program drew, in order: later items over earlier ones.
class Frame {
public:
  Frame(Size size, float scale) : size_(size), scale_(scale) {}
  void fill(const Path& path, Color color);
  void fill_rectangle(Rect r, Color color) { fill_rounded_rectangle(r, Radius(), color); }
  void fill_rounded_rectangle(Rect r, Radius radius, Color color);
  void stroke(const Path& path, const Stroke& stroke);
  void fill_text(std::string text, Point top_left, float size, Color color,
                 float line_height = defaults::kCanvasLineHeight);
  // Width and height of a line of text at `size`.
  Size measure_text(const std::string& text, float size, float line_height = defaults::kLineHeight) const;
  Size size() const { return size_; }
  float scale() const { return scale_; }

  struct Rectangle { Rect bounds; Radius radius; Color color; };
  struct Shape { std::vector<std::vector<Point>> polygons; Color color; };
  struct Label { std::string text; Point at; float size; float line_height; Color color; };
  using Item = std::variant<Rectangle, Shape, Label>;
  const std::vector<Item>& items() const { return items_; }
  void set_fonts(FontSystem* fonts) { fonts_ = fonts; }

private:
  Size size_;
  float scale_;
  FontSystem* fonts_{nullptr};
  std::vector<Item> items_{};
};

// `state` is the program's own per-widget state (a drag flag, a button
// mask), made by `make_state` and kept as long as the widget's place in the
// tree; a program that makes none gets an empty one.
class CanvasProgram {
public:
  virtual ~CanvasProgram() = default;
  virtual std::unique_ptr<WidgetState> make_state() const { return std::make_unique<WidgetState>(); }
  virtual void draw(const WidgetState& state, Frame& frame, Cursor cursor) const = 0;
  virtual EventStatus on_event(WidgetState&, const Event&, Rect /*bounds*/, Cursor, Shell&) const {
    return EventStatus::Ignored;
  }
  virtual Interaction interaction(const WidgetState&, Rect /*bounds*/, Cursor) const { return Interaction::None; }
  // Whether `point` is over content that hides the layers below (Widget::hit);
  // a program that takes no input (a decoration over the board) answers false.
  virtual bool hit(const WidgetState&, Rect bounds, Point point) const { return bounds.contains(point); }
};

class Canvas : public Widget {
public:
  explicit Canvas(std::shared_ptr<const CanvasProgram> program) : program_(std::move(program)) {}
  Canvas& width(Length w) { width_ = w; return *this; }
  Canvas& height(Length h) { height_ = h; return *this; }
  operator Element() const& { return make_element<Canvas>(*this); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  // Each program kind keeps its own state type.
  std::type_index tag() const override {
    const auto& program = *program_;
    return typeid(program);
  }
  std::unique_ptr<WidgetState> make_state() const override { return program_->make_state(); }
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    return LayoutNode(limits.resolve(width_, height_, {}));
  }
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  bool hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const override;

private:
  std::shared_ptr<const CanvasProgram> program_;
  Length width_{Fill}, height_{Fill};
};

inline Canvas canvas(std::shared_ptr<const CanvasProgram> program) { return Canvas(std::move(program)); }

// Coverage of `polygons` (non-zero winding) on a width × height grid, one
// float per pixel in 0..1, from signed areas accumulated per cell.
std::vector<float> rasterize(const std::vector<std::vector<Point>>& polygons, std::uint32_t width, std::uint32_t height);

// A shape rasterised within its own bounds, clipped to a canvas of
// `canvas_width` × `canvas_height` device pixels: the picture (its key names
// all of its pixels) and where it sits on the canvas, in device pixels.
struct ShapeRaster {
  std::shared_ptr<ImageData> image;
  std::uint32_t x{0}, y{0};
};
std::optional<ShapeRaster> rasterize_shape(const Frame::Shape& shape, float scale, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height);

} // namespace tarvel::ui
