#pragma once
// Pointer, wheel and key input from the board widget: the host pans and zooms
// the camera itself, keeps the tools' input state current, matches tool
// shortcuts, hands the rest to the active tool and keeps the cursor in step.

#include <cstdint>
#include <string>
#include <variant>

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

inline constexpr std::uint8_t kPhaseDown = 0;
inline constexpr std::uint8_t kPhaseUp = 1;
inline constexpr std::uint8_t kPhaseMove = 2;
inline constexpr std::uint8_t kPhaseCancel = 3;

// Widget-local pixels, origin top left. Buttons: 0 primary, 1 auxiliary, 2
// secondary, 0xFFFF on moves; the held mask has 1 primary, 2 secondary, 4 auxiliary.
struct PointerInput {
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 0.5f;
  std::uint32_t pointer_id = 1;
  std::uint16_t button = 0;
  std::uint16_t buttons = 0;
  std::uint8_t click_count = 1;
  std::uint8_t phase = kPhaseMove;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// A positive delta_y zooms out.
struct WheelInput {
  float x = 0.0f;
  float y = 0.0f;
  float delta_x = 0.0f;
  float delta_y = 0.0f;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

struct KeyInput {
  std::string code;  // physical key ("KeyL", "Escape")
  std::string key;   // the key's text (" " for the space bar)
  bool released = false;
  bool repeat = false;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

using HostInput = std::variant<PointerInput, WheelInput, KeyInput>;

// Milliseconds of stillness after which the camera no longer counts as moving.
inline constexpr double kCameraSettleMs = 350.0;
// Hover moves reach the tool at most this often.
inline constexpr double kHoverThrottleMs = 50.0;

void host_handle_input(CanvasHost& host, HostInput input);

// Clears the camera-moving flag once the camera has been still for 350 ms and
// shows the toolbar again for a selection; the frame update calls it.
void settle_camera_moving(CanvasHost& host, double now);

// Rebuilds the selection-frame overlay item of the current selection after a
// camera or selection change; sets the tool state's changed flag when it differs.
void refresh_selection_frame(CanvasHost& host);

}  // namespace tarvel::renderer
