#pragma once
// What a board operation on the selection changed, as forward and inverse world commands, and
// the two ways it reaches the undo history and the document.

#include <vector>

#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop {

// Each inverse entry is built beside its forward entry; publishing reverses the inverse list
// so that undo replays the last change first.
struct SelectionCommit {
  std::vector<core::WorldCommand> forward;
  std::vector<core::WorldCommand> inverse;

  void push(core::WorldCommand done, core::WorldCommand undo) {
    forward.push_back(std::move(done));
    inverse.push_back(std::move(undo));
  }
  bool empty() const { return forward.empty(); }
};

// Queued as the host event "world_commit" with one action.
void publish_world_commit(renderer::CanvasHost& host, const SelectionCommit& commit);
// Appended to the world's pending-command list, which the host publishes on its next frame.
void publish_pending_commands(renderer::CanvasHost& host, const SelectionCommit& commit);

}  // namespace tarvel::desktop
