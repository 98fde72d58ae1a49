#pragma once
// The part of a canvas host that only the host's own code touches: the render
// caches, the stacking state and the frame loop's records between frames.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_caches.hpp"
#include "tarvel/renderer/host/stacking.hpp"
#include "tarvel/renderer/runtime/frame_loop_state.hpp"

namespace tarvel::renderer {

struct HostInternals {
  std::shared_ptr<scene::PluginSet> plugin_set;

  // Renderer state.
  std::vector<std::unique_ptr<scene::RenderPlugin>> render_plugins;
  std::unique_ptr<RenderBackend> backend;
  core::Camera render_camera{1280.0f, 720.0f, 0.0f, 0.0f, 1.0f};
  std::unordered_map<std::string, std::size_t> render_plugin_index;  // render plugin id -> place
  std::uint32_t physical_width = 1;
  std::uint32_t physical_height = 1;
  float scale_factor = 1.0f;
  std::uint32_t full_refresh_frames = 0;  // frames that still redraw every element
  std::unordered_set<std::string> settings_changed_plugins;
  bool settings_changed = false;  // the world systems read host settings: the next frame runs them
  RenderCaches render_caches;
  StackingState stacking;
  FrameLoopState frame_loop;
  std::vector<Entity> refresh_requests;  // kept by the render pass for the next frame
  double last_frame_ms = 0.0;            // wall time of the previous frame update

  std::string last_emitted_tool;
  std::vector<HostEvent> event_queue;
  std::string client_event_prefix;
  std::uint64_t client_event_counter = 0;
  bool replaying_history = false;
  bool history_recorded = true;   // whether flushed commits go onto the undo stack
  bool selection_records = true;  // whether queued selection events carry their records

  // What remote presence last published.
  std::unordered_map<Entity, core::Transform> applied_remote_transforms;
  std::string last_cursor_key;
  double last_cursor_time = 0.0;
  bool cursors_shown = false;
  std::string last_lock_key;
  double last_lock_time = 0.0;
  bool locks_shown = false;

  // Input handling.
  std::uint8_t pending_gesture = kNoPendingGesture;
  bool panning = false;
  core::Vec2 pan_anchor;
  double last_camera_change_ms = 0.0;
  double last_hover_redraw_ms = 0.0;
};

HostInternals& internals(CanvasHost& host);
const HostInternals& internals(const CanvasHost& host);

}  // namespace tarvel::renderer
