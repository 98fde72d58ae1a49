#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/plugins/svg/renderers/stroke.hpp"

namespace tarvel::plugin_svg {
namespace {

struct Pt {
  float x, y;
};

Pt bezier_at(Pt p0, Pt p1, Pt p2, float t) {
  const float u = 1.0f - t;
  return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

// The shader's crossing rule, so the grid and the pixels agree on inside.
int grid_segment_winding(Pt p, Pt a, Pt b) {
  const float qx = a.x - p.x, qy = a.y - p.y, rx = b.x - p.x, ry = b.y - p.y;
  const float det = qx * ry - qy * rx;
  if (qy <= 0.0f) return (ry > 0.0f && det > 0.0f) ? 1 : 0;
  return (ry <= 0.0f && det < 0.0f) ? -1 : 0;
}

int cell_of(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::floor(v * float(kGridSize)), 0.0f, float(kGridSize - 1)));
}

constexpr std::uint64_t kDataWidth = 2048;

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> build_glyph_grid(const StrokeGeometry& g, std::uint32_t glyph) {
  constexpr std::uint32_t kCells = kGridSize * kGridSize;
  std::vector<std::vector<std::uint32_t>> cells(kCells);
  const std::size_t points = g.points.size() / 2;
  const auto point = [&](std::size_t i) { return Pt{g.points[2 * i], g.points[2 * i + 1]}; };
  if (glyph < g.glyphs.size()) {
    const GlyphGpu& record = g.glyphs[glyph];
    std::uint64_t curves = 0;
    for (std::int32_t o = 0; o < record.path_count; ++o) {
      const std::size_t index = std::size_t(record.path_start) + std::size_t(o);
      if (index >= g.paths.size()) break;
      curves += std::uint64_t(std::max(g.paths[index].curve_count, 0));
    }
    if (curves > kGridBuildCurveCap)
      return std::unexpected("[SVG Stroke] glyph " + std::to_string(glyph) + " has " + std::to_string(curves) +
                             " curves, more than the grid build cap of " + std::to_string(kGridBuildCurveCap) +
                             "; drawn without a grid");
    for (std::int32_t o = 0; o < record.path_count; ++o) {
      const std::size_t index = std::size_t(record.path_start) + std::size_t(o);
      if (index >= g.paths.size()) break;
      const PathGpu& path = g.paths[index];
      if (path.curve_count <= 0) continue;
      const float pad = path.stroke_width > 0.0f ? path.stroke_width / 2.0f + 1.0f / 96.0f : 1.0f / 96.0f;
      std::vector<bool> marked(kCells, false);
      std::vector<std::array<Pt, 9>> flat;
      for (std::int32_t c = 0; c < path.curve_count; ++c) {
        const std::size_t first = 3 * (std::size_t(path.curve_start) + std::size_t(c));
        if (first + 2 >= points) continue;
        std::array<Pt, 9> f;
        for (int i = 0; i <= 8; ++i) f[i] = bezier_at(point(first), point(first + 1), point(first + 2), float(i) / 8.0f);
        for (int i = 0; i < 8; ++i) {
          const int c0 = cell_of(std::min(f[i].x, f[i + 1].x) - pad), c1 = cell_of(std::max(f[i].x, f[i + 1].x) + pad);
          const int r0 = cell_of(std::min(f[i].y, f[i + 1].y) - pad), r1 = cell_of(std::max(f[i].y, f[i + 1].y) + pad);
          for (int r = r0; r <= r1; ++r)
            for (int col = c0; col <= c1; ++col) marked[std::size_t(r) * kGridSize + std::size_t(col)] = true;
        }
        flat.push_back(f);
      }
      const auto local = static_cast<std::uint32_t>(o);
      for (std::uint32_t cell = 0; cell < kCells; ++cell) {
        if (marked[cell]) {
          cells[cell].push_back(local);
          continue;
        }
        if (path.stroke_width > 0.0f) continue;
        const Pt centre{(float(cell % kGridSize) + 0.5f) / float(kGridSize), (float(cell / kGridSize) + 0.5f) / float(kGridSize)};
        int w = 0;
        for (const auto& f : flat)
          for (int i = 0; i < 8; ++i) w += grid_segment_winding(centre, f[i], f[i + 1]);
        const bool inside = path.fill_rule == 1 ? (std::abs(w) % 2) == 1 : w != 0;
        if (inside) cells[cell].push_back(local | kGridSolidFillFlag);
      }
    }
  }
  std::vector<std::uint32_t> block(kGridHeaderWords, 0u);
  for (std::uint32_t cell = 0; cell < kCells; ++cell) {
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
    out.glyphs[i].grid_offset = static_cast<std::int32_t>(out.words.size());
    out.glyphs[i]._pad1 = 1;
    out.words.insert(out.words.end(), blocks[i].begin(), blocks[i].end());
  }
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
  const std::uint64_t bytes = 4ull * words;
  if (bytes <= limits.max_storage_buffer_binding_size) return std::nullopt;
  return "[SVG Stroke] lazy grid exceeds storage limit (" + std::to_string(bytes) + " > " +
         std::to_string(limits.max_storage_buffer_binding_size) + "); skipping update";
}

}  // namespace tarvel::plugin_svg
