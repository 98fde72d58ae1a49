#pragma once
// What the program prepares before the first window: the asset settings every loader reads,
// and the window's size and icon.

#include <chrono>
#include <optional>
#include <span>

#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/window/window.hpp"

namespace tarvel::desktop {

// Stores the asset base (trailing "/" removed) and the asset cache directory, once, before
// any other thread starts.
void set_asset_settings(const shell::EnvLookup& env = shell::process_env());

// The program's own icon, a PNG built into the executable.
std::span<const unsigned char> embedded_window_icon();
// RGBA8 pixels of a PNG; none when it does not decode.
std::optional<ui::WindowIcon> decode_window_icon(std::span<const unsigned char> png);

// `TARVEL_FRAME_DELAY_MS`, whole milliseconds (at most 2,000) each drawn frame is held: tests
// run the program as on a slow machine with it. None when unset or not a number.
inline constexpr unsigned kMaxFrameDelayMs = 2000;
std::chrono::milliseconds frame_delay(const shell::EnvLookup& env);

// The window as it opens: "Tarvel", the saved size from window.json (else 1024 × 768), the icon,
// the frame delay.
ui::WindowOptions main_window_options(const shell::EnvLookup& env = shell::process_env());

}  // namespace tarvel::desktop
