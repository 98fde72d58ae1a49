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

#include "tarvel/utils/tasks/parts.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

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

// The outlines one path hands the rasteriser, in order: the parts of its fill, or the outlines
// of its stroke. Contour ends count from the piece's first point.
struct PathPieces {
  struct Piece {
    std::uint32_t first_point = 0, points = 0, first_contour = 0, contours = 0;
    FT_Pos y_min = 0, y_max = 0;  // 26.6, control points included
  };
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  std::vector<Piece> pieces;
  bool even_odd = false;

  void clear() {
    points.clear();
    tags.clear();
    contours.clear();
    pieces.clear();
  }
  void add(const Outline& o) {
    if (o.points.empty()) return;
    Piece p;
    p.first_point = static_cast<std::uint32_t>(points.size());
    p.points = static_cast<std::uint32_t>(o.points.size());
    p.first_contour = static_cast<std::uint32_t>(contours.size());
    p.contours = static_cast<std::uint32_t>(o.contours.size());
    p.y_min = o.points.front().y;
    p.y_max = p.y_min;
    for (const FT_Vector& v : o.points) {
      p.y_min = std::min(p.y_min, v.y);
      p.y_max = std::max(p.y_max, v.y);
    }
    points.insert(points.end(), o.points.begin(), o.points.end());
    tags.insert(tags.end(), o.tags.begin(), o.tags.end());
    contours.insert(contours.end(), o.contours.begin(), o.contours.end());
    pieces.push_back(p);
  }
  FT_Outline view(const Piece& p) {
    FT_Outline o{};
    o.n_points = static_cast<short>(p.points);
    o.n_contours = static_cast<short>(p.contours);
    o.points = points.data() + p.first_point;
    o.tags = tags.data() + p.first_point;
    o.contours = contours.data() + p.first_contour;
    o.flags = even_odd ? FT_OUTLINE_EVEN_ODD_FILL : FT_OUTLINE_NONE;
    return o;
  }
};

// What one part of a drawing works with: its own rasteriser and stroker, so parts run at once.
struct Worker {
  FT_Library library = nullptr;
  FT_Stroker stroker = nullptr;
  std::vector<Contour> contours;
  Outline outline;
  Outline stroked;
  std::pair<std::int32_t, std::int32_t> mask_range{-1, 0};

  Worker() {
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return;
    }
    if (FT_Stroker_New(library, &stroker) != 0) stroker = nullptr;
  }
  ~Worker() {
    if (stroker) FT_Stroker_Done(stroker);
    if (library) FT_Done_FreeType(library);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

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

  // The fill's outlines, in parts of at most kMaxOutlinePoints points.
  void fill(PathPieces& out) {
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
          out.add(outline);
          outline.clear();
        }
        append(outline, k, at, to);
        if (to >= end) break;
        at = to - 1;
      }
    }
    out.add(outline);
  }

  // The stroke's outlines, one a contour (or a part of a long one).
  void stroke(float radius_px, std::uint32_t cap, bool closed, std::uint32_t w, std::uint32_t h, PathPieces& out) {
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
            FT_Outline o{};
            o.points = stroked.points.data();
            o.tags = stroked.tags.data();
            o.contours = stroked.contours.data();
            FT_Stroker_Export(stroker, &o);
            stroked.points.resize(std::size_t(o.n_points));
            stroked.tags.resize(std::size_t(o.n_points));
            stroked.contours.resize(std::size_t(o.n_contours));
            out.add(stroked);
          }
        }
        if (to >= end) break;
        at = to - 1;
      }
    }
  }

  // The pieces that reach rows [y0, y1), clipped to them.
  void render(PathPieces& pieces, FT_SpanFunc spans, void* user, std::uint32_t w, std::uint32_t y0, std::uint32_t y1) {
    const FT_Pos top = FT_Pos(y0) * 64, bottom = FT_Pos(y1) * 64;
    for (const PathPieces::Piece& p : pieces.pieces) {
      if (p.y_max < top || p.y_min > bottom) continue;
      FT_Outline view = pieces.view(p);
      FT_Raster_Params params{};
      params.source = &view;
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
      params.gray_spans = spans;
      params.user = user;
      params.clip_box = {0, FT_Pos(y0), FT_Pos(w), FT_Pos(y1)};
      (void)FT_Outline_Render(library, &view, &params);
    }
  }
};

// Rows a band holds at least, and paths a part of the outlines.
constexpr std::uint32_t kMinBandRows = 8;
constexpr std::size_t kMinPathsPerPart = 4;

}  // namespace

struct FrameRasterizer::State {
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<PathPieces> pieces;  // by path
  std::vector<std::uint8_t> mask;
};

FrameRasterizer::FrameRasterizer() : state_(std::make_unique<State>()) {}

FrameRasterizer::~FrameRasterizer() = default;

