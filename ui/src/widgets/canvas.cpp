/*
 * Lets a program draw into a Frame and turns the recorded items into draw list entries. Paths are
 * flattened to polylines as they are built; filled and stroked shapes are then rasterized on the
 * CPU into coverage images, while plain rectangles become quads and labels go through the font
 * system. Frame coordinates are relative to the canvas and unscaled, and rasterize_shape applies
 * the device scale. Items are emitted in the order they were recorded, so later ones paint over
 * earlier ones.
 */
#include "tarvel/ui/widgets/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::ui {
namespace {

constexpr int kCurveSteps = 16;

// Accumulates one edge's signed area and cover into the cells it crosses.
void accumulate(std::vector<float>& acc, std::uint32_t w, std::uint32_t h, Point p0, Point p1) {
  // A horizontal edge adds no cover, and its slope would divide by zero.
  if (p0.y == p1.y) return;
  float dir = 1;
  // The edge is walked with y growing; dir keeps its original direction as the sign of the cover.
  if (p0.y > p1.y) { std::swap(p0, p1); dir = -1; }
  const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
  float x = p0.x;
  // Moves x to where the edge crosses the top row: from (2, -4) with a slope of 0.5 it becomes 4.
  if (p0.y < 0) x -= p0.y * dxdy;
  const int y_end = std::min(int(h), int(std::ceil(p1.y)));
  for (int y = std::max(0, int(p0.y)); y < y_end; ++y) {
    const float dy = std::min(float(y + 1), p1.y) - std::max(float(y), p0.y);
    const float xnext = x + dxdy * dy;
    const float d = dy * dir;
    float x0 = x, x1 = xnext;
    if (x0 > x1) std::swap(x0, x1);
    const std::size_t row = std::size_t(y) * (w + 1);
    const float x0f = std::floor(x0);
    const int x0i = int(x0f);
    const float x1c = std::ceil(x1);
    const int x1i = int(x1c);
    auto add = [&](int xi, float v) {
      // Cover left of the image still counts for the whole row, so it lands in column 0. Cover
      // right of column w affects no visible pixel and is dropped.
      if (xi < 0) xi = 0;
      if (xi > int(w)) return;
      acc[row + std::size_t(xi)] += v;
    };
    if (x1i <= x0i + 1) {
      // The edge stays within one column on this row. At x 2.25 with d 1, cell 2 gets 0.75 and
      // cell 3 gets 0.25, so the running sum is 0.75 and then 1.
      const float xmf = 0.5f * (x + xnext) - x0f;
      add(x0i, d - d * xmf);
      add(x0i + 1, d * xmf);
    } else {
      // The edge crosses several columns, and the amounts added sum to d. From x 0 to 2 with d 1,
      // s is 0.5 and the cells get 0.25, 0.5 and 0.25.
      const float s = 1.0f / (x1 - x0);
      const float x0f_ = x0 - x0f;
      const float a0 = 0.5f * s * (1.0f - x0f_) * (1.0f - x0f_);
      const float x1f_ = x1 - x1c + 1.0f;
      const float am = 0.5f * s * x1f_ * x1f_;
      add(x0i, d * a0);
      if (x1i == x0i + 2) {
        add(x0i + 1, d * (1.0f - a0 - am));
      } else {
        const float a1 = s * (1.5f - x0f_);
        add(x0i + 1, d * (a1 - a0));
        for (int xi = x0i + 2; xi < x1i - 1; ++xi) add(xi, d * s);
        const float a2 = a1 + float(x1i - x0i - 3) * s;
        add(x1i - 1, d * (1.0f - a2 - am));
      }
      add(x1i, d * am);
    }
    x = xnext;
  }
}

} // namespace

std::vector<float> rasterize(const std::vector<std::vector<Point>>& polygons, std::uint32_t w, std::uint32_t h) {
  // One spare column per row takes the spill of edges that touch the right border.
  std::vector<float> acc(std::size_t(w + 1) * h, 0.0f);
  for (const auto& poly : polygons)
    for (std::size_t i = 0; i < poly.size(); ++i) accumulate(acc, w, h, poly[i], poly[(i + 1) % poly.size()]);
  std::vector<float> out(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    float sum = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      sum += acc[std::size_t(y) * (w + 1) + x];
      // abs accepts either winding direction, and min flattens overlaps: two shapes wound alike
      // sum to 2 and give 1, while opposite ones cancel to 0.
      out[std::size_t(y) * w + x] = std::min(1.0f, std::abs(sum));
    }
  }
  return out;
}

