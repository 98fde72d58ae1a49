#pragma once
// Canvas: a program draws paths, fills, strokes and text into a Frame each
// time the widget is drawn. Paths are rasterised on the CPU with exact area
// coverage (analytic anti-aliasing), so edges are smooth without MSAA.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/ui/defaults.hpp"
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

private:
  std::vector<std::vector<Point>> lines_{};
  std::vector<bool> closed_{};
};

struct Stroke {
  Color color{Color::black()};
  float width{1};
};

class Frame {
public:
  Frame(Size size, float scale) : size_(size), scale_(scale) {}
  void fill(const Path& path, Color color);
  void fill_rectangle(Rect r, Color color) { fill(Path::rectangle(r), color); }
  void stroke(const Path& path, const Stroke& stroke);
  void fill_text(std::string text, Point top_left, float size, Color color);
  // Width and height of a line of text at `size`.
  Size measure_text(const std::string& text, float size) const;
  Size size() const { return size_; }

  struct Shape { std::vector<std::vector<Point>> polygons; Color color; };
  struct Label { std::string text; Point at; float size; Color color; };
  const std::vector<Shape>& shapes() const { return shapes_; }
  const std::vector<Label>& labels() const { return labels_; }
  void set_fonts(FontSystem* fonts) { fonts_ = fonts; }

private:
  Size size_;
  float scale_;
  FontSystem* fonts_{nullptr};
  std::vector<Shape> shapes_{};
  std::vector<Label> labels_{};
};

class CanvasProgram {
public:
  virtual ~CanvasProgram() = default;
  virtual void draw(Frame& frame, Cursor cursor) const = 0;
  virtual EventStatus on_event(const Event&, Rect /*bounds*/, Cursor, Shell&) const { return EventStatus::Ignored; }
};

class Canvas : public Widget {
public:
  explicit Canvas(std::shared_ptr<const CanvasProgram> program) : program_(std::move(program)) {}
  Canvas& width(Length w) { width_ = w; return *this; }
  Canvas& height(Length h) { height_ = h; return *this; }
  operator Element() const& { return make_element<Canvas>(*this); }

  Length width() const override { return width_; }
  Length height() const override { return height_; }
  LayoutNode layout(Tree&, Context&, const Limits& limits) const override {
    return LayoutNode(limits.resolve(width_, height_, {}));
  }
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;

private:
  std::shared_ptr<const CanvasProgram> program_;
  Length width_{Fill}, height_{Fill};
};

inline Canvas canvas(std::shared_ptr<const CanvasProgram> program) { return Canvas(std::move(program)); }

// Coverage of `polygons` (non-zero winding) on a width × height grid, one
// float per pixel in 0..1, from signed areas accumulated per cell.
std::vector<float> rasterize(const std::vector<std::vector<Point>>& polygons, std::uint32_t width, std::uint32_t height);

} // namespace tarvel::ui
