#pragma once
// What a frame's changes repaint of the board texture: the old and the new
// bounds of every draw item that came, went or was prepared again, in world
// units, and the rule that turns them into the few pixel rectangles a board
// pass clears and draws again. Anything not tied to an item's bounds (the
// camera, the tool's previews, a plugin that cannot bound its pixels) makes
// the frame a whole redraw.

#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/scene/render_records.hpp"

namespace tarvel::renderer {

using scene::PixelRect;

class FrameDamage {
 public:
  // Past this many rectangles the frame is drawn whole: merging them would cost more than it saves.
  static constexpr std::size_t kMaxRects = 64;

  bool whole() const { return whole_; }
  void set_whole() {
    whole_ = true;
    rects_.clear();
  }
  // An item's bounds; one without bounds (screen-wide chrome) can be anywhere.
  void add(const scene::DrawBounds& bounds);
  // Items of a plugin whose bounds hold their pixels add their bounds; any other's make the frame whole.
  void add_items(std::span<const scene::DrawItem> items, bool bounds_hold_pixels);
  void merge(const FrameDamage& other);
  const std::vector<core::Rect>& rects() const { return rects_; }
  bool empty() const { return !whole_ && rects_.empty(); }

 private:
  bool whole_ = false;
  std::vector<core::Rect> rects_;
};

// Whether an item's bounds say where it draws (screen-wide chrome has none).
bool has_bounds(const scene::DrawBounds& bounds);

// Antialiasing reaches about a pixel past an item's bounds; two keep rounding safe.
inline constexpr std::uint32_t kRepaintMarginPixels = 2;

// The damaged pixels of a `width` × `height` target under `camera`: each rectangle grown by the
// margin, clipped to the target, overlapping ones merged. Empty when nothing in view changed.
std::vector<PixelRect> damage_pixels(const FrameDamage& damage, const core::Camera& camera, std::uint32_t width,
                                     std::uint32_t height);

// The world rectangle a pixel rectangle shows under `camera`, grown by the margin again so that an
// item whose antialiased edge reaches into it is drawn.
core::Rect pixels_world_rect(const PixelRect& pixels, const core::Camera& camera, std::uint32_t width,
                             std::uint32_t height);

// A repaint pays off while it covers at most this share of the target.
inline constexpr double kMaxRepaintShare = 1.0 / 3.0;
bool repaint_pays(std::span<const PixelRect> rects, std::uint32_t width, std::uint32_t height);

}  // namespace tarvel::renderer