bool FrameRasterizer::draw(std::span<const Vec2> curves, std::span<const PathGpu> paths, std::uint32_t width,
                           std::uint32_t height, FramePixels& out, utils::tasks::Runtime* helpers) {
  width = std::clamp(width, 1u, kMaxPictureSide);
  height = std::clamp(height, 1u, kMaxPictureSide);
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t{width} * height * 4);
  State& s = *state_;
  // Parts enough to keep every thread busy while some parts cost more than others.
  const std::size_t threads = helpers == nullptr ? 1 : helpers->worker_count() + 1;
  const std::size_t bands = std::clamp<std::size_t>(height / kMinBandRows, 1, 4 * threads);
  const std::size_t path_parts = std::clamp<std::size_t>(paths.size() / kMinPathsPerPart, 1, 4 * threads);
  while (s.workers.size() < std::max(bands, path_parts)) s.workers.push_back(std::make_unique<Worker>());
  if (!s.workers.front()->library) {
    std::fill(out.rgba.begin(), out.rgba.end(), std::uint8_t{0});
    return false;
  }
  // The paths drawn, and the mattes they are drawn through.
  std::vector<bool> needed(paths.size(), false);
  bool mattes = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const PathGpu& path = paths[i];
    if ((path.flags & renderer_sdf::kPathFlagVisible) == 0 || path.curve_count <= 0) continue;
    needed[i] = true;
    if (path.matte_path_count > 0 && path.matte_path_start >= 0) {
      mattes = true;
      const std::int64_t end = std::min<std::int64_t>(std::int64_t{path.matte_path_start} + path.matte_path_count,
                                                      std::int64_t(paths.size()));
      for (std::int64_t j = path.matte_path_start; j < end; ++j) needed[std::size_t(j)] = true;
    }
  }
  const float w = float(width), h = float(height);
  if (s.pieces.size() < paths.size()) s.pieces.resize(paths.size());
  // First every path's outlines, paths split among the parts.
  utils::tasks::run_parts(helpers, path_parts, [&](std::size_t part) {
    Worker& worker = *s.workers[part];
    const auto [first, last] = utils::tasks::part_range(paths.size(), part, path_parts);
    for (std::size_t i = first; i < last; ++i) {
      PathPieces& pieces = s.pieces[i];
      pieces.clear();
      if (!needed[i]) continue;
      const PathGpu& path = paths[i];
      worker.build_contours(curves, path, w, h);
      if (worker.contours.empty()) continue;
      if (path.stroke_width > 0.001f) {
        pieces.even_odd = false;
        worker.stroke(path.stroke_width * w / 2.0f, path.line_cap, closed_outline(curves, path), width, height, pieces);
      } else {
        pieces.even_odd = path.fill_rule == 1;
        worker.fill(pieces);
      }
    }
  });
  if (mattes) s.mask.resize(std::size_t{width} * height);
  // Then the picture in bands of rows, each band every path back to front: the rasteriser's
  // coverage of a row does not depend on where the clip cuts the outline, so the pixels are
  // those of one band.
  utils::tasks::run_parts(helpers, bands, [&](std::size_t band) {
    Worker& worker = *s.workers[band];
    const auto [first_row, last_row] = utils::tasks::part_range(height, band, bands);
    const auto y0 = static_cast<std::uint32_t>(first_row), y1 = static_cast<std::uint32_t>(last_row);
    std::fill(out.rgba.begin() + std::ptrdiff_t(std::size_t{y0} * width * 4),
              out.rgba.begin() + std::ptrdiff_t(std::size_t{y1} * width * 4), std::uint8_t{0});
    worker.mask_range = {-1, 0};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const PathGpu& path = paths[i];
      if ((path.flags & renderer_sdf::kPathFlagVisible) == 0 || s.pieces[i].pieces.empty()) continue;
      Target target;
      target.rgba = out.rgba.data();
      target.width = width;
      target.height = height;
      target.color = {channel(path.color[0]), channel(path.color[1]), channel(path.color[2]), channel(path.color[3])};
      if (path.matte_path_count > 0 && path.matte_path_start >= 0) {
        const std::pair range{path.matte_path_start, path.matte_path_count};
        if (worker.mask_range != range) {
          std::fill(s.mask.begin() + std::ptrdiff_t(std::size_t{y0} * width),
                    s.mask.begin() + std::ptrdiff_t(std::size_t{y1} * width), std::uint8_t{0});
          worker.mask_range = range;
          const std::int64_t end = std::min<std::int64_t>(std::int64_t{range.first} + range.second, std::int64_t(paths.size()));
          for (std::int64_t j = range.first; j < end; ++j) {
            MaskTarget mt{s.mask.data(), width, height, channel(paths[std::size_t(j)].color[3])};
            worker.render(s.pieces[std::size_t(j)], &matte_spans, &mt, width, y0, y1);
          }
        }
        target.mask = s.mask.data();
        target.inverted = (path.flags & renderer_sdf::kPathFlagMatteInverted) != 0;
      }
      worker.render(s.pieces[i], &composite_spans, &target, width, y0, y1);
    }
  });
  return true;
}

}  // namespace tarvel::plugin_animation::picture
