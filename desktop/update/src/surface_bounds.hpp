#pragma once
// Where a native surface goes over its element.

#include <optional>

#include "board_links.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

// The tab bar's height and its rule above the canvas.
inline constexpr float kCanvasTop = 38.0f + 1.0f;

struct SurfaceFractions {
  float left = 0, top = 0, width = 1, height = 1;
};

// The surface in window pixels: the canvas sits below the 38-pixel tab bar and its
// 1-pixel rule.
ScreenRect surface_bounds(const ScreenRect& element, const SurfaceFractions& fractions);

// What a surface request leads to, given its element's on-screen box (none: dropped).
AppTask native_surface_task(SurfaceRequest request, const std::optional<ScreenRect>& box);

}  // namespace tarvel::desktop
