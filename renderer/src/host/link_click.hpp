#pragma once
// A click on a link badge that points into this board flies the camera to the linked element.

#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// For a "link_click" whose url names a live element here: starts the flight to it and marks the
// payload "flown", so that the application opens no browser for it. Other events are left alone.
void fly_to_link_target(CanvasHost& host, core::HostEvent& event);

}  // namespace tarvel::renderer
