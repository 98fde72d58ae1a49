/*
 * Draws a widget tree into a texture without a window and brings the pixels back to memory, with a
 * PNG writer for the result. OffscreenRenderer::create sets up the headless device, its queue and
 * the renderer, and hands out an object only if every step succeeds. Each render then makes a new
 * target, records the tree into a draw list, renders it and reads the texture. Failures come back
 * as text.
 */
#include "tarvel/ui/render/offscreen.hpp"

#include <cairo.h>

#include <cmath>

namespace tarvel::ui {

std::expected<void, std::string> write_png(const Pixels& pixels, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pixels.width), int(pixels.height));
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    const std::uint8_t* src = pixels.rgba.data() + std::size_t{y} * pixels.width * 4;
    for (std::uint32_t x = 0; x < pixels.width; ++x, src += 4) {
      const std::uint32_t a = src[3];
      // Opaque pixels, nearly all a screenshot holds, premultiply to themselves: tests write
      // a picture at every step, and the divisions were most of that.
      if (a == 255) {
        row[x] = 0xFF000000u | (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) | src[2];
        continue;
      }
      // Cairo wants colours multiplied by alpha. Adding 127 rounds to nearest: 200 at alpha 128
      // gives (25600 + 127) / 255 = 100.
      auto pm = [&](std::uint8_t c) { return std::uint32_t((c * a + 127) / 255); };
      row[x] = (a << 24) | (pm(src[0]) << 16) | (pm(src[1]) << 8) | pm(src[2]);
    }
  }
  // Tells cairo that the pixels were changed behind its back, which it requires after direct
  // writes.
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // Released before the status is tested, so that both outcomes free the surface.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string("PNG not written: ") + path);
  return {};
}

std::expected<std::unique_ptr<OffscreenRenderer>, std::string> OffscreenRenderer::create(FontSystem& fonts) {
  auto instance = gpu::Instance::create_headless();
  if (!instance) return std::unexpected(instance.error().to_string());
  auto devices = instance->request_adapter().request_device("ui_offscreen");
  if (!devices) return std::unexpected(devices.error().to_string());
  std::unique_ptr<OffscreenRenderer> r(new OffscreenRenderer(fonts));
  r->device_ = devices->device;
  r->queue_ = devices->queue;
  // The format must match that of the target texture made in render.
  auto renderer = Renderer::create(r->device_, gpu::TextureFormat::Rgba8UnormSrgb);
  if (!renderer) return std::unexpected(renderer.error().to_string());
  r->renderer_ = std::move(*renderer);
  return r;
}

std::expected<Pixels, std::string> OffscreenRenderer::render(const Element& root, Size size, float scale,
                                                             Color clear) {
  // Set before the rebuild, because the layout receives this context and the other overload takes
  // its scale from it. The UserInterface is local, so no widget state carries over from one call
  // to the next.
  context_.scale = scale;
  UserInterface ui;
  ui.rebuild(root, size, context_);
  return render(ui, context_, size, clear);
}

// Only draws: the caller must already have rebuilt `ui` for this size and context.
std::expected<Pixels, std::string> OffscreenRenderer::render(UserInterface& ui, Context& context, Size size,
                                                             Color clear) {
  // The size is logical and the texture is in device pixels, rounded to nearest: 101 at scale 1.5
  // is 151.5 and becomes 152.
  const auto w = static_cast<std::uint32_t>(std::lround(size.width * context.scale));
  const auto h = static_cast<std::uint32_t>(std::lround(size.height * context.scale));
  // CopySrc is needed besides RenderAttachment because the texture is read back after drawing.
  auto target = device_.create_texture({"ui_offscreen_target", {w, h, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
                                        gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
  if (!target) return std::unexpected(target.error().to_string());
  DrawList list;
  ui.draw(context, list);
  if (auto r = renderer_->render(queue_, context.fonts, list, {*target, context.scale, clear}); !r)
    return std::unexpected(r.error().to_string());
  auto bytes = queue_.read_texture(*target);
  if (!bytes) return std::unexpected(bytes.error().to_string());
  return Pixels{w, h, std::move(*bytes)};
}

} // namespace tarvel::ui
