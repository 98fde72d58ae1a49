#pragma once
// The render half of a board frame: which entities are live, whether the drag
// cache may stand in for a full redraw, the plugins' world updates and the
// late world systems when something asks for them, the world render pass, the
// composite into the board's texture, and clearing the change tracker.

#include <cstdint>
#include <string_view>

#include "tarvel/gpu/objects.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_world.hpp"

namespace tarvel::renderer {

struct FrameReport {
  WorldRenderResult render;
  std::uint32_t draw_count = 0;  // of the last board pass into the target
  double composite_ms = 0.0;
  // The rectangles that pass cleared and drew again over the last picture; empty when it drew whole.
  std::vector<PixelRect> repainted;
};

// Live sets above this many entities joined during a drag draw everything.
inline constexpr std::size_t kMaxPersistentDragSet = 160;
// Spawns of one frame above this many are not kept live.
inline constexpr std::size_t kMaxDragSpawnsPerFrame = 128;
// Steps this slow or slower write a Debug "perf" line.
inline constexpr double kPerfLineMs = 4.0;
inline constexpr std::string_view kRuntimeLogTarget = "tarvel_renderer::runtime";

FrameReport run_frame(CanvasHost& host, core::World& world, const core::Camera& camera, core::ToolState& state,
                      float scale_factor, const gpu::TextureView& target_view, std::uint32_t width,
                      std::uint32_t height);

// The Debug line "perf {step} took {ms:.2}ms {details}" for steps of 4.0 ms
// or more; `details` is only built when the line is written.
template <class Details>
void perf_line(std::string_view step, double ms, Details&& details);

// Whether the still board changed outside the live set: everything, a spawn or
// despawn, or any component change of an entity outside it.
bool drag_cache_outside_change(const core::ChangeTracker& tracker, const std::unordered_set<Entity>& live);

// The entities plus, for up to 16 rounds, every entity whose Parent or
// Follower names a member.
void close_over_children(core::World& world, std::unordered_set<Entity>& set);

}  // namespace tarvel::renderer

#include "tarvel/renderer/runtime/perf_line.inl"
