/*
 * Moves the board's camera and works out the rectangles it can frame. Position and zoom start in
 * the camera controller, and sync_camera copies them to the render camera and the tool input, so
 * these two lag behind the controller until it runs. The viewport size goes another way: a resize
 * writes it to the controller and the render camera, and the tool input takes it from the latter.
 * The bounds functions read the world's boxes and give no value when nothing counts.
 */
#include "tarvel/renderer/host/camera.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/renderer/host/group_bounds.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

// The viewport size is read back from the render camera, not from the controller, so a caller that
// changes the size must write it there before this call or the tools keep the old one.
void sync_camera(CanvasHost& host) {
  const auto& c = host.camera_controller;
  internals(host).render_camera.x = c.x;
  internals(host).render_camera.y = c.y;
  internals(host).render_camera.zoom = c.zoom;
  auto& input = host.tool_manager.input();
  input.camera_position = {c.x, c.y};
  input.zoom = c.zoom;
  input.viewport_size = {host.render_camera().viewport_width, host.render_camera().viewport_height};
}

// Hands the target to the controller only; the render camera and the tool input get the new values
// at the next sync_camera.
void set_camera(CanvasHost& host, float x, float y, float zoom) {
  core::camera_fly_to(host.camera_controller, x, y, zoom);
  request_redraw(host);
}

// Fits the rectangle into 82% of the viewport on the tighter axis and aims at its center. With an
// 800 by 600 viewport and a 400 by 400 rectangle the axes give 1.64 and 1.23, so 1.23 is used. A
// rectangle of zero width gives infinity on that axis, which leaves the choice to the height; the
// clamp bounds the result.
void zoom_to_bounds(CanvasHost& host, core::Rect r) {
  const float sw = r.max_x - r.min_x;
  const float sh = r.max_y - r.min_y;
  const float zx = 0.82f * host.render_camera().viewport_width / sw;
  const float zy = 0.82f * host.render_camera().viewport_height / sh;
  // A NaN operand drops out of the minimum.
  const float zoom = std::isnan(zx) ? zy : std::isnan(zy) ? zx : std::min(zx, zy);
  const float clamped = std::clamp(zoom, core::kMinCameraZoom, core::kMaxCameraZoom);
  core::camera_fly_to(host.camera_controller, (r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2, clamped);
  request_redraw(host);
}

// Steps to the nearest listed level strictly beyond the current zoom, with zero counted as upward.
// From 1.1, up gives 1.25 and down gives 1.0. Past either end the zoom comes back unchanged.
float next_zoom_level(float zoom, std::int32_t direction) {
  static constexpr std::array<float, 15> kLevels{0.02f, 0.05f, 0.1f, 0.15f, 0.2f, 0.33f, 0.5f, 0.75f,
                                                 1.0f,  1.25f, 1.5f, 2.0f,  2.5f, 3.0f,  4.0f};
  if (direction >= 0) {
    for (float level : kLevels) {
      // The 0.001 margin keeps a zoom that sits on a level but for rounding from being given that
      // same level again.
      if (level > zoom + 0.001f) return level;
    }
    return zoom;
  }
  for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it) {
    if (*it < zoom - 0.001f) return *it;
  }
  return zoom;
}

std::optional<core::Rect> board_content_bounds(const CanvasHost& host) {
  std::vector<const scene::RenderPlugin*> counted, others;
  for (const auto& p : host.render_plugins()) {
    (p->contributes_to_bounds() ? counted : others).push_back(p.get());
  }
  std::optional<core::Rect> out;
  const core::World& world = host.world;
  world.view<core::BoundingBox>().each([&](Entity e, const core::BoundingBox& box) {
    const auto drawn_by = [&](const auto* p) { return p->draws_entity(world, e); };
    // A board element that no plugin claims yet (its drawn form is made by the first
    // frame's systems) is content too; what only the grid draws is not.
    const bool content = std::ranges::any_of(counted, drawn_by) ||
                         (world.has<core::ElementMarker>(e) && std::ranges::none_of(others, drawn_by));
    if (!content) return;
    const core::Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
    const auto wt = core::world_transform(world, e);
    // Without a world transform the box is taken as already being in world coordinates.
    const core::Rect r =
        wt ? core::transformed_rect_bounds(local, wt->x, wt->y, wt->scale_x, wt->scale_y, wt->rotation) : local;
    out = out ? core::rect_union(*out, r) : r;
  });
  return out;
}

