/*
 * Turns a page document into the GPU resources that the page's draws bind. The glyph table is
 * built first: it packs outlines into flat arrays, decides which glyphs fit the device, and so
 * decides which placements the page keeps. The vector, image and mesh parts follow, and a failed
 * upload leaves out what needed it while the rest of the page is still built. The vector part has
 * to run before the image part, because it may clear the placements from which the grey text
 * blocks are derived.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <unordered_map>

#include "tarvel/plugins/pdf/renderer/glyph_grid.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"
#include "tarvel/render_api/data_texture.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/siphash.hpp"

namespace tarvel::plugin_pdf {
namespace {

constexpr const char* kVectorLogTarget = "tarvel_plugin_pdf::renderer::vector";
constexpr std::uint32_t kRegionWidth = 8 * kGridCells;  // eight blocks side by side
// A full row of the grid texture is therefore 32 regions of kRegionWidth texels.
constexpr std::uint32_t kRegionsPerRow = 32;
constexpr std::uint32_t kMaxGridCurves = 65533;
// The instance buffer is created with this room and the figure stored as instance_capacity;
// building a page writes no instances into it.
constexpr std::uint32_t kInitialInstances = 4096;

// The span does not own its bytes: the vector must outlive it and must not grow meanwhile.
template <class T>
std::span<const std::byte> bytes_view(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

// Stretched over a quad, a single texel gives a flat colour, so one small texture can serve many
// quads.
std::expected<gpu::TextureView, gpu::Error> one_texel(const gpu::Device& device, const gpu::Queue& queue,
                                                      std::array<std::uint8_t, 4> rgba) {
  DecodedImage image{1, 1, {rgba[0], rgba[1], rgba[2], rgba[3]}};
  return upload_pdf_image_texture(device, queue, image, 1);
}

// Records as a data texture rows of DATA_TEX_WIDTH, zero padded.
template <class T>
std::expected<gpu::TextureView, gpu::Error> record_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                           const std::string& label, gpu::TextureFormat format,
                                                           const std::vector<T>& records) {
  auto t = renderer::create_data_texture(device, queue, label, format, bytes_view(records),
                                         static_cast<std::uint32_t>(records.size()));
  if (!t) return std::unexpected(t.error());
  return t->view;
}

std::expected<gpu::Buffer, gpu::Error> storage_of(const gpu::Device& device, const std::string& label,
                                                  std::span<const std::byte> bytes) {
  return device.create_buffer_init(label, gpu::BufferUsage::Storage, bytes);
}

void warn_part(const std::string& url, const char* what, const gpu::Error& error) {
  utils::log(utils::LogLevel::Warn, kVectorLogTarget,
             "[pdf] page " + url + ": " + what + " left out: " + error.to_string());
}

}  // namespace

// Packs glyph outlines and their lookup grids into flat arrays. The glyphs, grid_infos and
// glyph_quads arrays get one entry per kept glyph in the same order, so one glyph index addresses
// all three; points and grid are shared pools that those entries point into.
GlyphTable build_glyph_table(const PdfPageDocument& document, std::uint32_t max_dimension) {
  GlyphTable t;
  std::vector<PdfGlyph> glyphs = document.glyphs;
  // One glyph without an outline stands for an empty list, so the arrays and the grid texture
  // never have size zero.
  if (glyphs.empty()) glyphs.push_back(PdfGlyph{nullptr, Bounds{0, 0, 1, 1}});
  // Rows of 32 regions, each kGridCells high: only the rows the device can hold are kept.
  const std::uint32_t max_rows = std::max(max_dimension / kGridCells, 1u);
  // Glyphs are dropped from the end only, so the kept ones keep the indexes that placements use.
  // With room for 10 rows, 320 glyphs fit and a page of 350 reports 30 left out.
  const std::size_t fits = std::min<std::size_t>(glyphs.size(), std::size_t{max_rows} * kRegionsPerRow);
  t.left_out = static_cast<std::uint32_t>(glyphs.size() - fits);
  glyphs.resize(fits);
  const auto n = static_cast<std::uint32_t>(glyphs.size());
  // The texture is only as wide as needed: 5 glyphs take 5 columns and 1 row, 40 glyphs take 32
  // columns and 2 rows.
  const std::uint32_t cols = std::min(n, kRegionsPerRow), rows = (n + kRegionsPerRow - 1) / kRegionsPerRow;
  t.grid_width = cols * kRegionWidth;
  t.grid_height = rows * kGridCells;
  // Four channels to a texel. Regions left over in the last row stay zero.
  t.grid.assign(std::size_t{t.grid_width} * t.grid_height * 4, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const PdfGlyph& g = glyphs[i];
    const std::size_t curve_count = g.outline ? g.outline->curves.size() : 0;
    if (curve_count > kMaxGridCurves)
      utils::log(utils::LogLevel::Warn, kVectorLogTarget,
                 "[pdf] glyph " + std::to_string(i) + " has " + std::to_string(curve_count) +
                     " curves; Rgba16Uint grid indices support at most " + std::to_string(kMaxGridCurves));
    const auto entry = cached_glyph_grid(g);
    // Counted in curves, three points to a curve, and read before this glyph's points are
    // appended: with 12 points already stored, the glyph starts at curve 4.
    const auto start = static_cast<std::int32_t>(t.points.size() / 3);
    t.points.insert(t.points.end(), entry->points.begin(), entry->points.end());
    const float w = g.bounds.max_x - g.bounds.min_x, h = g.bounds.max_y - g.bounds.min_y;
    // Marks glyphs at least three times as wide as high: 10 by 3 counts, 10 by 4 does not. Zero
    // height is excluded.
    const std::int32_t line_like = (h > 0 && 3 * h <= w) ? 1 : 0;
    t.glyphs.push_back({start, static_cast<std::int32_t>(entry->points.size() / 3), line_like, 0});
    // Glyph 33 lands in column 1 of row 1, so its region starts at kRegionWidth, kGridCells.
    const std::uint32_t ox = (i % kRegionsPerRow) * kRegionWidth, oy = (i / kRegionsPerRow) * kGridCells;
    // A block's rows are contiguous in the cache entry but lie grid_width texels apart in the
    // texture, hence one copy per row. Block k sits k * kGridCells texels into the region.
    for (std::size_t k = 0; k < entry->blocks.size(); ++k)
      for (std::uint32_t row = 0; row < kGridCells; ++row)
        std::memcpy(&t.grid[((std::size_t{oy} + row) * t.grid_width + ox + k * kGridCells) * 4],
                    &entry->blocks[k][std::size_t{row} * kGridCells], kGridCells * sizeof(GridTexel));
    t.grid_infos.push_back({ox, oy, kGridCells, 0});
    // Maps the unit square onto the glyph's bounds grown by a tenth on each side, with v running
    // from the highest y to the lowest. Bounds from 0 to 10 in x become -1 to 11.
    t.glyph_quads.push_back({1.2f * w, 0, 0, -1.2f * h, g.bounds.min_x - 0.1f * w, g.bounds.max_y + 0.1f * h});
  }
  // When no glyph contributed a point, a single degenerate curve keeps the curve data from being
  // empty.
  if (t.points.empty()) t.points.assign(3, {0.0f, 0.0f});
  return t;
}

// Reduces the placed glyphs to a few rectangles in three passes: a box per glyph, boxes merged
// into runs along a line, then runs merged into blocks over neighbouring lines. The distances that
// decide a merge scale with the median box height u, so the result follows the page's text size.
std::vector<std::array<float, 4>> text_skeleton_boxes(const std::vector<PdfGlyphPlacement>& placements,
                                                      const std::vector<Affine6>& glyph_quads) {
  using Box = std::array<float, 4>;
  std::vector<Box> boxes;
  for (const auto& p : placements) {
    const Affine6 place{p.transform[0], p.transform[1], p.transform[2], p.transform[3], p.transform[4], p.transform[5]};
    // The glyph's quad applies first and the placement second. An index beyond the table falls
    // back to the plain unit square.
    const Affine6 a = affine_then(place, p.glyph < glyph_quads.size() ? glyph_quads[p.glyph] : kIdentity6);
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) {
      const float x = a[0] * u + a[2] * v + a[4], y = a[1] * u + a[3] * v + a[5];
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // Boxes without area are dropped, so they neither skew the median nor end up as blocks.
    if (x1 > x0 && y1 > y0) boxes.push_back({x0, y0, x1, y1});
  }
  if (boxes.empty()) return {};
  std::vector<float> heights;
  for (const auto& b : boxes) heights.push_back(b[3] - b[1]);
  std::sort(heights.begin(), heights.end());
  // The median keeps a few large headings from inflating the unit: heights 10, 12 and 30 give 12.
  // The floor of 1 keeps the tolerances from vanishing on tiny text.
  const float u = std::max(1.0f, heights[heights.size() / 2]);
  auto centre = [](const Box& b) { return (b[1] + b[3]) / 2; };
  // strong_order ranks NaN too, so the comparison stays a valid ordering for whatever centres come
  // in, which the sort requires.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [&](const Box& l, const Box& r) { return std::strong_order(centre(l), centre(r)) < 0; });
  std::vector<Box> runs;
  for (std::size_t i = 0; i < boxes.size();) {
    // Centres are compared with the line's first box, not the previous one, so a line cannot drift
    // downwards step by step. With u = 10, centres 100, 104 and 106 share a line and 108 starts
    // the next.
    std::size_t j = i + 1;
    while (j < boxes.size() && std::fabs(centre(boxes[j]) - centre(boxes[i])) <= 0.7f * u) ++j;
    std::vector<Box> line(boxes.begin() + static_cast<std::ptrdiff_t>(i), boxes.begin() + static_cast<std::ptrdiff_t>(j));
    std::stable_sort(line.begin(), line.end(), [](const Box& l, const Box& r) { return l[0] < r[0]; });
    Box run = line[0];
    for (std::size_t k = 1; k < line.size(); ++k) {
      const Box& b = line[k];
      // A wide gap splits the line, which keeps columns apart: with u = 10 and a run ending at 50,
      // a box starting at 61 joins and one at 63 opens a new run.
      if (b[0] > run[2] + 1.2f * u) {
        runs.push_back(run);
        run = b;
      } else {
        // The right edge takes the maximum because a box that starts later may still end earlier
        // than the run does.
        run[2] = std::max(run[2], b[2]), run[1] = std::min(run[1], b[1]), run[3] = std::max(run[3], b[3]);
      }
    }
    runs.push_back(run);
    i = j;
  }
  std::vector<Box> blocks;
  for (const Box& run : runs) {
    bool joined = false;
    // Searches from the newest block back, since runs arrive roughly down the page and a neighbour
    // is likely among the latest. Blocks starting too far below the run are passed over; the first
    // one ending too far above it stops the search.
    for (std::size_t k = blocks.size(); k-- > 0;) {
      Box& block = blocks[k];
      if (block[1] > run[3] + 1.5f * u) continue;
      if (run[1] - block[3] > 1.5f * u) break;
      // Joining needs overlap in x, give or take half a unit, and a combined height of at most 3.2
      // units. With u = 10, runs at 0 to 10 and 12 to 22 join, but one at 24 to 34 would make 34
      // and starts its own block.
      if (block[2] + 0.5f * u > run[0] && run[2] + 0.5f * u > block[0] &&
          std::max(run[3], block[3]) - std::min(run[1], block[1]) <= 3.2f * u) {
        block = {std::min(block[0], run[0]), std::min(block[1], run[1]), std::max(block[2], run[2]),
                 std::max(block[3], run[3])};
        joined = true;
        break;
      }
    }
    if (!joined) blocks.push_back(run);
  }
  return blocks;
}

// Returns a page whatever fails, so callers must look at which parts it holds. A given
// max_dimension replaces the device's texture limit for both the glyph grid and the images. The
// page_to_world affine is not set here, and without it page_world_box finds no box.
PdfPageGpu build_page_gpu(const PdfPageDocument& document, const std::string& url, const PdfPasses& passes,
                          const gpu::Device& device, const gpu::Queue& queue,
                          std::optional<std::uint32_t> max_dimension) {
  const std::uint32_t limit = max_dimension.value_or(device.limits().max_texture_dimension_2d);
  PdfPageGpu page;
  page.url = url;
  page.page_rect = document.view_box;
  page.draw_items = document.draw_items;

  GlyphTable table = build_glyph_table(document, limit);
  page.glyph_quads = table.glyph_quads;
  page.glyphs_left_out = table.left_out;
  page.grid_width = table.grid_width;
  page.grid_height = table.grid_height;
  // Placements of dropped glyphs go, as their index would point past the table: with 320 kept,
  // glyph 320 is out. A document without glyphs keeps its placements, which the table's one empty
  // glyph would otherwise filter.
  const auto kept = static_cast<std::uint32_t>(table.glyphs.size());
  for (const auto& p : document.glyph_placements)
    if (p.glyph < kept || document.glyphs.empty()) page.page_placements.push_back(p);
  if (table.left_out > 0)
    utils::log(utils::LogLevel::Warn, kVectorLogTarget,
               "[pdf] page " + url + ": " + std::to_string(table.left_out) +
                   " glyphs left out, more than the device's textures hold");

  if (passes.vector) {
    // Glyph records, curves and grid infos go into textures or storage buffers, whichever the pass
    // expects. Both ways fill bindings 1 to 3, so the steps after them are shared.
    const bool textures = passes.vector->uses_data_textures;
    std::vector<gpu::BindGroupEntry> entries;
    const std::array<float, 4> uniforms{1.0f, 16.0f, 1.0f, 0.0f};
    auto uniform_buffer = device.create_buffer_init("pdf-vector-uniforms",
                                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                    std::as_bytes(std::span(uniforms)));
    // Each later step runs only while ok holds, so any failure ends up in the single branch that
    // drops the glyphs.
    bool ok = uniform_buffer.has_value();
    if (ok) {
      page.uniforms_buffer = *uniform_buffer;
      entries.push_back({0, gpu::BufferBinding{.buffer = *uniform_buffer}});
    }
    if (ok && textures) {
      auto g = record_texture(device, queue, "pdf-vector-glyphs-tex", gpu::TextureFormat::Rgba32Sint, table.glyphs);
      auto c = renderer::create_data_texture_rg32f(device, queue, "pdf-vector-curves-tex", table.points);
      auto i = record_texture(device, queue, "pdf-vector-gridinfos-tex", gpu::TextureFormat::Rgba32Uint,
                              table.grid_infos);
      ok = g && c && i;
      if (ok) entries.insert(entries.end(), {{1, *g}, {2, c->view}, {3, *i}});
    } else if (ok) {
      auto g = storage_of(device, "pdf-vector-glyphs", bytes_view(table.glyphs));
      auto c = storage_of(device, "pdf-vector-curves", bytes_view(table.points));
      auto i = storage_of(device, "pdf-vector-gridinfos", bytes_view(table.grid_infos));
      ok = g && c && i;
      if (ok)
        entries.insert(entries.end(), {{1, gpu::BufferBinding{.buffer = *g}},
                                       {2, gpu::BufferBinding{.buffer = *c}},
                                       {3, gpu::BufferBinding{.buffer = *i}}});
    }
    if (ok) {
      // The grid is a texture in both variants. Its rows are 8 bytes a texel, four channels of 16
      // bits: a width of 512 makes 4096 bytes a row.
      auto grid = device.create_texture({.label = "pdf-vector-gridtex",
                                         .size = {table.grid_width, table.grid_height, 1},
                                         .format = gpu::TextureFormat::Rgba16Uint,
                                         .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
      ok = grid.has_value() &&
           queue
               .write_texture({*grid, 0, 0, 0}, bytes_view(table.grid), {0, table.grid_width * 8, table.grid_height},
                              {table.grid_width, table.grid_height, 1})
               .has_value();
      if (ok) entries.push_back({4, grid->create_view()});
    }
    if (ok) {
      auto group = device.create_bind_group({"pdf-vector-bg", passes.vector->layout, std::move(entries)});
      auto instances = device.create_buffer({"pdf-vector-instances", kInitialInstances * sizeof(GlyphInstance),
                                             gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
      // Both handles must exist before either is stored, so the page never has a bind group
      // without its instance buffer.
      if (group && instances) {
        page.vector_bind_group = *group;
        page.instance_buffer = *instances;
        page.instance_capacity = kInitialInstances;
      } else {
        ok = false;
      }
    }
    if (!ok) {
      utils::log(utils::LogLevel::Warn, kVectorLogTarget, "[pdf] page " + url + ": glyphs left out");
      // The text blocks further down are derived from these placements, so a page that loses its
      // glyphs gets no grey text in low detail either.
      page.page_placements.clear();
    }
  }

  if (passes.image) {
    const ImagePass& pass = *passes.image;
    auto grey = one_texel(device, queue, {184, 189, 199, 209});
    auto text_grey = one_texel(device, queue, {122, 128, 140, 158});
    // Images with the same content share one texture, so a picture repeated on the page is
    // uploaded once.
    std::unordered_map<std::uint64_t, gpu::TextureView> shared;
    for (const auto& image : document.images) {
      const Affine6 a{image.transform[0], image.transform[1], image.transform[2],
                      image.transform[3], image.transform[4], image.transform[5]};
      std::string key_bytes(reinterpret_cast<const char*>(image.image.pixels.data()), image.image.pixels.size());
      // The size belongs in the key because the same bytes can be 2x8 or 4x4 pixels.
      key_bytes += std::to_string(image.image.width) + "x" + std::to_string(image.image.height);
      const std::uint64_t key = utils::siphash<1, 3>(key_bytes);
      auto it = shared.find(key);
      if (it == shared.end()) {
        auto view = upload_pdf_image_texture(device, queue, image.image, limit);
        if (!view) {
          warn_part(url, "image", view.error());
          continue;
        }
        it = shared.emplace(key, *view).first;
      }
      // A shared texture still needs its own quad per use, since transform, size and clip differ.
      auto gpu_image = create_pdf_image_gpu(pass, device, it->second, a, {image.width, image.height}, image.clip);
      std::expected<PdfImageGpu, gpu::Error> placeholder = std::unexpected(gpu::Error{});
      if (grey) placeholder = create_pdf_image_gpu(pass, device, *grey, a, {image.width, image.height}, image.clip);
      // The image and its placeholder are added together or not at all, which keeps both lists
      // parallel: record_page_sheet uses one index for either, depending on low_detail.
      if (!gpu_image || !placeholder) continue;
      placeholder->aa_edges = 1.0f;
      page.page_images.push_back(std::move(*gpu_image));
      page.image_placeholders.push_back(std::move(*placeholder));
    }
    if (text_grey)
      for (const auto& b : text_skeleton_boxes(page.page_placements, page.glyph_quads)) {
        // Boxes hold two corners, while the quad wants a position and a size: 10, 20, 60, 32
        // becomes a 50 by 12 quad at 10, 20.
        auto q = create_pdf_image_gpu(pass, device, *text_grey, {1, 0, 0, 1, b[0], b[1]}, {b[2] - b[0], b[3] - b[1]}, {});
        if (!q) continue;
        q->aa_edges = 1.0f;
        page.text_skeleton.push_back(std::move(*q));
      }
    // The paper is a white quad over the page rectangle; if it cannot be made, the sheet is drawn
    // without it.
    if (auto white = one_texel(device, queue, {255, 255, 255, 255})) {
      const auto& r = page.page_rect;
      auto paper = create_pdf_image_gpu(pass, device, *white, {1, 0, 0, 1, r[0], r[1]}, {r[2], r[3]}, {});
      if (paper) page.paper = std::move(*paper);
    }
  }

  if (passes.mesh && !document.mesh_vertices.empty()) {
    // Vertices are uploaded as raw bytes, so a change to MeshVertex that alters its size stops the
    // build here.
    static_assert(sizeof(MeshVertex) == 32);
    auto vertices = device.create_buffer_init("pdf-mesh-vertices", gpu::BufferUsage::Vertex,
                                              bytes_view(document.mesh_vertices));
    // An identity affine in six floats, padded with two more to 32 bytes because uniform data is
    // laid out in 16-byte steps.
    const std::array<float, 8> identity{1, 0, 0, 1, 0, 0, 0, 0};
    auto uniform = device.create_buffer_init("pdf-mesh-uniform", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                             std::as_bytes(std::span(identity)));
    if (vertices && uniform) {
      auto group = device.create_bind_group(
          {"pdf-mesh-bind-group", passes.mesh->layout, {{0, gpu::BufferBinding{.buffer = *uniform}}}});
      // Set only once all three resources exist. The vertex count is what record_page_sheet cuts
      // mesh ranges against.
      if (group)
        page.mesh = PageMesh{*vertices, *uniform, *group, static_cast<std::uint32_t>(document.mesh_vertices.size())};
    }
  }
  return page;
}

}  // namespace tarvel::plugin_pdf
