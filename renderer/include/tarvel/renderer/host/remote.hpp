#pragma once
// Other participants on the canvas: lock frames around the elements they
// hold and the badges of their pointers, published only when they changed.

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// True when it queued "remote_locks".
bool apply_remote_locks(CanvasHost& host, double now);
// True when it queued "remote_cursors"; `min_interval` caps how often a
// changed list goes out.
bool update_remote_cursors(CanvasHost& host, double now, double min_interval);
// Switching cursors off publishes one empty list when some were shown.
void set_remote_cursors_visible(CanvasHost& host, bool visible);

}  // namespace tarvel::renderer