Path& Path::move_to(Point p) {
  // Any added point ends the plain rectangle shortcut. lines_ and closed_ grow together, since
  // stroke indexes both by the same number.
  rectangle_.reset();
  lines_.push_back({p});
  closed_.push_back(false);
  return *this;
}
Path& Path::line_to(Point p) {
  if (lines_.empty()) return move_to(p);
  rectangle_.reset();
  lines_.back().push_back(p);
  return *this;
}
Path& Path::quadratic_to(Point c, Point to) {
  if (lines_.empty()) move_to(c);
  // Copied before the loop, because line_to moves the last point on with each step.
  const Point p0 = lines_.back().back();
  for (int i = 1; i <= kCurveSteps; ++i) {
    const float t = float(i) / kCurveSteps, u = 1 - t;
    line_to({u * u * p0.x + 2 * u * t * c.x + t * t * to.x, u * u * p0.y + 2 * u * t * c.y + t * t * to.y});
  }
  return *this;
}
Path& Path::bezier_to(Point c1, Point c2, Point to) {
  if (lines_.empty()) move_to(c1);
  const Point p0 = lines_.back().back();
  for (int i = 1; i <= kCurveSteps; ++i) {
    const float t = float(i) / kCurveSteps, u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    line_to({a * p0.x + b * c1.x + c * c2.x + d * to.x, a * p0.y + b * c1.y + c * c2.y + d * to.y});
  }
  return *this;
}
Path& Path::close() {
  // The flag matters to stroke; a fill joins the last point to the first either way.
  if (!closed_.empty()) closed_.back() = true;
  return *this;
}
Path Path::rectangle(Rect r) {
  Path p;
  p.move_to(r.position()).line_to({r.right(), r.y}).line_to({r.right(), r.bottom()}).line_to({r.x, r.bottom()}).close();
  // Set last, because move_to and line_to clear it.
  p.rectangle_ = r;
  return p;
}
Path Path::circle(Point c, float radius) {
  Path p;
  // Larger circles get more sides: radius 5 gives 16 and radius 50 gives 100.
  const int n = std::max(16, int(radius * 2));
  for (int i = 0; i < n; ++i) {
    const float a = 2 * std::numbers::pi_v<float> * float(i) / float(n);
    const Point q{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
    if (i == 0) p.move_to(q); else p.line_to(q);
  }
  return p.close();
}

void Frame::fill(const Path& path, Color color) {
  if (path.as_rectangle()) return fill_rectangle(*path.as_rectangle(), color);
  items_.emplace_back(Shape{path.polylines(), color});
}

void Frame::fill_rounded_rectangle(Rect r, Radius radius, Color color) {
  if (r.width <= 0 || r.height <= 0) return;
  items_.emplace_back(Rectangle{r, radius, color});
}

void Frame::stroke(const Path& path, const Stroke& stroke) {
  // Each segment becomes a quad and each joint a disc, all wound the same
  // way so overlaps add instead of cancelling.
  Shape s{{}, stroke.color};
  const float r = stroke.width / 2;
  auto disc = [&](Point c) {
    std::vector<Point> poly;
    const int n = std::max(8, int(r * 4));
    for (int i = 0; i < n; ++i) {
      const float a = 2 * std::numbers::pi_v<float> * float(i) / float(n);
      poly.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    s.polygons.push_back(std::move(poly));
  };
  for (std::size_t k = 0; k < path.polylines().size(); ++k) {
    std::vector<Point> pts = path.polylines()[k];
    // Repeating the first point makes the loop below draw the closing segment and its joint.
    if (path.closed()[k] && !pts.empty()) pts.push_back(pts.front());
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Point a = pts[i], b = pts[i + 1];
      const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (len == 0) continue;
      // The normal scaled to half the width. For (0, 0) to (10, 0) with r 1 it is (0, 1), and the
      // quad spans y -1 to 1.
      const float nx = -dy / len * r, ny = dx / len * r;
      s.polygons.push_back({{a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}, {a.x + nx, a.y + ny}});
      disc(b);
    }
    // The loop puts discs only at segment ends, so the start needs its own. A path of a single
    // point thus becomes a dot.
    if (!pts.empty()) disc(pts.front());
  }
  items_.emplace_back(std::move(s));
}

void Frame::fill_text(std::string text, Point top_left, float size, Color color, float line_height) {
  items_.emplace_back(Label{std::move(text), top_left, size, line_height, color});
}

Size Frame::measure_text(const std::string& text, float size, float line_height) const {
  // Canvas::draw sets the fonts before running the program; without them the size is zero.
  if (!fonts_) return {};
  return fonts_->layout({text, size, line_height, {}, 0})->bounds;
}

std::optional<ShapeRaster> rasterize_shape(const Frame::Shape& shape, float scale, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height) {
  float min_x = kInfinity, min_y = kInfinity, max_x = -kInfinity, max_y = -kInfinity;
  for (const auto& poly : shape.polygons)
    for (const Point p : poly) {
      min_x = std::min(min_x, p.x * scale);
      min_y = std::min(min_y, p.y * scale);
      max_x = std::max(max_x, p.x * scale);
      max_y = std::max(max_y, p.y * scale);
    }
  // Whole device pixels around the shape, inside the canvas.
  const float x0 = std::max(0.0f, std::floor(min_x)), y0 = std::max(0.0f, std::floor(min_y));
  const float x1 = std::min(float(canvas_width), std::ceil(max_x)), y1 = std::min(float(canvas_height), std::ceil(max_y));
  // Nothing to draw for a shape that is empty, fully off the canvas or fully transparent. With no
  // points the bounds stay infinite and fail the comparison.
  if (!(x1 > x0 && y1 > y0) || shape.color.a <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(x1 - x0), h = static_cast<std::uint32_t>(y1 - y0);
  std::vector<std::vector<Point>> polys = shape.polygons;
  // Points become pixels relative to the image corner. Those beyond the canvas stay in, and
  // accumulate clips them.
  for (auto& poly : polys)
    for (Point& p : poly) p = {p.x * scale - x0, p.y * scale - y0};
  const std::vector<float> cover = rasterize(polys, w, h);
  auto image = std::make_shared<ImageData>();
  image->width = w;
  image->height = h;
  image->pixels.resize(std::size_t(w) * h * 4);
  const Color c = shape.color;
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255)),
                               static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255)),
                               static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255))};
  for (std::size_t i = 0; i < cover.size(); ++i) {
    std::uint8_t* d = &image->pixels[i * 4];
    d[0] = rgb[0];
    d[1] = rgb[1];
    d[2] = rgb[2];
    // Coverage goes into alpha alone, and the colour is not premultiplied: half cover of an opaque
    // colour stores 128.
    d[3] = static_cast<std::uint8_t>(std::lround(cover[i] * std::min(1.0f, c.a) * 255));
  }
  // The key names every byte, so two shapes that differ in any channel never share a texture.
  image->key = content_hash({reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size()}) ^
               (std::uint64_t(w) << 40) ^ (std::uint64_t(h) << 20);
  return ShapeRaster{std::move(image), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0)};
}

