#pragma once
// The host-event queue: normalising what is appended, and the flush that
// merges every commit since the last one into one "world_commit", keeps the
// newest "preview", hands everything to the desktop and records history.

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

inline constexpr std::size_t kUndoLimit = 200;

void emit_host_event(CanvasHost& host, HostEvent event);
void flush_host_events(CanvasHost& host);
void emit_viewport_changed(CanvasHost& host, bool interactive);

}  // namespace tarvel::renderer
