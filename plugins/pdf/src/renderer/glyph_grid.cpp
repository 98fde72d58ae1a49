/*
 * Prepares glyph outlines for drawing through a grid: each cell lists the curves near it and
 * whether its centre lies inside the glyph. cached_glyph_grid is the way in; it hashes the outline
 * and, on a miss, runs build_glyph_grid and pack_grid_blocks and stores the result. The cache
 * belongs to the calling thread, so it needs no lock. Curve indices in the cells refer to the
 * normalized points stored in the same entry, so the two must stay together.
 */
#include "tarvel/plugins/pdf/renderer/glyph_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>

#include "tarvel/utils/siphash.hpp"

namespace tarvel::plugin_pdf {
namespace {

using Pt = std::array<float, 2>;

// A point on a quadratic Bezier curve: t = 0 gives a, t = 1 gives c, and t = 0.5 gives a/4 + b/2 +
// c/4.
Pt curve_at(const Pt& a, const Pt& b, const Pt& c, float t) {
  const float u = 1.0f - t;
  return {u * u * a[0] + 2 * t * u * b[0] + t * t * c[0], u * u * a[1] + 2 * t * u * b[1] + t * t * c[1]};
}

std::uint32_t grid_cell_of(float v) {
  // NaN has to go first, since clamp would let it through and casting it to an integer is
  // undefined. The upper clamp stays just below 1 so that v = 1 falls in the last cell and not one
  // past it.
  if (std::isnan(v)) return 0;
  const float clamped = std::clamp(v, 0.0f, 0.999999f);
  return static_cast<std::uint32_t>(clamped * static_cast<float>(kGridCells));
}

// Hashes the curve count and the exact bits of six floats, 24 bytes per curve. The shifts fix the
// byte order whatever the machine, and 0.0 and -0.0 give different keys.
std::uint64_t outline_key(const GlyphOutline& outline) {
  std::string bytes;
  bytes.reserve(8 + outline.curves.size() * 24);
  const std::uint64_t n = outline.curves.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  auto put = [&](float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  };
  for (const auto& c : outline.curves) {
    put(c.p0.x), put(c.p0.y), put(c.p1.x), put(c.p1.y), put(c.p2.x), put(c.p2.y);
  }
  return utils::siphash<1, 3>(bytes);
}

// Both members hold the same keys: order remembers when they were added, so that the oldest entry
// can be evicted first. A hit does not move its key.
struct GridCache {
  std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphGridEntry>> entries;
  std::deque<std::uint64_t> order;
};

GridCache& grid_cache() {
  thread_local GridCache cache;
  return cache;
}

}  // namespace

std::vector<GridCell> build_glyph_grid(const PdfGlyph& glyph, std::vector<Pt>* points_out) {
  std::vector<GridCell> cells(kGridCells * kGridCells);
  static const std::vector<QuadCurve> kNone;
  const auto& curves = glyph.outline ? glyph.outline->curves : kNone;
  double area = -0.0;
  for (const auto& c : curves)
    area += static_cast<double>(c.p2.x - c.p0.x) * static_cast<double>(c.p2.y + c.p0.y);
  // The sum is twice the signed area of the polygon through the curve ends. The unit square taken
  // as (0,0), (0,1), (1,1), (1,0) gives 2, so it is reversed; this gives outlines one common
  // direction.
  const bool reversed = !curves.empty() && area > 0;
  const float x0 = glyph.bounds.min_x, y1 = glyph.bounds.max_y;
  const float w = glyph.bounds.max_x - x0, h = y1 - glyph.bounds.min_y;
  // A flat glyph gets a scale of 0, which puts its points at 0 instead of dividing by zero.
  const float kx = w > 0 ? 1.0f / w : 0.0f, ky = h > 0 ? 1.0f / h : 0.0f;
  // Maps the bounds to 0..1 with y turned over: for bounds from 0 to 10, y = 10 becomes 0 and y =
  // 0 becomes 1.
  auto norm = [&](Point p) { return Pt{(p.x - x0) * kx, (y1 - p.y) * ky}; };
  std::vector<std::array<Pt, 3>> q;
  q.reserve(curves.size());
  for (const auto& c : curves) {
    const Pt a = norm(c.p0), b = norm(c.p1), e = norm(c.p2);
    q.push_back(reversed ? std::array<Pt, 3>{e, b, a} : std::array<Pt, 3>{a, b, e});
  }
  if (points_out)
    for (const auto& c : q) points_out->insert(points_out->end(), c.begin(), c.end());

  const int n = static_cast<int>(kGridCells);
  for (std::uint32_t k = 0; k < q.size(); ++k) {
    const auto& [a, b, e] = q[k];
    const float len = std::hypot(a[0] - b[0], a[1] - b[1]) + std::hypot(b[0] - e[0], b[1] - e[1]);
    // About 64 steps per unit of control polygon length, held between 24 and 256: a length of 1
    // gives 64, and 0.1 gives 7, raised to 24. NaN and huge values are caught before the cast,
    // where they would be undefined.
    const float scaled = std::ceil(len * 64.0f);
    std::uint32_t s = 0;
    if (scaled > 0 && !std::isnan(scaled))
      s = scaled >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(scaled);
    s = std::clamp<std::uint32_t>(s, 24, 256);
    for (std::uint32_t j = 0; j <= s; ++j) {
      const Pt p = curve_at(a, b, e, static_cast<float>(j) / static_cast<float>(s));
      const int col = static_cast<int>(grid_cell_of(p[0])), row = static_cast<int>(grid_cell_of(p[1]));
      // Marks the neighbours of the sampled cell too, so a curve that passes close to a cell's
      // edge is known on both sides of it.
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int r = row + dr, c = col + dc;
          if (r < 0 || c < 0 || r >= n || c >= n) continue;
          auto& list = cells[static_cast<std::size_t>(r * n + c)].curves;
          if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
        }
    }
  }

