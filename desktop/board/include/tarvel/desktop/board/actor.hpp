#pragma once
// The board frame: the work the main thread does for the board on screen each
// time the window redraws. It builds the session on the first frame that finds
// the board loaded, keeps the offscreen ring sized to the canvas, drains what
// reached the session since the last frame, runs the frame step on the board's
// runtime, sends this client's presence and publishes the board snapshot.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"

namespace tarvel::desktop::board {

inline constexpr std::size_t kOffscreenRingSize = 3;

// The blit's bind group layout and sampler; the driver binds the newest image with them.
struct BlitResources {
  gpu::BindGroupLayout layout;
  gpu::Sampler sampler;
};

struct FrameInputs {
  std::string board_id;
  std::uint32_t width = 1;  // physical pixels, at least 1
  std::uint32_t height = 1;
  gpu::Device device;
  gpu::Queue queue;
  float scale = 1.0f;
  BlitResources blit;
};

// Main thread only, at most once per redraw, never inside a runtime. True when the frame
// drew a new image of the board.
bool board_actor_run(const FrameInputs& inputs);

// What one frame hands its frame step.
struct FrameStepInputs {
  std::string board_id;
  std::vector<client::RealtimeEvent> inbox;
  std::vector<client::PresenceEvent> presence;
  std::vector<LocalOperation> operations;
  bool input_seen = false;
  bool surface_rebuilt = false;
  gpu::TextureView target;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  double step_time = 0.0;  // output: the time the activity rule read
  // Output: what the draw repainted over the picture the target held; empty when it drew whole.
  std::vector<renderer::PixelRect> repainted;
};

// The board's frame step, run to completion inside its local task set (ticking
// the board's local tasks while it is not finished); answers whether it drew.
bool run_until_board_frame(BoardSession& session, FrameStepInputs& step);
// The step itself, in order: id ordinals (a rejected commit or a resync ends it and asks
// for a reload), remote commands, remote document updates, host operations, this board's
// pending local commits, the draw when there was activity in the last 350 ms, and the
// commits the draw's host frame queued. One suspension, at its end; a step that ends early
// does not suspend and draws nothing.
utils::tasks::Task<void> actor_event_task(BoardSession& session, FrameStepInputs& step, bool& drawn);

// The frame step's remote part on its own, for events taken from the inbox between frames:
// id ordinals, remote commands, remote document updates. False when the board is to be
// reloaded (a rejection, a resync, an update that failed).
bool remote_apply_task(BoardSession& session, const std::string& board_id,
                       const std::vector<client::RealtimeEvent>& events);

// Tags with `ElementMarker` every unmarked top-level, selectable entity that carries an
// element's component (table cells and members a factory does not call standalone stay
// untagged); answers how many it tagged.
std::size_t mark_board_elements(renderer::CanvasHost& host);

// The frame's presence bookkeeping: entries last seen 15,000 ms or more before `now` go;
// the remote-cursor list is rebuilt from the rest in canvas coordinates.
void expire_presence(double now);
void rebuild_remote_cursors(const renderer::CanvasHost& host);

// The bind group of the newest rendered board image ("board_blit_bind"); never emptied.
std::optional<gpu::BindGroup>& blit_binding_tls();
// Where, in its pixels, the newest image can differ from the one bound before it; empty:
// anywhere.
std::vector<renderer::PixelRect>& blit_changed_tls();

// Milliseconds since the Unix epoch; tests replace it.
using NowMs = std::function<double()>;
double now_ms();
void set_now_ms(NowMs clock);  // an empty function restores the system clock

// The process-wide board activity time (ms), read by frame pacing.
double board_activity_ms();
void set_board_activity_ms(double ms);

// The logical size for a physical size: each side rounded, at least 1, saturated to u32.
std::array<std::uint32_t, 2> logical_viewport(std::uint32_t width, std::uint32_t height, float scale);
// A usable scale: the value when it is above 0, else 1.
float frame_scale(float scale);

// The host's last activity time (ms) the frame step compares with 350 ms.
inline constexpr double kDrawAfterActivityMs = 350.0;
double& board_last_activity_ms_tls();
// The host's change counter as the previous frame step left it.
std::uint64_t& board_host_counter_copy_tls();

}  // namespace tarvel::desktop::board