// Takes each live member's world box back into the group's space: subtract the position, turn by
// the negative rotation, divide by the scale. For a group at (100, 50) with scale 2 and no
// rotation, a member spanning 120 to 160 by 60 to 90 becomes 10 to 30 by 5 to 20. No value comes
// back when no member has bounds.
std::optional<core::Rect> group_local_bounds(const CanvasHost& host, Entity group) {
  const auto* members = host.world.get<core::GroupMembers>(group);
  if (!members) return std::nullopt;
  const core::Transform gt = host.world.has<core::Transform>(group) ? *host.world.get<core::Transform>(group)
                                                                   : core::Transform{0, 0, 1, 1, 0};
  const bool plain = gt.scale_x == 1.0f && gt.scale_y == 1.0f && std::fabs(gt.rotation) < 0.0001f;
  // A scale near zero is replaced by 1, since the corners are divided by it below.
  const float sx = std::fabs(gt.scale_x) < 0.0001f ? 1.0f : gt.scale_x;
  const float sy = std::fabs(gt.scale_y) < 0.0001f ? 1.0f : gt.scale_y;
  const float cs = std::cos(-gt.rotation), sn = std::sin(-gt.rotation);
  std::optional<core::Rect> out;
  for (Entity m : members->members) {
    if (!host.world.alive(m)) continue;
    auto wb = core::element_world_bounds(host.behaviors(), host.world, m);
    if (!wb) continue;
    core::Rect local;
    if (plain) {
      local = {wb->min_x - gt.x, wb->min_y - gt.y, wb->max_x - gt.x, wb->max_y - gt.y};
    } else {
      const std::array<std::pair<float, float>, 4> corners{
          {{wb->min_x, wb->min_y}, {wb->max_x, wb->min_y}, {wb->max_x, wb->max_y}, {wb->min_x, wb->max_y}}};
      // The first corner seeds the box, so the group's origin isn't drawn into it; under rotation
      // any corner can become an extreme, so all four are mapped.
      bool first = true;
      for (auto [x, y] : corners) {
        const float dx = x - gt.x, dy = y - gt.y;
        const float lx = (dx * cs - dy * sn) / sx;
        const float ly = (dx * sn + dy * cs) / sy;
        if (first) {
          local = {lx, ly, lx, ly};
          first = false;
        } else {
          local = {std::min(local.min_x, lx), std::min(local.min_y, ly), std::max(local.max_x, lx),
                   std::max(local.max_y, ly)};
        }
      }
    }
    out = out ? core::rect_union(*out, local) : local;
  }
  return out;
}

// Fills in a missing box only: an existing one is left as it is, even if the members have moved
// since.
void ensure_group_bounds(CanvasHost& host, Entity e) {
  if (!host.world.has<core::Group>(e) || host.world.has<core::BoundingBox>(e)) return;
  const auto bounds = group_local_bounds(host, e);
  if (bounds) {
    (void)host.world.insert(e, core::BoundingBox{bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y});
    host.world.tracker().mark_changed<core::BoundingBox>(e);
  }
  utils::log(utils::LogLevel::Info, "tarvel_renderer::host::interaction",
             "host.ensure_group_bounds entity=" + std::to_string(e.to_bits()) +
                 " inserted_bounds=" + (bounds ? "true" : "false"));
}

void resize_plugin_targets(CanvasHost& host, std::uint32_t width, std::uint32_t height) {
  if (!host.backend()) return;
  RenderTarget* target = host.backend()->target_mut();
  if (!target) return;
  for (auto& p : host.render_plugins()) {
    const auto kinds = p->supported_backends();
    if (std::ranges::find(kinds, target->backend_kind) == kinds.end()) continue;
    p->resize_targets(*target, width, height);
  }
}

// Width and height are the logical size used by the camera and tools; the physical size goes to
// the surface and the plugins' targets.
void resize_viewport(CanvasHost& host, std::uint32_t width, std::uint32_t height, float scale,
                     std::uint32_t physical_width, std::uint32_t physical_height) {
  internals(host).render_camera.viewport_width = static_cast<float>(width);
  internals(host).render_camera.viewport_height = static_cast<float>(height);
  host.camera_controller.viewport_width = static_cast<float>(width);
  host.camera_controller.viewport_height = static_cast<float>(height);
  // Must follow the render camera writes above, from which it copies the viewport size.
  sync_camera(host);
  // A window can shrink to zero pixels, but a drawing surface needs at least one in each
  // direction.
  internals(host).physical_width = std::max<std::uint32_t>(physical_width, 1);
  internals(host).physical_height = std::max<std::uint32_t>(physical_height, 1);
  internals(host).scale_factor = scale;
  if (host.backend()) {
    if (RenderTarget* target = host.backend()->target_mut()) {
      resize_target_surface(*target, internals(host).physical_width, internals(host).physical_height);
    }
  }
  resize_plugin_targets(host, internals(host).physical_width, internals(host).physical_height);
  queue_selection_update(host, "viewport_changed");
  request_redraw(host);
}

// The flight advances in milliseconds while dt is in seconds, so 0.016 becomes 16. The sync after
// each step is what makes the movement reach the picture and the tools.
void camera_animation_step(CanvasHost& host, float dt) {
  if (!host.camera_controller.flying()) return;
  core::camera_flight_advance(host.camera_controller, static_cast<double>(dt) * 1000.0);
  sync_camera(host);
}

}  // namespace tarvel::renderer