  for (int row = 0; row < n; ++row)
    for (int col = 0; col < n; ++col) {
      auto& cell = cells[static_cast<std::size_t>(row * n + col)];
      const float cx = (static_cast<float>(col) + 0.5f) / static_cast<float>(n);
      const float cy = (static_cast<float>(row) + 0.5f) / static_cast<float>(n);
      // Too many curves for the slots: keep those nearest to the cell centre, judged by nine
      // points on each curve. strong_order gives even NaN distances a fixed place, which the sort
      // needs, and ties keep their curve order.
      if (cell.curves.size() > kGridSlots) {
        auto nearest = [&](std::uint32_t k) {
          float best = std::numeric_limits<float>::infinity();
          for (int m = 0; m <= 8; ++m) {
            const Pt p = curve_at(q[k][0], q[k][1], q[k][2], static_cast<float>(m) / 8.0f);
            best = std::min(best, (p[0] - cx) * (p[0] - cx) + (p[1] - cy) * (p[1] - cy));
          }
          return best;
        };
        std::vector<std::pair<float, std::uint32_t>> keyed;
        for (auto k : cell.curves) keyed.emplace_back(nearest(k), k);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) {
          return std::strong_order(l.first, r.first) < 0;
        });
        cell.curves.clear();
        for (std::size_t i = 0; i < kGridSlots; ++i) cell.curves.push_back(keyed[i].second);
      }
      int winding = 0;
      // Casts a ray to the right from the cell centre and solves y(t) = cy for the whole outline,
      // not just the cell's own list. A straight curve with y from 0 to 1 and its control point at
      // 0.5 has qa = 0 and qb = 1, so cy = 0.25 gives t = 0.25.
      for (const auto& [a, b, e] : q) {
        const float qa = a[1] - 2 * b[1] + e[1], qb = 2 * (b[1] - a[1]), qc = a[1] - cy;
        float roots[2];
        int count = 0;
        if (std::fabs(qa) < 1e-7f) {
          if (std::fabs(qb) >= 1e-7f) roots[count++] = -qc / qb;
        } else {
          const float d = qb * qb - 4 * qa * qc;
          if (d >= -1e-7f) {
            const float r = std::sqrt(std::max(d, 0.0f));
            roots[count++] = (-qb - r) / (2 * qa);
            roots[count++] = (-qb + r) / (2 * qa);
          }
        }
        for (int i = 0; i < count; ++i) {
          const float t = roots[i];
          // The end t = 1 is left out because it is the start of the next curve, and a crossing
          // there would count twice.
          if (!(t >= 0.0f && t < 1.0f)) continue;
          const float dy = 2 * (1 - t) * (b[1] - a[1]) + 2 * t * (e[1] - b[1]);
          if (std::fabs(dy) <= 1e-7f) continue;
          if (cx < curve_at(a, b, e, t)[0]) winding += dy > 0 ? 1 : -1;
        }
      }
      cell.inside = winding != 0;
    }
  return cells;
}

