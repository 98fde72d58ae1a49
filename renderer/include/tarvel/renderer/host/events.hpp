#pragma once
// The host-event queue: normalising what is appended, and the flush that
// merges every commit since the last one into one "world_commit", keeps the
// newest "preview", hands everything to the desktop and records history.

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

inline constexpr std::size_t kUndoLimit = 200;

void emit_host_event(CanvasHost& host, HostEvent event);
// Queues a "world_commit" that needs no normalising: each of its actions has its "ops" and
// names every entity, and every reference in its components, by the id it goes out with.
// `values` is what the maker knows of those ids; the flush's merged commit is of stable ids
// only when every commit merged into it is. `ops`, of a host that keeps no history, holds the
// actions' writes instead of their "ops": the flush hands them on typed when every commit it
// merges came so, and puts them back into the actions otherwise.
void emit_normalised_world_commit(CanvasHost& host, nlohmann::json payload, core::CommitEntityValues values,
                                  std::optional<core::CommitOps> ops = std::nullopt);
void flush_host_events(CanvasHost& host);
// Whether the flush records the merged commit on the undo stack (on by default). A host whose
// board undoes through its document turns it off: its stacks play no part there, and the
// commit then leaves with the actions themselves instead of a copy of them.
void set_history_recorded(CanvasHost& host, bool recorded);
bool history_recorded(const CanvasHost& host);
void emit_viewport_changed(CanvasHost& host, bool interactive);

}  // namespace tarvel::renderer
