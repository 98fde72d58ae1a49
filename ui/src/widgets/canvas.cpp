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
  if (p0.y == p1.y) return;
  float dir = 1;
  if (p0.y > p1.y) { std::swap(p0, p1); dir = -1; }
  const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
  float x = p0.x;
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
      if (xi < 0) xi = 0;
      if (xi > int(w)) return;
      acc[row + std::size_t(xi)] += v;
    };
    if (x1i <= x0i + 1) {
      const float xmf = 0.5f * (x + xnext) - x0f;
      add(x0i, d - d * xmf);
      add(x0i + 1, d * xmf);
    } else {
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
  std::vector<float> acc(std::size_t(w + 1) * h, 0.0f);
  for (const auto& poly : polygons)
    for (std::size_t i = 0; i < poly.size(); ++i) accumulate(acc, w, h, poly[i], poly[(i + 1) % poly.size()]);
  std::vector<float> out(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    float sum = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      sum += acc[std::size_t(y) * (w + 1) + x];
      out[std::size_t(y) * w + x] = std::min(1.0f, std::abs(sum));
    }
  }
  return out;
}

Path& Path::move_to(Point p) { lines_.push_back({p}); closed_.push_back(false); return *this; }
Path& Path::line_to(Point p) {
  if (lines_.empty()) return move_to(p);
  lines_.back().push_back(p);
  return *this;
}
Path& Path::quadratic_to(Point c, Point to) {
  if (lines_.empty()) move_to(c);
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
  if (!closed_.empty()) closed_.back() = true;
  return *this;
}
Path Path::rectangle(Rect r) {
  Path p;
  p.move_to(r.position()).line_to({r.right(), r.y}).line_to({r.right(), r.bottom()}).line_to({r.x, r.bottom()}).close();
  return p;
}
Path Path::circle(Point c, float radius) {
  Path p;
  const int n = std::max(16, int(radius * 2));
  for (int i = 0; i < n; ++i) {
    const float a = 2 * std::numbers::pi_v<float> * float(i) / float(n);
    const Point q{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
    if (i == 0) p.move_to(q); else p.line_to(q);
  }
  return p.close();
}

void Frame::fill(const Path& path, Color color) {
  Shape s{{}, color};
  for (const auto& l : path.polylines()) s.polygons.push_back(l);
  shapes_.push_back(std::move(s));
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
    if (path.closed()[k] && !pts.empty()) pts.push_back(pts.front());
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Point a = pts[i], b = pts[i + 1];
      const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (len == 0) continue;
      const float nx = -dy / len * r, ny = dx / len * r;
      s.polygons.push_back({{a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}, {a.x + nx, a.y + ny}});
      disc(b);
    }
    if (!pts.empty()) disc(pts.front());
  }
  shapes_.push_back(std::move(s));
}

void Frame::fill_text(std::string text, Point top_left, float size, Color color) {
  labels_.push_back({std::move(text), top_left, size, color});
}

Size Frame::measure_text(const std::string& text, float size) const {
  if (!fonts_) return {};
  return fonts_->layout({text, size, defaults::kLineHeight, {}, 0})->bounds;
}

void Canvas::draw(const Tree&, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                  Cursor cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  Frame frame(b.size(), context.scale);
  frame.set_fonts(&context.fonts);
  program_->draw(frame, cursor ? Cursor{Point{cursor->x - b.x, cursor->y - b.y}} : Cursor{});
  const auto w = static_cast<std::uint32_t>(std::lround(b.width * context.scale));
  const auto h = static_cast<std::uint32_t>(std::lround(b.height * context.scale));
  if (w == 0 || h == 0) return;
  if (!frame.shapes().empty()) {
    auto image = std::make_shared<ImageData>();
    image->width = w;
    image->height = h;
    image->pixels.assign(std::size_t(w) * h * 4, 0);
    std::vector<float> premultiplied(std::size_t(w) * h * 4, 0.0f);
    for (const auto& shape : frame.shapes()) {
      auto polys = shape.polygons;
      for (auto& poly : polys)
        for (Point& p : poly) p = {p.x * context.scale, p.y * context.scale};
      const auto cover = rasterize(polys, w, h);
      const Color c = shape.color;
      for (std::size_t i = 0; i < cover.size(); ++i) {
        const float a = cover[i] * c.a;
        if (a <= 0) continue;
        float* d = &premultiplied[i * 4];
        d[0] = c.r * a + d[0] * (1 - a);
        d[1] = c.g * a + d[1] * (1 - a);
        d[2] = c.b * a + d[2] * (1 - a);
        d[3] = a + d[3] * (1 - a);
      }
    }
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
      const float a = premultiplied[i + 3];
      for (int k = 0; k < 3; ++k)
        image->pixels[i + k] = static_cast<std::uint8_t>(a > 0 ? std::lround(std::min(1.0f, premultiplied[i + k] / a) * 255) : 0);
      image->pixels[i + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
      hash = (hash ^ image->pixels[i + 3] ^ (std::uint64_t(image->pixels[i]) << 8)) * 1099511628211ull;
    }
    image->key = hash ^ (std::uint64_t(w) << 40) ^ (std::uint64_t(h) << 20);
    list.image({b, image, 1.0f, std::nullopt});
  }
  for (const auto& label : frame.labels()) {
    const auto p = context.fonts.layout({label.text, label.size, defaults::kLineHeight, {}, 0});
    draw_paragraph(context, list, *p, {b.x + label.at.x, b.y + label.at.y}, label.color);
  }
}

EventStatus Canvas::on_event(Tree&, Context&, const Event& event, const LayoutNode& node, Point origin, Cursor cursor,
                             Shell& shell) const {
  return program_->on_event(event, node.bounds.translated({origin.x, origin.y}), cursor, shell);
}

} // namespace tarvel::ui
