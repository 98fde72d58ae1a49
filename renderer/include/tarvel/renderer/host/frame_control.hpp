#pragma once
// The one call through which a board advances by a frame: time, camera
// animation, the active tool's step, collaborators' previews for this frame
// only, group and stacking upkeep, the frame loop, and the frame's edits and
// plugin events as host events.

#include <cstdint>
#include <unordered_map>

#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/renderer/host/stacking.hpp"
#include "tarvel/renderer/runtime/frame_loop.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer {

FrameReport host_frame_update(CanvasHost& host, const gpu::TextureView& target, std::uint32_t width,
                              std::uint32_t height);

// What the remote previews of one frame set, so the frame can take exactly
// that back afterwards.
struct AppliedRemotePreviews {
  std::unordered_map<Entity, core::Transform> transforms;  // set as preview transforms
  std::unordered_map<Entity, std::pair<float, float>> sizes_before;  // width, height before the remote size
  std::unordered_map<Entity, std::pair<float, float>> sizes_applied;
  std::optional<core::HandleEditPreview> handle_edit;  // stored as "handle_edit_preview"
};

// Drops expired entries, then applies the kept previews to the tool state
// (and remote sizes to the world) for this frame.
AppliedRemotePreviews apply_remote_previews(CanvasHost& host, double now);
// Takes back what `apply_remote_previews` set and is still exactly as it set it.
void restore_remote_previews(CanvasHost& host, const AppliedRemotePreviews& applied);

// Group members, transforms and bounds.
void group_upkeep(CanvasHost& host);

}  // namespace tarvel::renderer
