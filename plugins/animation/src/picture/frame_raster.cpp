#include "tarvel/plugins/animation/picture/frame_raster.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace tarvel::plugin_animation::picture {
namespace {

// Coordinates are clamped this far around the picture, in pixels: the rasteriser's fixed
// point must not overflow, and nothing out there is seen.
constexpr float kCoordinateReach = 32768.0f;

std::uint32_t div255(std::uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

FT_Pos to_26_6(float v, float extent) {
  if (!std::isfinite(v)) v = 0.0f;
  v = std::clamp(v * extent, -kCoordinateReach, kCoordinateReach + extent);
  return static_cast<FT_Pos>(std::lround(v * 64.0f));
}

struct Outline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;

  void clear() {
    points.clear();
    tags.clear();
    contours.clear();
  }
  FT_Outline view(bool even_odd) {
    FT_Outline o{};
    o.n_points = static_cast<short>(points.size());
    o.n_contours = static_cast<short>(contours.size());
    o.points = points.data();
    o.tags = tags.data();
    o.contours = contours.data();
    o.flags = even_odd ? FT_OUTLINE_EVEN_ODD_FILL : FT_OUTLINE_NONE;
    return o;
  }
};

// One contour of a path: on, conic, on, conic, ... points.
struct Contour {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::size_t run_start = 0;  // first point of the straight run that ends the contour
};

// Points a straight run is checked against at most, so a long straight stretch costs linear time.
constexpr std::size_t kMaxRun = 32;

struct Target {
  std::uint8_t* rgba = nullptr;
  std::uint8_t* mask = nullptr;  // the matte, one byte a pixel, or none
  bool inverted = false;
  std::uint32_t width = 0, height = 0;
  std::array<std::uint32_t, 4> color{};  // premultiplied, 0–255
};

void composite_spans(int y, int count, const FT_Span* spans, void* user) {
  auto& t = *static_cast<Target*>(user);
  if (y < 0 || static_cast<std::uint32_t>(y) >= t.height) return;
  std::uint8_t* row = t.rgba + std::size_t(y) * t.width * 4;
  const std::uint8_t* mask = t.mask ? t.mask + std::size_t(y) * t.width : nullptr;
  const auto [r, g, b, a] = t.color;
  for (int s = 0; s < count; ++s) {
    const int x0 = std::max(0, int(spans[s].x));
    const int x1 = std::min(int(t.width), int(spans[s].x) + int(spans[s].len));
    const std::uint32_t c = spans[s].coverage;
    if (c == 0) continue;
    if (!mask && c == 255 && a == 255) {
      const std::uint32_t px = r | (g << 8) | (b << 16) | (a << 24);
      for (int x = x0; x < x1; ++x) std::memcpy(row + x * 4, &px, 4);
      continue;
    }
    for (int x = x0; x < x1; ++x) {
      std::uint32_t k = c;
      if (mask) k = div255(k * (t.inverted ? 255u - mask[x] : mask[x]));
      if (k == 0) continue;
      std::uint8_t* p = row + x * 4;
      const std::uint32_t sa = div255(a * k), keep = 255 - sa;
      p[0] = static_cast<std::uint8_t>(div255(r * k) + div255(p[0] * keep));
      p[1] = static_cast<std::uint8_t>(div255(g * k) + div255(p[1] * keep));
      p[2] = static_cast<std::uint8_t>(div255(b * k) + div255(p[2] * keep));
      p[3] = static_cast<std::uint8_t>(sa + div255(p[3] * keep));
    }
  }
}

struct MaskTarget {
  std::uint8_t* mask = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint32_t alpha = 0;
};

void matte_spans(int y, int count, const FT_Span* spans, void* user) {
  auto& t = *static_cast<MaskTarget*>(user);
  if (y < 0 || static_cast<std::uint32_t>(y) >= t.height) return;
  std::uint8_t* row = t.mask + std::size_t(y) * t.width;
  for (int s = 0; s < count; ++s) {
    const int x0 = std::max(0, int(spans[s].x));
    const int x1 = std::min(int(t.width), int(spans[s].x) + int(spans[s].len));
    const auto v = static_cast<std::uint8_t>(div255(spans[s].coverage * t.alpha));
    for (int x = x0; x < x1; ++x) row[x] = std::max(row[x], v);
  }
}

// Closed as the shader takes it: the first start and the last end closer than 0.001 in UV units.
bool closed_outline(std::span<const Vec2> curves, const PathGpu& path) {
  const std::int64_t first = std::int64_t{path.curve_start} * 3;
  const std::int64_t last = (std::int64_t{path.curve_start} + path.curve_count - 1) * 3 + 2;
  if (first < 0 || last >= std::int64_t(curves.size())) return false;
  const Vec2 a = curves[std::size_t(first)], b = curves[std::size_t(last)];
  return std::hypot(a.x - b.x, a.y - b.y) < 0.001f;
}

std::uint32_t channel(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

struct FrameRasterizer::State {
  FT_Library library = nullptr;
  FT_Stroker stroker = nullptr;
  std::vector<Contour> contours;
  Outline outline;
  Outline stroked;
  std::vector<std::uint8_t> mask;
  std::pair<std::int32_t, std::int32_t> mask_range{-1, 0};

  ~State() {
    if (stroker) FT_Stroker_Done(stroker);
    if (library) FT_Done_FreeType(library);
  }

  // The path's curves as contours in 26.6 pixels; a contour starts where a curve does not
  // begin at the end of the one before.
  void build_contours(std::span<const Vec2> curves, const PathGpu& path, float w, float h) {
    contours.clear();
    FT_Vector last{LONG_MIN, LONG_MIN};
    const std::int64_t first = path.curve_start, n = std::max(path.curve_count, 0);
    for (std::int64_t c = first; c < first + n; ++c) {
      const std::int64_t base = c * 3;
      if (base < 0 || base + 2 >= static_cast<std::int64_t>(curves.size())) continue;
      const Vec2* q = &curves[static_cast<std::size_t>(base)];
      const FT_Vector p0{to_26_6(q[0].x, w), to_26_6(q[0].y, h)};
      const FT_Vector p1{to_26_6(q[1].x, w), to_26_6(q[1].y, h)};
      const FT_Vector p2{to_26_6(q[2].x, w), to_26_6(q[2].y, h)};
      if (contours.empty() || p0.x != last.x || p0.y != last.y) {
        contours.emplace_back();
        contours.back().points.push_back(p0);
        contours.back().tags.push_back(FT_CURVE_TAG_ON);
      }
      add_piece(contours.back(), p1, p2);
      last = p2;
    }
  }

  // Adds the quadratic piece to p2 through p1. At the picture's scale most baked pieces are
  // straight within a tenth of a pixel: those become lines, and a run of lines that stays that
  // close to one chord becomes that chord, so the stroker, which pays per piece, sees few.
  static void add_piece(Contour& k, FT_Vector p1, FT_Vector p2) {
    constexpr double kTolerance = 6.4;  // 0.1 pixel in 26.6
    const FT_Vector p0 = k.points.back();
    if (off_chord(p0, p2, p1) > kTolerance) {
      k.points.insert(k.points.end(), {p1, p2});
      k.tags.insert(k.tags.end(), {char(FT_CURVE_TAG_CONIC), char(FT_CURVE_TAG_ON)});
      k.run_start = k.points.size() - 1;
      return;
    }
    // The run of lines since the last curve: p2 may replace its end when every point of the run
    // and the dropped control point stay within the tolerance of the longer chord.
    const std::size_t n = k.points.size();
    if (k.run_start + 1 < n && n - k.run_start <= kMaxRun) {
      const FT_Vector a = k.points[k.run_start];
      bool fits = off_chord(a, p2, p1) <= kTolerance;
      for (std::size_t i = k.run_start + 1; fits && i < n; ++i) fits = off_chord(a, p2, k.points[i]) <= kTolerance;
      if (fits) {
        k.points.back() = p2;
        return;
      }
    }
    // A new run starts at the end of the last piece.
    if (k.run_start + 1 < n) k.run_start = n - 1;
    k.points.push_back(p2);
    k.tags.push_back(FT_CURVE_TAG_ON);
  }

  // Distance of p from the segment a–b, in 26.6 units.
  static double off_chord(FT_Vector a, FT_Vector b, FT_Vector p) {
    const double dx = double(b.x - a.x), dy = double(b.y - a.y);
    const double px = double(p.x - a.x), py = double(p.y - a.y);
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0.0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - t * dx, py - t * dy);
  }

  // Adds points [from, to) of a contour as one outline contour.
  static void append(Outline& o, const Contour& k, std::size_t from, std::size_t to) {
    o.points.insert(o.points.end(), k.points.begin() + std::ptrdiff_t(from), k.points.begin() + std::ptrdiff_t(to));
    o.tags.insert(o.tags.end(), k.tags.begin() + std::ptrdiff_t(from), k.tags.begin() + std::ptrdiff_t(to));
    o.contours.push_back(static_cast<short>(o.points.size() - 1));
  }

  void render(Outline& o, bool even_odd, FT_SpanFunc spans, void* user, std::uint32_t w, std::uint32_t h) {
    if (o.points.empty()) return;
    FT_Outline view = o.view(even_odd);
    FT_Raster_Params params{};
    params.source = &view;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = spans;
    params.user = user;
    params.clip_box = {0, 0, FT_Pos(w), FT_Pos(h)};
    (void)FT_Outline_Render(library, &view, &params);
  }

  // Fills the contours, in parts of at most kMaxOutlinePoints points.
  void fill(bool even_odd, FT_SpanFunc spans, void* user, std::uint32_t w, std::uint32_t h) {
    outline.clear();
    for (const Contour& k : contours) {
      // A contour that ends where it began drops its last point: the rasteriser closes it.
      std::size_t end = k.points.size();
      if (end > 3 && k.points[end - 1].x == k.points[0].x && k.points[end - 1].y == k.points[0].y) --end;
      for (std::size_t at = 0; at + 1 < end;) {
        // A piece of a longer contour ends, and the next begins, on a point on the curve.
        std::size_t to = std::min(end, at + kMaxOutlinePoints);
        while (to < end && to > at + 2 && k.tags[to - 1] != FT_CURVE_TAG_ON) --to;
        if (outline.points.size() + (to - at) > kMaxOutlinePoints) {
          render(outline, even_odd, spans, user, w, h);
          outline.clear();
        }
        append(outline, k, at, to);
        if (to >= end) break;
        at = to - 1;
      }
    }
    render(outline, even_odd, spans, user, w, h);
  }

  void stroke(float radius_px, std::uint32_t cap, bool closed, FT_SpanFunc spans, void* user, std::uint32_t w,
              std::uint32_t h) {
    if (!stroker) return;
    const float reach = 4.0f * float(std::max(w, h));
    const float radius = std::clamp(radius_px, 0.0f, reach);
    const FT_Stroker_LineCap line_cap = cap == 2 ? FT_STROKER_LINECAP_SQUARE : FT_STROKER_LINECAP_ROUND;
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::lround(radius * 64.0f)), line_cap, FT_STROKER_LINEJOIN_ROUND, 0);
    constexpr std::size_t kPiece = 4000;
    for (const Contour& k : contours) {
      const std::size_t end = k.points.size();
      const bool whole = end <= kPiece;
      for (std::size_t at = 0; at + 1 < end;) {
        std::size_t to = std::min(end, at + kPiece);
        while (to < end && to > at + 2 && k.tags[to - 1] != FT_CURVE_TAG_ON) --to;
        outline.clear();
        std::size_t stop = to;
        const bool ring = whole && closed;
        if (ring && stop > 3 && k.points[stop - 1].x == k.points[0].x && k.points[stop - 1].y == k.points[0].y) --stop;
        append(outline, k, at, stop);
        FT_Outline view = outline.view(false);
        if (FT_Stroker_ParseOutline(stroker, &view, ring ? 0 : 1) == 0) {
          FT_UInt points = 0, count = 0;
          if (FT_Stroker_GetCounts(stroker, &points, &count) == 0 && points > 0 && points <= SHRT_MAX &&
              count <= SHRT_MAX) {
            stroked.points.resize(points);
            stroked.tags.resize(points);
            stroked.contours.resize(count);
            FT_Outline out{};
            out.points = stroked.points.data();
            out.tags = stroked.tags.data();
            out.contours = stroked.contours.data();
            FT_Stroker_Export(stroker, &out);
            stroked.points.resize(std::size_t(out.n_points));
            stroked.tags.resize(std::size_t(out.n_points));
            stroked.contours.resize(std::size_t(out.n_contours));
            render(stroked, false, spans, user, w, h);
          }
        }
        if (to >= end) break;
        at = to - 1;
      }
    }
  }
};

