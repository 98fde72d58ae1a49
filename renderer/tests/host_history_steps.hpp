#pragma once
// Undo and redo as the desktop drives them: pop an entry, replay it, and push
// it onto the other stack, or back where it was when it could not be applied.

#include <utility>

#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/history.hpp"

namespace tarvel::renderer::testing {

inline bool step_host_history(CanvasHost& host, bool undo) {
  auto& from = undo ? host.undo_stack : host.redo_stack;
  auto& to = undo ? host.redo_stack : host.undo_stack;
  if (from.empty()) return false;
  utils::JsonBox entry = from.back();
  from.pop_back();
  const bool applied = apply_history_step(host, entry.get(), undo);
  (applied ? to : from).push_back(std::move(entry));
  return applied;
}

}  // namespace tarvel::renderer::testing
