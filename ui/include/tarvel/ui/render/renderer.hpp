#pragma once
// Draws a DrawList into a gpu texture: one instanced shader, built per kind of
// instance, for rounded quads (per-corner radii, borders, blurred shadows, linear
// gradients), glyphs from the R8 and RGBA atlases and images, clipped per instance.
// Custom primitives split the frame into passes: ours are ended before one,
// and resumed with a loading pass after it.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/text/font_system.hpp"

namespace tarvel::ui {

class Renderer {
public:
  // For targets of `format` (the window surface is Rgba8UnormSrgb).
  static std::expected<std::unique_ptr<Renderer>, gpu::Error> create(const gpu::Device& device,
                                                                     gpu::TextureFormat format);

  struct Frame {
    const gpu::Texture& target;
    float scale{1.0f};
    std::optional<Color> clear{Color::white()}; // none: keep what the target holds
    // Draw nothing when the frame would repeat the last one into the same target: the same
    // instances, pictures, atlases and primitive places, and no primitive with a new image.
    bool keep_when_unchanged{false};
    // Draw only where the frame differs from the last one drawn into the same target, which
    // kept its pixels: the instances that changed, appeared or went, and what the primitives
    // say they changed. Needs a target that can be copied into when the frame clears.
    bool partial{false};
  };
  // True when the target was drawn; false when it was kept as it was.
  std::expected<bool, gpu::Error> render(const gpu::Queue& queue, FontSystem& fonts, const DrawList& list,
                                         const Frame& frame);

  // Draw calls of the last frame (batches), for tests and benchmarks.
  std::size_t last_draw_calls() const { return draw_calls_; }
  std::size_t last_instances() const { return instances_; }
  // The device-pixel rectangles the last frame drew; none when it drew the whole target.
  const std::optional<std::vector<Rect>>& last_redrawn() const { return redrawn_; }

  struct Gpu;
  ~Renderer();

private:
  explicit Renderer(std::unique_ptr<Gpu> gpu);
  std::unique_ptr<Gpu> gpu_;
  std::size_t draw_calls_{0};
  std::size_t instances_{0};
  std::optional<std::vector<Rect>> redrawn_{};
};

} // namespace tarvel::ui
