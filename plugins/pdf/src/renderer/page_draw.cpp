/*
 * Works out which pixels a world box covers on a target and records one page's draws under such
 * pixel cuts. A TargetMap carries the world-to-pixel function, so the same recording code serves
 * the board's view and a page picture. A page rectangle passes through the page affine to a world
 * box, then through the map to a scissor. The scissor is state of the pass: record_page_sheet sets
 * it and leaves its cut in force, while record_page_glyphs sets none, so the sheet has to be
 * recorded first.
 */
#include "page_draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_pdf {
namespace {

// Casting a double outside the integer's range is undefined in C++, so NaN and negatives give 0
// and large values the maximum; 7.9 truncates to 7.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

void set_scissor(gpu::RenderPass& pass, const Scissor& s) { pass.set_scissor_rect(s.x, s.y, s.w, s.h); }

// The view reaches half the viewport over zoom to either side of the camera: 800 wide at zoom 2
// spans 200 world units each way.
WorldBox camera_world_box(const core::Camera& camera) {
  const float hw = camera.viewport_width / (2 * camera.zoom), hh = camera.viewport_height / (2 * camera.zoom);
  return {camera.x - hw, camera.y - hh, camera.x + hw, camera.y + hh};
}

// The lambda holds its own copy of the camera, so a map stays as it was when the camera moves on.
// Sizes drop the fraction: 801 at scale 1.5 gives 1201.
TargetMap board_view_map(const core::Camera& camera, float scale) {
  const std::uint32_t tw = saturate_u32(std::max(double(camera.viewport_width) * scale, 1.0));
  const std::uint32_t th = saturate_u32(std::max(double(camera.viewport_height) * scale, 1.0));
  return {[camera, scale](float x, float y) {
            const auto [sx, sy] = renderer::world_to_screen(camera, x, y);
            return std::pair{sx * scale, sy * scale};
          },
          tw, th};
}

// Maps four corners, not two, because a turned map can put the extremes at any of them. Edges
// round outwards and are cut to the target: 10.3 to 20.2 gives x 10, width 11. If no corner maps
// to a number, the infinite starting values leave an empty box and so no scissor.
std::optional<Scissor> world_box_scissor(const TargetMap& map, const WorldBox& box) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (auto [wx, wy] : {std::pair{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y},
                        {box.min_x, box.max_y}}) {
    const auto [sx, sy] = map.to_pixels(wx, wy);
    if (std::isnan(sx) || std::isnan(sy)) continue;
    x0 = std::min(x0, sx), y0 = std::min(y0, sy), x1 = std::max(x1, sx), y1 = std::max(y1, sy);
  }
  const double fx0 = std::floor(double(x0)), fy0 = std::floor(double(y0));
  const double fx1 = std::ceil(double(x1)), fy1 = std::ceil(double(y1));
  const std::uint32_t ix0 = std::min(saturate_u32(fx0), map.width), iy0 = std::min(saturate_u32(fy0), map.height);
  // The far edges stay signed, so a box wholly left of or above the target ends below zero and
  // yields no width, and the subtraction below can go negative without wrapping.
  auto to_i64 = [](double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
  };
  const std::int64_t ix1 = std::min<std::int64_t>(to_i64(fx1), map.width);
  const std::int64_t iy1 = std::min<std::int64_t>(to_i64(fy1), map.height);
  const std::int64_t w = ix1 < 0 ? 0 : std::max<std::int64_t>(ix1 - ix0, 0);
  const std::int64_t h = iy1 < 0 ? 0 : std::max<std::int64_t>(iy1 - iy0, 0);
  if (w <= 0 || h <= 0) return std::nullopt;
  return Scissor{ix0, iy0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// page_rect is origin and size, not two corners. A page without a page_to_world affine has no box,
// and page_scissor then gives none either.
std::optional<WorldBox> page_world_box(const PdfPageGpu& page) {
  if (!page.page_to_world) return std::nullopt;
  const Affine6& m = *page.page_to_world;
  const auto& r = page.page_rect;
  WorldBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (auto [x, y] : {std::pair{r[0], r[1]}, {r[0] + r[2], r[1]}, {r[0] + r[2], r[1] + r[3]}, {r[0], r[1] + r[3]}}) {
    const float wx = m[0] * x + m[2] * y + m[4], wy = m[1] * x + m[3] * y + m[5];
    box.min_x = std::min(box.min_x, wx), box.max_x = std::max(box.max_x, wx);
    box.min_y = std::min(box.min_y, wy), box.max_y = std::max(box.max_y, wy);
  }
  return box;
}

std::optional<Scissor> page_scissor(const PdfPageGpu& page, const TargetMap& map) {
  const auto box = page_world_box(page);
  if (!box) return std::nullopt;
  return world_box_scissor(map, *box);
}

// The six vertices are the same for each image; what differs is bind group 1. A null counter means
// the draw is not counted.
void draw_pdf_image(gpu::RenderPass& pass, const ImagePass& image_pass, const gpu::BindGroup& camera,
                    const PdfImageGpu& image, std::uint32_t* counter) {
  pass.set_pipeline(image_pass.pipeline);
  pass.set_bind_group(0, camera);
  pass.set_bind_group(1, image.bind_group);
  pass.set_vertex_buffer(0, image_pass.compat_vertices);
  pass.draw(6, 1, 0, 0);
  if (counter) ++*counter;
}

void record_page_sheet(gpu::RenderPass& pass, const PdfPageGpu& page, const PdfPasses& passes,
                       const gpu::BindGroup& camera, const TargetMap& map, const Scissor& cut, std::uint32_t* counter) {
  if (!passes.image || !passes.mesh) return;
  set_scissor(pass, cut);
  if (page.paper) draw_pdf_image(pass, *passes.image, camera, *page.paper, counter);
  for (const auto& d : page.draw_items) {
    if (d.kind == kDrawMesh) {
      if (!page.mesh || d.count == 0) continue;
      // The sum is taken in 64 bits so that it cannot wrap, then cut to the buffer: first 90 and
      // count 20 of 100 vertices draws 10.
      const std::uint32_t end = std::min<std::uint64_t>(std::uint64_t{d.first} + d.count, page.mesh->vertex_count);
      if (end <= d.first) continue;
      pass.set_pipeline(passes.mesh->pipeline);
      pass.set_bind_group(0, camera);
      pass.set_bind_group(1, page.mesh->bind_group);
      pass.set_vertex_buffer(0, page.mesh->vertices);
      pass.draw(end - d.first, 1, d.first, 0);
      if (counter) ++*counter;
      continue;
    }
    const auto& list = page.low_detail ? page.image_placeholders : page.page_images;
    if (d.first >= list.size()) continue;
    const PdfImageGpu& image = list[d.first];
    std::optional<Scissor> clip;
    if (image.clip_box) clip = world_box_scissor(map, *image.clip_box);
    if (!clip) {
      draw_pdf_image(pass, *passes.image, camera, image, counter);
      continue;
    }
    // Intersects the clip with the page's cut: 0 to 100 against 80 to 130 leaves x 80, width 20.
    // With no overlap the image is skipped before the scissor is touched.
    const std::uint32_t x0 = std::max(cut.x, clip->x), y0 = std::max(cut.y, clip->y);
    const std::uint32_t x1 = std::min(cut.x + cut.w, clip->x + clip->w), y1 = std::min(cut.y + cut.h, clip->y + clip->h);
    if (x1 <= x0 || y1 <= y0) continue;
    set_scissor(pass, {x0, y0, x1 - x0, y1 - y0});
    draw_pdf_image(pass, *passes.image, camera, image, counter);
    // Without this the next draw item, or the glyphs after the sheet, would inherit this image's
    // narrower scissor.
    set_scissor(pass, cut);
  }
}

void record_page_glyphs(gpu::RenderPass& pass, const PdfPageGpu& page, const PdfPasses& passes,
                        const gpu::BindGroup& camera, std::uint32_t* counter) {
  if (page.low_detail) {
    if (passes.image)
      for (const auto& q : page.text_skeleton) draw_pdf_image(pass, *passes.image, camera, q, counter);
  } else if (passes.vector && page.instance_count > 0) {
    pass.set_pipeline(passes.vector->pipeline);
    pass.set_bind_group(0, camera);
    pass.set_bind_group(1, page.vector_bind_group);
    pass.set_vertex_buffer(0, page.instance_buffer);
    // One instanced draw covers the page's glyphs, six vertices to each.
    pass.draw(6, page.instance_count, 0, 0);
    if (counter) ++*counter;
  }
}

}  // namespace tarvel::plugin_pdf