FrameRasterizer::FrameRasterizer() : state_(std::make_unique<State>()) {
  if (FT_Init_FreeType(&state_->library) != 0) {
    state_->library = nullptr;
    return;
  }
  if (FT_Stroker_New(state_->library, &state_->stroker) != 0) state_->stroker = nullptr;
}

FrameRasterizer::~FrameRasterizer() = default;

bool FrameRasterizer::draw(std::span<const Vec2> curves, std::span<const PathGpu> paths, std::uint32_t width,
                           std::uint32_t height, FramePixels& out) {
  width = std::clamp(width, 1u, kMaxPictureSide);
  height = std::clamp(height, 1u, kMaxPictureSide);
  out.width = width;
  out.height = height;
  out.rgba.assign(std::size_t{width} * height * 4, 0);
  State& s = *state_;
  if (!s.library) return false;
  const float w = float(width), h = float(height);
  s.mask_range = {-1, 0};
  for (const PathGpu& path : paths) {
    if ((path.flags & renderer_sdf::kPathFlagVisible) == 0 || path.curve_count <= 0) continue;
    Target target;
    target.rgba = out.rgba.data();
    target.width = width;
    target.height = height;
    target.color = {channel(path.color[0]), channel(path.color[1]), channel(path.color[2]), channel(path.color[3])};
    if (path.matte_path_count > 0 && path.matte_path_start >= 0) {
      const std::pair range{path.matte_path_start, path.matte_path_count};
      if (s.mask_range != range) {
        s.mask.assign(std::size_t{width} * height, 0);
        s.mask_range = range;
        const std::int64_t end = std::min<std::int64_t>(std::int64_t{range.first} + range.second, std::int64_t(paths.size()));
        for (std::int64_t j = range.first; j < end; ++j) {
          const PathGpu& m = paths[std::size_t(j)];
          MaskTarget mt{s.mask.data(), width, height, channel(m.color[3])};
          s.build_contours(curves, m, w, h);
          if (m.stroke_width > 0.001f) {
            s.stroke(m.stroke_width * w / 2.0f, m.line_cap, closed_outline(curves, m), &matte_spans, &mt, width, height);
          } else {
            s.fill(m.fill_rule == 1, &matte_spans, &mt, width, height);
          }
        }
      }
      target.mask = s.mask.data();
      target.inverted = (path.flags & renderer_sdf::kPathFlagMatteInverted) != 0;
    }
    s.build_contours(curves, path, w, h);
    if (s.contours.empty()) continue;
    if (path.stroke_width > 0.001f) {
      s.stroke(path.stroke_width * w / 2.0f, path.line_cap, closed_outline(curves, path), &composite_spans, &target, width, height);
    } else {
      s.fill(path.fill_rule == 1, &composite_spans, &target, width, height);
    }
  }
  return true;
}

}  // namespace tarvel::plugin_animation::picture
