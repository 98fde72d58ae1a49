#pragma once
// What one frame draws, in order: quads, glyphs, images, custom primitives,
// and a clip stack. Built on the CPU by the widgets, drawn by `Renderer`.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/ui/geometry.hpp"
#include "tarvel/ui/style.hpp"

namespace tarvel::ui {

struct QuadPrimitive {
  Rect bounds{};
  Background background{Color::transparent()};
  Border border{};
  Shadow shadow{};
};

enum class GlyphAtlas : std::uint8_t { Mask, Color };

// One glyph from an atlas: `source` in atlas texels, drawn into `bounds`.
struct GlyphPrimitive {
  Rect bounds{};
  Rect source{};
  Color color{};
  GlyphAtlas atlas{GlyphAtlas::Mask};
};

// RGBA8 pixels, straight alpha, rows top first. `key` names the content
// (a hash of its source) so the GPU copy is made once.
struct ImageData {
  std::uint64_t key{0};
  std::uint32_t width{0}, height{0};
  std::vector<std::uint8_t> pixels{};
};

struct ImagePrimitive {
  Rect bounds{};
  std::shared_ptr<const ImageData> image{};
  float opacity{1.0f};
  std::optional<Color> tint{}; // the whole picture in this colour, its alpha kept
};

// What a primitive that draws itself gets at render time.
struct PrimitiveTarget {
  const gpu::Device& device;
  const gpu::Queue& queue;
  gpu::CommandEncoder& encoder;
  const gpu::TextureView& target;
  gpu::TextureFormat format;
  Rect bounds;        // device pixels
  Rect clip;          // device pixels
  float scale;
  std::uint32_t target_width, target_height;
};

// A custom drawing step (the board canvas, video frames): `prepare` runs
// before any pass of the frame, `render` records its own pass into the
// target; the toolkit goes on drawing after it with a loading pass.
class Primitive {
public:
  virtual ~Primitive() = default;
  virtual void prepare(const PrimitiveTarget& target) = 0;
  virtual void render(const PrimitiveTarget& target) = 0;
  // Whether the last `prepare` left something new to show; a frame that repeats the last
  // one otherwise may then be skipped.
  virtual bool changed() const { return true; }
  // Where in the target the last `prepare` changed what it shows, in device pixels; none:
  // anywhere in its bounds.
  virtual std::optional<std::vector<Rect>> damage() const { return std::nullopt; }
};

struct ShaderPrimitive {
  Rect bounds{};
  std::shared_ptr<Primitive> primitive{};
};

struct PushClip { Rect bounds{}; };
struct PopClip {};

using DrawCommand = std::variant<QuadPrimitive, GlyphPrimitive, ImagePrimitive, ShaderPrimitive, PushClip, PopClip>;

class DrawList {
public:
  void quad(const QuadPrimitive& q) { commands_.emplace_back(q); }
  void glyph(const GlyphPrimitive& g) { commands_.emplace_back(g); }
  void image(ImagePrimitive i) { commands_.emplace_back(std::move(i)); }
  void shader(ShaderPrimitive s) { commands_.emplace_back(std::move(s)); }
  // Clips are intersected with the enclosing clip.
  void push_clip(Rect r) {
    const Rect c = clips_.empty() ? r : clips_.back().intersection(r);
    clips_.push_back(c);
    commands_.emplace_back(PushClip{c});
  }
  void pop_clip() {
    if (clips_.empty()) return;
    clips_.pop_back();
    commands_.emplace_back(PopClip{});
  }
  // The clip in force, if any.
  std::optional<Rect> clip() const { return clips_.empty() ? std::nullopt : std::optional(clips_.back()); }
  const std::vector<DrawCommand>& commands() const { return commands_; }
  void clear() { commands_.clear(); clips_.clear(); }

private:
  std::vector<DrawCommand> commands_{};
  std::vector<Rect> clips_{};
};

} // namespace tarvel::ui
