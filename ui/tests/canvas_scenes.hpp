#pragma once
// Canvas scenes of the board screen (remote cursors with name tags, the
// colour picker's saturation/value field and hue strip) and the former
// CPU path that drew a frame: every shape rasterised over the whole canvas
// into one picture, text on top. Tests compare the two; the benchmark
// times them against each other.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/widgets/canvas.hpp"

namespace tarvel::ui::scenes {

inline Color hsv(float hue, float s, float v) {
  const float h = std::fmod(hue, 360.0f) / 60.0f;
  const float c = v * s, x = c * (1 - std::abs(std::fmod(h, 2.0f) - 1)), m = v - c;
  float r = 0, g = 0, b = 0;
  if (h < 1) { r = c; g = x; }
  else if (h < 2) { r = x; g = c; }
  else if (h < 3) { g = c; b = x; }
  else if (h < 4) { g = x; b = c; }
  else if (h < 5) { r = x; b = c; }
  else { r = c; b = x; }
  return {r + m, g + m, b + m, 1};
}

struct CursorItem {
  std::string name;
  Point at;
  Color color;
};

// 20 participants spread over a 1920 × 1080 board, none overlapping.
inline std::vector<CursorItem> twenty_cursors() {
  static const char* names[] = {"Анна", "Борис", "Вера", "Глеб", "Дина", "Егор", "Жанна", "Зоя", "Игорь", "Кира",
                                "Лев", "Мира", "Нина", "Олег", "Павел", "Рита", "Семён", "Таня", "Ульяна", "Фёдор"};
  std::vector<CursorItem> out;
  for (int i = 0; i < 20; ++i)
    out.push_back({names[i], {100.0f + 360.0f * float(i % 5) + 0.37f * float(i), 120.0f + 230.0f * float(i / 5) + 0.61f * float(i)},
                   hsv(18.0f * float(i), 0.8f, 0.85f)});
  return out;
}

// The remote-cursor overlay: an arrow stroked white then filled, and a name tag.
class RemoteCursors : public CanvasProgram {
public:
  explicit RemoteCursors(std::vector<CursorItem> items) : items_(std::move(items)) {}
  void draw(const WidgetState&, Frame& frame, Cursor) const override {
    for (const CursorItem& c : items_) {
      const float x = c.at.x, y = c.at.y;
      Path arrow;
      arrow.move_to({x, y}).line_to({x + 13.1f, y + 9.7f}).line_to({x + 5.6f, y + 9.7f}).line_to({x + 1.9f, y + 16.2f}).close();
      frame.stroke(arrow, {Color::white(), 3});
      frame.fill(arrow, c.color);
      if (c.name.empty()) continue;
      const float tw = frame.measure_text(c.name, 12).width;
      frame.fill_rounded_rectangle({x + 11, y + 16, tw + 22, 18}, Radius(std::min((tw + 22) * 0.5f, 9.0f)), c.color);
      frame.fill_text(c.name, {x + 22, y + 19}, 12, Color::white());
    }
  }
  bool hit(const WidgetState&, Rect, Point) const override { return false; }

private:
  std::vector<CursorItem> items_;
};

// The picker's saturation/value field (24 × 24 cells and the marker) above
// its hue strip (72 bands and the marker), in one canvas of 190 × 160.
class ColorField : public CanvasProgram {
public:
  ColorField(float hue, float saturation, float value) : hue_(hue), s_(saturation), v_(value) {}
  void draw(const WidgetState&, Frame& frame, Cursor) const override {
    const float w = 190, h = 140;
    for (int j = 0; j < 24; ++j)
      for (int i = 0; i < 24; ++i)
        frame.fill_rectangle({float(i) * w / 24, float(j) * h / 24, w / 24 + 1, h / 24 + 1},
                             hsv(hue_, float(i) / 23, 1 - float(j) / 23));
    frame.stroke(Path::circle({w * s_, h * (1 - v_)}, 6), {Color::white(), 2});
    frame.stroke(Path::circle({w * s_, h * (1 - v_)}, 7.5f), {Color::black().with_alpha(0.5f), 1});
    const float top = 146, sh = 14;
    for (int i = 0; i < 72; ++i)
      frame.fill_rectangle({float(i) * w / 72, top, w / 72 + 1, sh}, hsv(float(i) / 71 * 360, 1, 1));
    frame.stroke(Path::rectangle({w * hue_ / 360 - 2, top - 1, 4, sh + 2}), {Color::white(), 2});
  }

private:
  float hue_, s_, v_;
};

inline std::vector<std::vector<Point>> rounded_rectangle(Rect r, Radius radius) {
  std::vector<Point> poly;
  auto arc = [&](Point c, float rad, float from) {
    for (int k = 0; k <= 8; ++k) {
      const float a = from + float(k) / 8 * std::numbers::pi_v<float> / 2;
      poly.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
  };
  const float pi = std::numbers::pi_v<float>;
  arc({r.right() - radius.top_right, r.y + radius.top_right}, radius.top_right, -pi / 2);
  arc({r.right() - radius.bottom_right, r.bottom() - radius.bottom_right}, radius.bottom_right, 0);
  arc({r.x + radius.bottom_left, r.bottom() - radius.bottom_left}, radius.bottom_left, pi / 2);
  arc({r.x + radius.top_left, r.y + radius.top_left}, radius.top_left, pi);
  return {poly};
}

// The former path: every shape and rectangle over the whole canvas into one
// straight-alpha picture (its key from alpha and red only, as it was).
inline std::shared_ptr<ImageData> cpu_canvas_picture(const Frame& frame, float scale) {
  const auto w = static_cast<std::uint32_t>(std::lround(frame.size().width * scale));
  const auto h = static_cast<std::uint32_t>(std::lround(frame.size().height * scale));
  auto image = std::make_shared<ImageData>();
  image->width = w;
  image->height = h;
  image->pixels.assign(std::size_t(w) * h * 4, 0);
  std::vector<float> premultiplied(std::size_t(w) * h * 4, 0.0f);
  for (const Frame::Item& item : frame.items()) {
    std::vector<std::vector<Point>> polys;
    Color c{};
    if (const auto* r = std::get_if<Frame::Rectangle>(&item)) {
      polys = rounded_rectangle(r->bounds, r->radius);
      c = r->color;
    } else if (const auto* s = std::get_if<Frame::Shape>(&item)) {
      polys = s->polygons;
      c = s->color;
    } else {
      continue;
    }
    for (auto& poly : polys)
      for (Point& p : poly) p = {p.x * scale, p.y * scale};
    const auto cover = rasterize(polys, w, h);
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
      image->pixels[i + k] =
          static_cast<std::uint8_t>(a > 0 ? std::lround(std::min(1.0f, premultiplied[i + k] / a) * 255) : 0);
    image->pixels[i + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
    hash = (hash ^ image->pixels[i + 3] ^ (std::uint64_t(image->pixels[i]) << 8)) * 1099511628211ull;
  }
  image->key = hash ^ (std::uint64_t(w) << 40) ^ (std::uint64_t(h) << 20);
  return image;
}

// Replays only the text of another program's frame (the former path drew
// text after the picture).
class LabelsOf : public CanvasProgram {
public:
  explicit LabelsOf(std::shared_ptr<const CanvasProgram> program) : program_(std::move(program)) {}
  void draw(const WidgetState& state, Frame& frame, Cursor cursor) const override {
    Frame all(frame.size(), frame.scale());
    program_->draw(state, all, cursor);
    for (const Frame::Item& item : all.items())
      if (const auto* l = std::get_if<Frame::Label>(&item)) frame.fill_text(l->text, l->at, l->size, l->color, l->line_height);
  }

private:
  std::shared_ptr<const CanvasProgram> program_;
};

} // namespace tarvel::ui::scenes
