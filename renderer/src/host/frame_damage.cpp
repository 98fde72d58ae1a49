/*
 * Collects the world rectangles a frame has to repaint and turns them into pixel rectangles.
 * FrameDamage joins bounds that meet and falls back to the whole view when bounds are unusable or
 * too many. damage_pixels maps its rectangles through the camera with a margin, clips them and
 * keeps them apart, and repaint_pays compares their total area with the target's.
 * pixels_world_rect maps the other way, from pixels to world.
 */
#include "tarvel/renderer/host/frame_damage.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::renderer {

// Bounds equal to a default-constructed DrawBounds count as unset, and add() answers those with
// the whole view.
bool has_bounds(const scene::DrawBounds& b) { return !(b == scene::DrawBounds{}); }

void FrameDamage::add(const scene::DrawBounds& b) {
  if (whole_) return;
  // NaN bounds say nothing about where the item drew.
  if (!has_bounds(b) || !(b.min_x <= b.max_x) || !(b.min_y <= b.max_y)) {
    set_whole();
    return;
  }
  // Overlapping rectangles are joined, as their pixels would be: an element's parts, and an
  // item's old and new bounds, mostly take one rectangle, not one each.
  core::Rect r{b.min_x, b.min_y, b.max_x, b.max_y};
  // The search starts over after each join, since the grown rectangle may now reach one already
  // passed. With x ranges 0-10 and 20-30 present, adding 8-22 first gives 0-22 and then 0-30.
  for (bool merged = true; merged;) {
    merged = false;
    for (auto it = rects_.begin(); it != rects_.end(); ++it) {
      if (!(it->min_x <= r.max_x && r.min_x <= it->max_x && it->min_y <= r.max_y && r.min_y <= it->max_y)) continue;
      r = core::rect_union(*it, r);
      rects_.erase(it);
      merged = true;
      break;
    }
  }
  // Tested after the joining, so a rectangle that absorbed others can still fit into a full list.
  if (rects_.size() >= kMaxRects) {
    set_whole();
    return;
  }
  rects_.push_back(r);
}

void FrameDamage::add_items(std::span<const scene::DrawItem> items, bool bounds_hold_pixels) {
  // An empty list adds no damage, even when the bounds could not be relied on.
  if (whole_ || items.empty()) return;
  if (!bounds_hold_pixels) {
    set_whole();
    return;
  }
  for (const scene::DrawItem& item : items) add(item.bounds);
}

void FrameDamage::merge(const FrameDamage& other) {
  if (other.whole_) set_whole();
  for (const core::Rect& r : other.rects_) add({r.min_x, r.min_y, r.max_x, r.max_y});
}

namespace {

// Shared edges count: x 0 with width 10 meets x 10.
bool overlap_or_touch(const PixelRect& a, const PixelRect& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

PixelRect join(const PixelRect& a, const PixelRect& b) {
  const std::uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const std::uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

struct ViewMap {
  double left, top, sx, sy;
};

// Gives the world position of the view's top left corner and the target pixels per world unit.
// Camera x 100, viewport width 800, zoom 2 and a target 1600 wide give hw 200, left -100 and sx 4.
ViewMap view_map(const core::Camera& c, std::uint32_t width, std::uint32_t height) {
  const double hw = double(c.viewport_width) / (2.0 * c.zoom);
  const double hh = double(c.viewport_height) / (2.0 * c.zoom);
  return {c.x - hw, c.y - hh, double(width) / (2.0 * hw), double(height) / (2.0 * hh)};
}

}  // namespace

std::vector<PixelRect> damage_pixels(const FrameDamage& damage, const core::Camera& camera, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<PixelRect> out;
  const PixelRect all{0, 0, width, height};
  if (damage.whole()) return {all};
  const ViewMap m = view_map(camera, width, height);
  // One NaN or infinite term makes the sum non-finite, so a zoom of 0 ends here with a full
  // repaint.
  if (!std::isfinite(m.left + m.top + m.sx + m.sy) || m.sx <= 0.0 || m.sy <= 0.0) return {all};
  const double margin = kRepaintMarginPixels;
  for (const core::Rect& r : damage.rects()) {
    // Rounded outwards, so a partly covered pixel is included.
    const double x0 = std::floor((r.min_x - m.left) * m.sx - margin);
    const double x1 = std::ceil((r.max_x - m.left) * m.sx + margin);
    const double y0 = std::floor((r.min_y - m.top) * m.sy - margin);
    const double y1 = std::ceil((r.max_y - m.top) * m.sy + margin);
    if (!std::isfinite(x0 + x1 + y0 + y1)) return {all};
    // Clamped while still double, because converting a negative or too large value to uint32 is
    // undefined.
    const double cx0 = std::clamp(x0, 0.0, double(width)), cx1 = std::clamp(x1, 0.0, double(width));
    const double cy0 = std::clamp(y0, 0.0, double(height)), cy1 = std::clamp(y1, 0.0, double(height));
    if (cx1 <= cx0 || cy1 <= cy0) continue;  // out of view
    PixelRect p{std::uint32_t(cx0), std::uint32_t(cy0), std::uint32_t(cx1 - cx0), std::uint32_t(cy1 - cy0)};
    // Fold into what it meets until nothing more meets it: the rectangles stay apart.
    for (bool merged = true; merged;) {
      merged = false;
      for (auto it = out.begin(); it != out.end(); ++it) {
        if (!overlap_or_touch(*it, p)) continue;
        p = join(*it, p);
        out.erase(it);
        merged = true;
        break;
      }
    }
    out.push_back(p);
  }
  return out;
}

core::Rect pixels_world_rect(const PixelRect& p, const core::Camera& camera, std::uint32_t width,
                             std::uint32_t height) {
  const ViewMap m = view_map(camera, width, height);
  const double margin = kRepaintMarginPixels;
  return {float(m.left + (p.x - margin) / m.sx), float(m.top + (p.y - margin) / m.sy),
          float(m.left + (p.x + p.width + margin) / m.sx), float(m.top + (p.y + p.height + margin) / m.sy)};
}

bool repaint_pays(std::span<const PixelRect> rects, std::uint32_t width, std::uint32_t height) {
  // Summed in 64 bits. Rectangles from damage_pixels do not overlap, so no pixel is counted twice.
  std::uint64_t area = 0;
  for (const PixelRect& r : rects) area += r.area();
  return double(area) <= kMaxRepaintShare * double(width) * double(height);
}

}  // namespace tarvel::renderer
