#pragma once
// A group that lost its bounding box gets one from its members, for the callers that need a
// group's box before the next frame's group upkeep writes it.

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// A `Group` without a `BoundingBox` gets `group_local_bounds` as its box, marked changed; any
// other entity is left alone.
void ensure_group_bounds(CanvasHost& host, Entity e);

}  // namespace tarvel::renderer
