#pragma once
// Draws an element tree into an offscreen sRGB texture and reads it back:
// screenshots, exports and pixel tests without a window.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/render/renderer.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/user_interface.hpp"

namespace tarvel::ui {

struct Pixels {
  std::uint32_t width{0}, height{0};
  std::vector<std::uint8_t> rgba{}; // rows top first

  struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
  };
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

std::expected<void, std::string> write_png(const Pixels& pixels, const std::string& path);

class OffscreenRenderer {
public:
  static std::expected<std::unique_ptr<OffscreenRenderer>, std::string> create(FontSystem& fonts);
  // Lays out `root` at `size` logical pixels and draws it at `scale`.
  std::expected<Pixels, std::string> render(const Element& root, Size size, float scale = 1.0f,
                                            Color clear = Color::white());
  // Draws what `ui` holds (its kept state included).
  std::expected<Pixels, std::string> render(UserInterface& ui, Context& context, Size size, Color clear);
  Context& context() { return context_; }
  Renderer& renderer() { return *renderer_; }
  const gpu::Device& device() const { return device_; }
  const gpu::Queue& queue() const { return queue_; }

private:
  explicit OffscreenRenderer(FontSystem& fonts) : context_{fonts, pictures_} {}
  PictureCache pictures_{};
  Context context_;
  gpu::Device device_{};
  gpu::Queue queue_{};
  std::unique_ptr<Renderer> renderer_{};
};

} // namespace tarvel::ui
