/*
 * Breaks items into lines at a given scale and writes a laid-out box back to an entity as position
 * and scale. The wrapping half only measures: a caller can try several scales through the fit
 * test, then ask for the lines at the one it picked. The placing half turns a target size into
 * scale factors relative to the unscaled size, skips changes too small to matter, and marks the
 * Transform changed only when it wrote to it.
 */
#include "tarvel/plugins/layout/placement.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"

namespace tarvel::plugin_layout {

namespace {

constexpr float kEpsilon = 0.0001f;

bool differs(float ax, float ay, float bx, float by) {
  const float dx = ax - bx, dy = ay - by;
  // The squared distance is compared, so a change counts from just over 0.01; a NaN compares false
  // and leads to no write.
  return dx * dx + dy * dy > kEpsilon;
}

}  // namespace

WrapLines wrap_items_into_lines(const WrapContext& ctx, float scale) {
  WrapLines out;
  std::vector<WrapItem> line;
  float line_width = 0.0f;
  for (const WrapItem& item : ctx.items) {
    const float w = std::max(item.width, 1.0f) * scale;
    if (!line.empty()) {
      // With 100 available and a gap of 10, two items of 40 take 90; a third would take 140 and
      // starts a new line. The first item of a line is not tested, so a too wide one still gets
      // its line.
      const float candidate = line_width + ctx.gap_x + w;
      if (candidate > ctx.available_width) {
        out.lines.push_back(std::move(line));
        line = {item};
        line_width = w;
      } else {
        line.push_back(item);
        line_width = candidate;
      }
    } else {
      line.push_back(item);
      line_width = w;
    }
  }
  if (!line.empty()) out.lines.push_back(std::move(line));
  out.line_count = out.lines.size();
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    float tallest = 0.0f;
    for (const WrapItem& item : out.lines[i]) {
      const float h = std::max(item.height, 1.0f) * scale;
      if (!std::isnan(h)) tallest = std::max(tallest, h);
    }
    out.total_height += tallest;
    if (i + 1 < out.lines.size()) out.total_height += ctx.gap_y;
  }
  return out;
}

bool wrap_fits_at_scale(const WrapContext& ctx, float available_height, float scale) {
  return wrap_items_into_lines(ctx, scale).total_height <= std::max(available_height, 1.0f);
}

bool place_layout_item_changed(core::World& world, const core::ElementBehavior* behavior, ecs::Entity e, float w0,
                               float h0, float sx0, float sy0, float w, float h, float cx, float cy) {
  const float a = std::fabs(w0), b = std::fabs(h0);
  // One factor serves both sides: 200 x 100 asked to be 100 x 80 takes min(0.5, 0.8) and becomes
  // 100 x 50.
  if (behavior != nullptr && behavior->keeps_aspect_ratio() && a > kEpsilon && b > kEpsilon) {
    float s = w / a;
    if (const float t = h / b; t < s) s = t;
    s = std::max(s, kEpsilon);
    w = a * s;
    h = b * s;
  }
  // A container is only moved; the requested size is dropped.
  if (world.has<LayoutContainer>(e)) {
    auto* t = world.get_mut<core::Transform>(e);
    if (t == nullptr || !differs(t->x, t->y, cx, cy)) return false;
    t->x = cx;
    t->y = cy;
    world.tracker().mark_changed<core::Transform>(e);
    return true;
  }
  const float mx = sx0 < 0.0f ? -1.0f : 1.0f, my = sy0 < 0.0f ? -1.0f : 1.0f;
  float nx = 0.0f, ny = 0.0f;
  bool rescale = false;
  if (behavior != nullptr && behavior->resizes_box()) {
    // Applied before the Transform is looked up: the size may add components.
    behavior->apply_size(std::max(w, 1.0f), std::max(h, 1.0f), 1, world, e);
    // The size now lives in the box itself, so the scale returns to 1, with the sign kept for
    // flipped elements.
    nx = mx;
    ny = my;
    rescale = true;
  } else if (a > kEpsilon && b > kEpsilon) {
    nx = std::max(w / a, kEpsilon) * mx;
    ny = std::max(h / b, kEpsilon) * my;
    rescale = true;
  }
  auto* t = world.get_mut<core::Transform>(e);
  if (t == nullptr) return false;
  bool wrote = false;
  if (rescale && differs(t->scale_x, t->scale_y, nx, ny)) {
    t->scale_x = nx;
    t->scale_y = ny;
    wrote = true;
  }
  if (differs(t->x, t->y, cx, cy)) {
    t->x = cx;
    t->y = cy;
    wrote = true;
  }
  if (wrote) world.tracker().mark_changed<core::Transform>(e);
  return wrote;
}

void place_layout_item(core::World& world, const core::ElementBehavior* behavior, ecs::Entity e, float w0, float h0,
                       float sx0, float sy0, float w, float h, float cx, float cy) {
  (void)place_layout_item_changed(world, behavior, e, w0, h0, sx0, sy0, w, h, cx, cy);
}

}  // namespace tarvel::plugin_layout
