/*
 * Draws a page, or a rectangle of it, into a texture that can be shown as one quad, and holds the
 * arithmetic around that. Scales are texels per page unit for each axis, and the helpers turn them
 * into texture sizes, tile ranges and a decision whether to draw again. render_page_picture reuses
 * the board's recording functions with a camera and TargetMap of its own. That camera lives in one
 * buffer shared between pictures, so each call writes it and then submits its own commands.
 */
#include "tarvel/plugins/pdf/renderer/page_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "page_draw.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_pdf {
namespace {

constexpr const char* kPictureLogTarget = "tarvel_plugin_pdf::renderer::picture";

bool all_finite(const Affine6& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// The scale is the length of the affine's columns, so turning a page does not change it: {0, 2,
// -2, 0} at 1.5 pixels per unit gives 3 and 3.
PictureScale picture_scale(const Affine6& m, float pixels_per_unit) {
  return {std::hypot(m[0], m[1]) * pixels_per_unit, std::hypot(m[2], m[3]) * pixels_per_unit};
}

// Sizes round up so the last partial texel is kept: 100.25 units at scale 2 makes 201 texels. The
// negated test also turns away NaN, along with empty and oversized pictures.
std::optional<PictureSize> picture_extent(const std::array<float, 4>& page_rect, PictureScale scale) {
  const double w = std::ceil(double(page_rect[2]) * scale.x), h = std::ceil(double(page_rect[3]) * scale.y);
  if (!(w >= 1 && h >= 1 && w <= kPictureMaxExtent && h <= kPictureMaxExtent)) return std::nullopt;
  return PictureSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// Shrinks both axes by one factor until the longer side fits kPictureBaseSide, and never enlarges.
// A page twice that side long at scale 3 comes out at 1.5.
PictureScale base_scale(const std::array<float, 4>& page_rect, PictureScale shown) {
  const double longer = std::max(double(page_rect[2]) * shown.x, double(page_rect[3]) * shown.y);
  if (!(longer > kPictureBaseSide)) return shown;
  const double k = kPictureBaseSide / longer;
  PictureScale out{float(shown.x * k), float(shown.y * k)};
  // Rounded to floats the longer side may come out a hair past the side: a texel more.
  for (int i = 0; i < 8 && std::max(std::ceil(double(page_rect[2]) * out.x), std::ceil(double(page_rect[3]) * out.y)) >
                               kPictureBaseSide;
       ++i)
    out = {std::nextafter(out.x, 0.0f), std::nextafter(out.y, 0.0f)};
  return out;
}

// A missing picture or one of the wrong detail is drawn at once. One that differs only in scale
// waits, so a running zoom does not redraw at each step: with settle_ms 200 and shown_since_ms
// 1000, time 1150 waits and 1200 renders.
PictureStep picture_step(const std::optional<PagePicture>& picture, PictureScale wanted, bool low_detail,
                         double shown_since_ms, double now_ms, double settle_ms) {
  if (!picture || picture->low_detail != low_detail) return PictureStep::Render;
  if (picture->scale == wanted) return PictureStep::Keep;
  return now_ms - shown_since_ms >= settle_ms ? PictureStep::Render : PictureStep::Wait;
}

// Takes the view's corners into texels, boxes them and cuts the box to the picture. For a turned
// page that box is larger than the view, so the range may include tiles just outside it.
std::optional<TileRange> tiles_in_view(const Affine6& t, PictureSize extent, const WorldBox& view) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (auto [x, y] : {std::pair{view.min_x, view.min_y}, {view.max_x, view.min_y}, {view.max_x, view.max_y},
                      {view.min_x, view.max_y}}) {
    const double u = double(t[0]) * x + double(t[2]) * y + t[4], v = double(t[1]) * x + double(t[3]) * y + t[5];
    x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
  }
  x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
  x1 = std::min(x1, double(extent.width)), y1 = std::min(y1, double(extent.height));
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  const double side = kPictureTileSide;
  // Starts round down and ends round up, so ends are exclusive: from 0.5 to 2.1 tile sides gives
  // tiles 0 to 3, meaning 0, 1 and 2.
  return TileRange{static_cast<std::uint32_t>(x0 / side), static_cast<std::uint32_t>(y0 / side),
                   static_cast<std::uint32_t>(std::ceil(x1 / side)), static_cast<std::uint32_t>(std::ceil(y1 / side))};
}

// Goes from world to page units, then to texels counted from the page rectangle's corner: with the
// corner at x 10 and scale 2, page x 15 becomes texel 10. There is no result if the page affine
// has no inverse or the product overflows.
std::optional<Affine6> world_to_picture(const Affine6& page_to_world, const std::array<float, 4>& page_rect,
                                        PictureScale scale) {
  const auto to_page = affine_inverse(page_to_world);
  if (!to_page) return std::nullopt;
  const Affine6 to_texels{scale.x, 0, 0, scale.y, -page_rect[0] * scale.x, -page_rect[1] * scale.y};
  const Affine6 out = affine_then(to_texels, *to_page);
  if (!all_finite(out)) return std::nullopt;
  return out;
}

// The origin is the offset in texels within the whole page's picture, so the same code draws a
// single tile or the full page. Missing passes or an affine without inverse give no picture
// silently; failures to create resources or to submit are logged as well.
std::optional<PagePicture> render_page_picture(const PdfPageGpu& page, const PdfPasses& passes,
                                               const gpu::Device& device, const gpu::Queue& queue, PictureScale scale,
                                               std::array<std::uint32_t, 2> origin, PictureSize size, float zoom,
                                               float scale_factor) {
  if (!page.page_to_world || !passes.image || !passes.mesh || !passes.picture_camera_bind_group) return std::nullopt;
  const auto to_page_texels = world_to_picture(*page.page_to_world, page.page_rect, scale);
  if (!to_page_texels) return std::nullopt;
  const float w = float(size.width), h = float(size.height);
  // Moves the wanted part to the texture's corner: with origin 512, page texel 600 lands at 88.
  const Affine6 to_texels =
      affine_then({1, 0, 0, 1, -float(origin[0]), -float(origin[1])}, *to_page_texels);
  // Texel rows from the top, as the board's view: y = 0 is clip +1.
  const Affine6 to_clip = affine_then({2.0f / w, 0, 0, -2.0f / h, -1, 1}, to_texels);
  const auto from_clip = affine_inverse(to_clip);
  if (!from_clip) return std::nullopt;
  renderer::CameraUniform u;
  // The affine spread over a 4x4 matrix in column order, with translation in the last four values.
  // Depth becomes 0.5 - 0.5z, so z = 0 lands at 0.5; the inverse below uses 1 - 2z to bring 0.5
  // back to 0.
  u.view_proj = {to_clip[0], to_clip[1], 0, 0, to_clip[2], to_clip[3], 0, 0, 0, 0, -0.5f, 0,
                 to_clip[4], to_clip[5], 0.5f, 1};
  const Affine6& c = *from_clip;
  u.inv_view_proj = {c[0], c[1], 0, 0, c[2], c[3], 0, 0, 0, 0, -2.0f, 0, c[4], c[5], 1.0f, 1};
  // The inverse's translation is where clip 0, 0 falls in the world, which is the centre of this
  // picture.
  u.position = {c[4], c[5]};
  u.zoom = zoom;
  const float sf = scale_factor > 0 ? scale_factor : 1.0f;
  u.viewport_size = {w / sf, h / sf};
  std::array<std::byte, sizeof u> bytes;
  std::memcpy(bytes.data(), &u, sizeof u);
  // Queue writes take effect before commands submitted later, so this must precede the submit
  // below; the next picture overwrites the same buffer.
  if (!queue.write_buffer(passes.picture_camera_buffer, 0, bytes)) return std::nullopt;

  auto fail = [&](const gpu::Error& e) -> std::optional<PagePicture> {
    utils::log(utils::LogLevel::Warn, kPictureLogTarget, "[pdf] page " + page.url + ": no picture: " + e.to_string());
    return std::nullopt;
  };
  auto texture = device.create_texture({.label = "pdf-page-picture",
                                        .size = {size.width, size.height, 1},
                                        .format = passes.format,
                                        .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  if (!texture) return fail(texture.error());
  // Render attachment only: the device hands back a released one of this size.
  auto depth = device.create_texture({.label = "pdf-page-picture-depth",
                                      .size = {size.width, size.height, 1},
                                      .format = gpu::TextureFormat::Depth24PlusStencil8,
                                      .usage = gpu::TextureUsage::RenderAttachment});
  if (!depth) return fail(depth.error());
  const gpu::TextureView view = texture->create_view();
  // The quad over the picture's part of the page, in page units.
  const Affine6 quad_at{1, 0, 0, 1, page.page_rect[0] + float(origin[0]) / scale.x,
                        page.page_rect[1] + float(origin[1]) / scale.y};
  // Dividing by the scale brings texels back to page units: 512 texels at scale 2 cover 256 units.
  // A size that was rounded up makes the quad reach slightly past the page edge instead of
  // squeezing the texels.
  auto quad = create_pdf_image_gpu(*passes.image, device, view, quad_at, {w / scale.x, h / scale.y}, {});
  if (!quad) return fail(quad.error());

  gpu::CommandEncoder encoder = device.create_command_encoder("pdf-page-picture");
  {
    gpu::RenderPassDescriptor d;
    d.label = "pdf-page-picture-pass";
    // Cleared to transparent, so texels the page does not paint let the background through.
    d.color_attachments.push_back(gpu::RenderPassColorAttachment{.view = view, .clear_value = {0, 0, 0, 0}});
    d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{.view = depth->create_view()};
    gpu::RenderPass pass = encoder.begin_render_pass(d);
    // Has to agree with the camera matrix above: it places the images' clip boxes in this
    // texture's texels, not the board's pixels.
    const TargetMap map{[m = to_texels](float x, float y) {
                          return std::pair{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
                        },
                        size.width, size.height};
    const gpu::BindGroup& camera = passes.picture_camera_bind_group;
    // The sheet goes first so that text lies on top, and it sets the full-size scissor the glyphs
    // then draw under. Null counters keep these draws out of the caller's count.
    record_page_sheet(pass, page, passes, camera, map, map.whole(), nullptr);
    record_page_glyphs(pass, page, passes, camera, nullptr);
    pass.end();
  }
  if (auto submitted = queue.submit(encoder.finish()); !submitted) return fail(submitted.error());
  PagePicture picture;
  picture.texture = std::move(*texture);
  picture.quad = std::move(*quad);
  picture.origin = origin;
  picture.size = size;
  // Scale and low_detail are what picture_step later compares to decide whether this picture still
  // serves.
  picture.scale = scale;
  picture.low_detail = page.low_detail;
  return picture;
}

// Gives the shift in world units that puts the page's corner on a whole physical pixel, so texels
// and pixels line up and the picture is not blurred by sampling between them. With the corner at
// pixel 100.25 and 2 pixels per unit the shift is -0.125.
std::array<float, 2> pixel_snap(const Affine6& m, const std::array<float, 4>& page_rect, PictureScale scale,
                                const core::Camera& camera, float scale_factor) {
  const float sf = scale_factor > 0 ? scale_factor : 1.0f;
  const float px_per_unit = camera.zoom * sf;
  const PictureScale shown = picture_scale(m, px_per_unit);
  // The tolerance is relative, with a floor for small values: a scale of 2 may be off by 0.0002,
  // one of 0.5 by 0.0001.
  const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(std::fabs(b), 1.0f); };
  const bool unturned = m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0;
  // Snapping pays only when texels map one to one onto pixels. A turned, mirrored or rescaled page
  // gets no shift.
  if (!unturned || !(px_per_unit > 0) || !near(shown.x, scale.x) || !near(shown.y, scale.y)) return {0, 0};
  const float ox = m[0] * page_rect[0] + m[4], oy = m[3] * page_rect[1] + m[5];
  const auto [sx, sy] = renderer::world_to_screen(camera, ox, oy);
  const float px = sx * sf, py = sy * sf;
  if (!std::isfinite(px) || !std::isfinite(py)) return {0, 0};
  return {(std::round(px) - px) / px_per_unit, (std::round(py) - py) / px_per_unit};
}

}  // namespace tarvel::plugin_pdf
