/*
 * Builds a lookup grid over a glyph's unit square, so that a cell lists just the paths that can
 * affect it. Each path's curves are flattened into segments; cells near a segment list the path
 * normally, and cells well inside a fill list it with a solid flag. A block is a header of offset
 * and count pairs followed by the lists. Blocks are built one glyph at a time, then joined into
 * one word array whose start positions go into the glyph records. Caps on curves and entries bound
 * the work and memory for a glyph.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/plugins/svg/renderers/stroke.hpp"

namespace tarvel::plugin_svg {
namespace {

struct Pt {
  float x, y;
};

// Quadratic Bézier: t = 0.5 gives a quarter of p0, half of p1 and a quarter of p2.
Pt bezier_at(Pt p0, Pt p1, Pt p2, float t) {
  const float u = 1.0f - t;
  return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

// Positions outside the unit square land in the edge cells: -0.2 gives cell 0, and 1.0 gives the
// last one.
int cell_of(float v) {
  // Clamping does not remove a NaN, and converting one to int is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::floor(v * float(kGridSize)), 0.0f, float(kGridSize - 1)));
}

// Must equal kDataTexWidth in stroke_geometry.cpp, as both describe the same texture layout.
constexpr std::uint64_t kDataWidth = 2048;
constexpr std::uint32_t kCells = kGridSize * kGridSize;

using Segment = std::array<Pt, 2>;

// The cells each segment's padded box covers, as a 2-D difference array: a long segment costs
// four writes instead of one per cell.
std::vector<bool> marked_cells(const std::vector<Segment>& segments, float pad) {
  // The extra row and column take the writes at r1 + 1 and c1 + 1 when a box reaches the last
  // cell.
  constexpr int n = int(kGridSize) + 1;
  std::vector<int> diff(std::size_t(n) * n, 0);
  const auto at = [&](int r, int c) -> int& { return diff[std::size_t(r) * n + std::size_t(c)]; };
  for (const auto& [a, b] : segments) {
    const int c0 = cell_of(std::min(a.x, b.x) - pad), c1 = cell_of(std::max(a.x, b.x) + pad);
    const int r0 = cell_of(std::min(a.y, b.y) - pad), r1 = cell_of(std::max(a.y, b.y) + pad);
    if (c0 > c1 || r0 > r1) continue;
    // For row 1, columns 2 to 4, this adds 1 at (1, 2) and (2, 5) and subtracts 1 at (1, 5) and
    // (2, 2); the sums below then give 1 in just those three cells.
    ++at(r0, c0), --at(r0, c1 + 1), --at(r1 + 1, c0), ++at(r1 + 1, c1 + 1);
  }
  std::vector<bool> marked(kCells, false);
  std::array<int, kGridSize> column{};
  for (int r = 0; r < int(kGridSize); ++r) {
    int run = 0;
    for (int c = 0; c < int(kGridSize); ++c) {
      // Sums down the column first, then along the row, which gives the number of boxes covering
      // the cell.
      column[std::size_t(c)] += at(r, c);
      run += column[std::size_t(c)];
      marked[std::size_t(r) * kGridSize + std::size_t(c)] = run > 0;
    }
  }
  return marked;
}

// Winding numbers of the cell centres of unmarked cells, a row at a time. The shader's crossing
// rule counts a segment that crosses the centre's row (a.y <= y < b.y upwards, b.y <= y < a.y
// downwards) when the centre lies left of it. An unmarked cell's centre lies more than the pad
// away from every segment's box, so that test reduces to the centre being left of the box's
// left edge, and each segment adds its direction to a prefix of the row. Segments with a
// coordinate that is not finite cross nothing.
std::vector<int> centre_windings(const std::vector<Segment>& segments) {
  std::array<float, kGridSize> centres;
  for (std::uint32_t i = 0; i < kGridSize; ++i) centres[i] = (float(i) + 0.5f) / float(kGridSize);
  std::vector<int> winding(kCells, 0);
  // One entry longer than a row, because left equals kGridSize when every centre lies left of the
  // segment.
  std::array<int, kGridSize + 1> diff;
  for (std::uint32_t row = 0; row < kGridSize; ++row) {
    const float y = centres[row];
    diff.fill(0);
    for (const auto& [a, b] : segments) {
      int direction = 0;
      // The half-open ranges count a vertex lying exactly on the row once, not twice, when the
      // outline passes through it. A horizontal segment counts as no crossing.
      if (a.y <= y && y < b.y) direction = 1;
      else if (b.y <= y && y < a.y) direction = -1;
      if (direction == 0 || !std::isfinite(a.x) || !std::isfinite(b.x) || !std::isfinite(a.y) || !std::isfinite(b.y))
        continue;
      // The number of centres left of the segment: with 3, columns 0 to 2 receive the direction.
      const auto left = std::lower_bound(centres.begin(), centres.end(), std::min(a.x, b.x)) - centres.begin();
      diff[0] += direction;
      diff[std::size_t(left)] -= direction;
    }
    int run = 0;
    for (std::uint32_t col = 0; col < kGridSize; ++col) winding[row * kGridSize + col] = run += diff[col];
  }
  return winding;
}

}  // namespace

// The returned block is never empty; a glyph index out of range gives a header with zero counts.
std::expected<std::vector<std::uint32_t>, std::string> build_glyph_grid(const StrokeGeometry& g, std::uint32_t glyph) {
  std::vector<std::vector<std::uint32_t>> cells(kCells);
  const std::size_t points = g.points.size() / 2;
  const auto point = [&](std::size_t i) { return Pt{g.points[2 * i], g.points[2 * i + 1]}; };
  if (glyph < g.glyphs.size()) {
    const GlyphGpu& record = g.glyphs[glyph];
    // Curves are added up in a first pass, so that an oversized glyph is refused before any of it
    // is flattened.
    std::uint64_t curves = 0;
    for (std::int32_t o = 0; o < record.path_count; ++o) {
      const std::size_t index = std::size_t(record.path_start) + std::size_t(o);
      if (index >= g.paths.size()) break;
      // A negative count would turn into a huge number when made unsigned.
      curves += std::uint64_t(std::max(g.paths[index].curve_count, 0));
    }
    if (curves > kGridBuildCurveCap)
      return std::unexpected("[SVG Stroke] glyph " + std::to_string(glyph) + " has " + std::to_string(curves) +
                             " curves, more than the grid build cap of " + std::to_string(kGridBuildCurveCap) +
                             "; drawn without a grid");
    std::vector<Segment> segments;
    std::uint64_t entries = 0;
    for (std::int32_t o = 0; o < record.path_count; ++o) {
      const std::size_t index = std::size_t(record.path_start) + std::size_t(o);
      if (index >= g.paths.size()) break;
      const PathGpu& path = g.paths[index];
      if (path.curve_count <= 0) continue;
      // Half the stroke width plus a margin of 1/96: a width of 0.02 gives about 0.0204.
      const float pad = path.stroke_width > 0.0f ? path.stroke_width / 2.0f + 1.0f / 96.0f : 1.0f / 96.0f;
      segments.clear();
      for (std::int32_t c = 0; c < path.curve_count; ++c) {
        // Curves do not share end points: curve 14 uses points 42 to 44.
        const std::size_t first = 3 * (std::size_t(path.curve_start) + std::size_t(c));
        if (first + 2 >= points) continue;
        std::array<Pt, 9> f;
        for (int i = 0; i <= 8; ++i) f[i] = bezier_at(point(first), point(first + 1), point(first + 2), float(i) / 8.0f);
        for (int i = 0; i < 8; ++i) segments.push_back({f[i], f[i + 1]});
      }
      const std::vector<bool> marked = marked_cells(segments, pad);
      const bool fill = !(path.stroke_width > 0.0f);
      const std::vector<int> winding = fill ? centre_windings(segments) : std::vector<int>();
      // Relative to the glyph's path_start, not an index into the whole path array.
      const auto local = static_cast<std::uint32_t>(o);
      for (std::uint32_t cell = 0; cell < kCells; ++cell) {
        // Must be tested before the winding, which holds just for unmarked cells. Paths are
        // visited in order, so a cell's list keeps that order.
        if (marked[cell]) {
          cells[cell].push_back(local);
          ++entries;
          continue;
        }
        if (!fill) continue;
        const int w = winding[cell];
        // Rule 1 is even-odd and other values mean non-zero, so a winding of 2 is outside under
        // the first and inside under the second.
        const bool inside = path.fill_rule == 1 ? (std::abs(w) % 2) == 1 : w != 0;
        if (!inside) continue;
        cells[cell].push_back(local | kGridSolidFillFlag);
        ++entries;
      }
      // Checked after each path, so the count can pass the cap by at most one path's worth of
      // cells.
      if (entries > kGridBuildEntryCap)
        return std::unexpected("[SVG Stroke] glyph " + std::to_string(glyph) + " lists more than " +
                               std::to_string(kGridBuildEntryCap) + " grid entries; drawn without a grid");
    }
  }
  std::vector<std::uint32_t> block(kGridHeaderWords, 0u);
  for (std::uint32_t cell = 0; cell < kCells; ++cell) {
    // Offsets count from the block's own start. The first list begins at kGridHeaderWords; if it
    // has 3 entries, the second begins 3 words later.
    block[2 * cell] = static_cast<std::uint32_t>(block.size());
    block[2 * cell + 1] = static_cast<std::uint32_t>(cells[cell].size());
    block.insert(block.end(), cells[cell].begin(), cells[cell].end());
  }
  return block;
}

GridAssembly assemble_grid(const std::vector<GlyphGpu>& glyphs, const std::vector<std::vector<std::uint32_t>>& blocks) {
  GridAssembly out;
  out.glyphs = glyphs;
  for (std::size_t i = 0; i < glyphs.size() && i < blocks.size(); ++i) {
    if (blocks[i].empty()) continue;
    // Taken before the block is appended, so it is the block's first word.
    out.glyphs[i].grid_offset = static_cast<std::int32_t>(out.words.size());
    // A separate mark is needed because offset 0 is valid for the first block.
    out.glyphs[i]._pad1 = 1;
    out.words.insert(out.words.end(), blocks[i].begin(), blocks[i].end());
  }
  // Keeps the grid binding from being empty when no block exists.
  if (out.words.empty()) out.words.assign(kGridHeaderWords, 0u);
  return out;
}

std::optional<std::string> grid_limit_warning(std::size_t words, bool data_textures, StrokeLimits limits) {
  if (data_textures) {
    const std::uint64_t rows = (words + kDataWidth - 1) / kDataWidth;
    if (limits.max_texture_dimension_2d >= kDataWidth && rows <= limits.max_texture_dimension_2d) return std::nullopt;
    return "[SVG Stroke] lazy grid exceeds WebGL2 texture dim (" + std::to_string(limits.max_texture_dimension_2d) +
           "); skipping update";
  }
  // A grid word is 4 bytes; the product is taken in 64 bits.
  const std::uint64_t bytes = 4ull * words;
  if (bytes <= limits.max_storage_buffer_binding_size) return std::nullopt;
  return "[SVG Stroke] lazy grid exceeds storage limit (" + std::to_string(bytes) + " > " +
         std::to_string(limits.max_storage_buffer_binding_size) + "); skipping update";
}

}  // namespace tarvel::plugin_svg