void Canvas::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                  Cursor cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  const float scale = context.scale;
  const auto w = static_cast<std::uint32_t>(std::lround(b.width * scale));
  const auto h = static_cast<std::uint32_t>(std::lround(b.height * scale));
  if (w == 0 || h == 0) return;
  Frame frame(b.size(), scale);
  frame.set_fonts(&context.fonts);
  program_->draw(*tree.state, frame, cursor ? Cursor{Point{cursor->x - b.x, cursor->y - b.y}} : Cursor{});
  if (frame.items().empty()) return;
  list.push_clip(b);
  for (const Frame::Item& item : frame.items()) {
    if (const auto* r = std::get_if<Frame::Rectangle>(&item)) {
      list.quad({r->bounds.translated({b.x, b.y}), r->color, Border{Color::transparent(), 0, r->radius}, {}});
    } else if (const auto* shape = std::get_if<Frame::Shape>(&item)) {
      if (auto raster = rasterize_shape(*shape, scale, w, h)) {
        // Back from device pixels to layout units: at scale 2, a raster at x 10 and 30 wide lands
        // 5 in and 15 wide. It must be worked out before the image is moved away.
        const Rect at{b.x + float(raster->x) / scale, b.y + float(raster->y) / scale,
                      float(raster->image->width) / scale, float(raster->image->height) / scale};
        list.image({at, std::move(raster->image), 1.0f, std::nullopt});
      }
    } else if (const auto* label = std::get_if<Frame::Label>(&item)) {
      const auto p = context.fonts.layout({label->text, label->size, label->line_height, {}, 0});
      draw_paragraph(context, list, *p, {b.x + label->at.x, b.y + label->at.y}, label->color);
    }
  }
  list.pop_clip();
}

EventStatus Canvas::on_event(Tree& tree, Context&, const Event& event, const LayoutNode& node, Point origin,
                             Cursor cursor, Shell& shell) const {
  // Here the program gets the bounds and cursor unshifted, whereas draw hands it a cursor relative
  // to the canvas.
  return program_->on_event(*tree.state, event, node.bounds.translated({origin.x, origin.y}), cursor, shell);
}

Interaction Canvas::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  return program_->interaction(*tree.state, node.bounds.translated({origin.x, origin.y}), cursor);
}

bool Canvas::hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const {
  return program_->hit(*tree.state, node.bounds.translated({origin.x, origin.y}), point);
}

} // namespace tarvel::ui