std::vector<GridBlock> pack_grid_blocks(const std::vector<GridCell>& cells) {
  std::vector<GridBlock> blocks(8, GridBlock(kGridCells * kGridCells, GridTexel{0, 0, 0, 0}));
  for (std::size_t i = 0; i < cells.size() && i < kGridCells * kGridCells; ++i) {
    std::array<std::uint16_t, kGridSlots> slots{};
    const auto& list = cells[i].curves;
    for (std::size_t m = 0; m < kGridSlots && m < list.size(); ++m)
      slots[m] = static_cast<std::uint16_t>(std::min<std::uint32_t>(list[m] + 2, 65535));
    // The inside flag is stored in the order of slots 2 and 3: inside means slot 2 is the smaller.
    // With both empty they become 0, 1 inside and 1, 0 outside; with 5 and 0, an inside cell swaps
    // them to 0, 5.
    if (slots[2] == 0 && slots[3] == 0) {
      slots[2] = cells[i].inside ? 0 : 1;
      slots[3] = cells[i].inside ? 1 : 0;
    } else if ((slots[2] < slots[3]) != cells[i].inside) {
      std::swap(slots[2], slots[3]);
    }
    // Spreads the slots over eight blocks of four, so kGridSlots must be at least 32.
    for (std::size_t k = 0; k < 8; ++k) blocks[k][i] = {slots[4 * k], slots[4 * k + 1], slots[4 * k + 2], slots[4 * k + 3]};
  }
  // Drops empty blocks from the end but keeps at least one. If the fullest cell has 9 curves,
  // three blocks remain.
  auto empty = [](const GridBlock& b) {
    return std::all_of(b.begin(), b.end(), [](const GridTexel& t) { return t == GridTexel{0, 0, 0, 0}; });
  };
  while (blocks.size() > 1 && empty(blocks.back())) blocks.pop_back();
  return blocks;
}

std::shared_ptr<const GlyphGridEntry> cached_glyph_grid(const PdfGlyph& glyph) {
  static const GlyphOutline kEmpty{};
  const GlyphOutline& outline = glyph.outline ? *glyph.outline : kEmpty;
  const std::uint64_t key = outline_key(outline);
  auto& cache = grid_cache();
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  auto entry = std::make_shared<GlyphGridEntry>();
  entry->blocks = pack_grid_blocks(build_glyph_grid(glyph, &entry->points));
  // Makes room before adding. An evicted entry lives on for callers that still hold its pointer.
  while (cache.entries.size() >= kGlyphGridCacheLimit && !cache.order.empty()) {
    cache.entries.erase(cache.order.front());
    cache.order.pop_front();
  }
  cache.entries.emplace(key, entry);
  cache.order.push_back(key);
  return entry;
}

std::size_t glyph_grid_cache_size() { return grid_cache().entries.size(); }
// Empties the calling thread's cache; those of other threads are not touched.
void clear_glyph_grid_cache() { grid_cache() = {}; }

}  // namespace tarvel::plugin_pdf
