#pragma once
// The one record per open board that the desktop drives from the main thread:
// the world with its plugin set, the tools, the camera, the renderer state,
// the host-event queue with its history stacks and the remote-presence tables.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera.hpp"
#include "tarvel/core/camera_flight.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/tools/tool_manager.hpp"
#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/clock.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::renderer {

using core::Entity;
using core::HostEvent;

// A remote participant as the board session keeps it.
struct RemotePreview {
  std::string display_name;
  utils::JsonBox preview;  // may hold "cursor": {"x", "y"} in world units
  double last_update_ms = 0.0;
  double last_move_ms = 0.0;
};

struct HostInternals;
struct RenderCaches;

// The pending-gesture marker when no pointer gesture is in progress.
inline constexpr std::uint8_t kNoPendingGesture = 0xFF;

class CanvasHost {
 public:
  CanvasHost();
  ~CanvasHost();
  CanvasHost(const CanvasHost&) = delete;
  CanvasHost& operator=(const CanvasHost&) = delete;

  // What the board session reads and writes directly; the rest it reaches through the host's operations.
  // World and plugins.
  core::World world;
  const core::ComponentRegistry* component_registry = nullptr;  // inside the plugin set

  // Tools.
  core::ToolManager tool_manager;

  // Camera.
  core::CameraController camera_controller;

  // Events and history.
  std::function<void(HostEvent)> event_callback;
  std::vector<utils::JsonBox> undo_stack;
  std::vector<utils::JsonBox> redo_stack;

  // Client identity.
  core::ClientIdAllocation client_ids;

  // Remote presence.
  std::map<std::string, RemotePreview> remote_previews;
  bool remote_cursors_visible = true;

  // Input handling.
  bool camera_moving = false;
  core::Cursor current_cursor;

  bool redraw_requested = false;
  Clock now_ms = &system_now_ms;

  core::ToolState& tool_state() { return tool_manager.state(); }
  const core::ToolState& tool_state() const { return *tool_manager.shared_state(); }
  const scene::PluginDescriptorMap& plugin_descriptors() const { return plugin_set()->plugins; }
  core::ElementBehaviors behaviors() const { return plugin_set()->element_behaviors; }
  // The set the host was built from, also a world resource.
  const std::shared_ptr<scene::PluginSet>& plugin_set() const;
  // The render objects in plugin order; the host alone adds them.
  std::span<const std::unique_ptr<scene::RenderPlugin>> render_plugins() const;
  // None before the renderer is set up (a host without GPU draws nothing).
  RenderBackend* backend();
  const RenderBackend* backend() const;
  // The view the next frame is drawn with: the controller's camera and the logical viewport.
  const core::Camera& render_camera() const;
  // Raised by every change of the world, whoever makes it (a frame, a command, an answer that
  // arrives between frames); the board frame draws when it moved since the last one.
  std::uint64_t change_counter() const { return world.change_count(); }
  // The button of the press that began the pointer gesture in progress (0 primary, 1 auxiliary,
  // 2 secondary), or kNoPendingGesture; the board keeps drawing while a gesture is held.
  std::uint8_t pending_gesture() const;
  // Host events waiting for the next flush, in the order they were queued.
  const std::vector<HostEvent>& queued_events() const;
  // What the last frames left in the caches, to look at (the host alone changes them).
  const RenderCaches& render_caches() const;

 private:
  // The caches, the stacking state, the frame loop's own records and the host's other bookkeeping:
  // the host's implementation reaches them through `internals`.
  friend HostInternals& internals(CanvasHost& host);
  friend const HostInternals& internals(const CanvasHost& host);
  std::unique_ptr<HostInternals> internals_;
};

// Values of a world resource: the remote participants holding elements.
struct RemoteLocks {
  std::unordered_map<Entity, std::string> holders;  // entity -> user id
};

// A host around a new world, built from the plugin set taken apart: its render
// plugins (in set order, indexed by id), its tools in the tool manager, the set
// itself as a world resource and its component registry.
std::unique_ptr<CanvasHost> create_canvas_host(scene::PluginSet set);

// Construction steps 2 to 7 for a board given as an entities snapshot; the
// backend is optional (a host without GPU draws nothing).
struct BoardLoad {
  nlohmann::json entities;  // {"<stable id>": {"<component key>": component JSON, ...}, ...}
  std::string grid_type = "dots";
  std::string background_color = "#FFFFFF";
  struct View {
    float x = 0, y = 0, zoom = 1;
  };
  std::optional<View> saved_view;
};
// Failures of single elements are skipped; the answer counts what was spawned.
std::size_t host_set_up(CanvasHost& host, const BoardLoad& board, std::unique_ptr<RenderBackend> backend);

}  // namespace tarvel::renderer
