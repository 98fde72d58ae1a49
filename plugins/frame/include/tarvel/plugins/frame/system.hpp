#pragma once
// The frame world system: keeps each frame's border and title text box
// current (glued above the frame at a fixed screen size), carries committed
// title edits into the frame as history records, and derives which elements
// lie on which frame.

#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/frame/lib.hpp"

namespace tarvel::plugin_frame {

struct FrameRect {
  Entity frame;
  core::Rect rect;
};

// The share of a's area inside b; 0 for an empty a.
float overlap_fraction(const core::Rect& a, const core::Rect& b);
// An element stays in `current` while more than half of it lies there;
// otherwise the frame covering most of it (more than half), the earlier on a tie.
std::optional<Entity> pick_frame(const core::BoundingBox& box, const core::Transform& t,
                                 std::span<const FrameRect> frames, std::optional<Entity> current);
std::optional<Entity> frame_of_entity(const World& world, Entity e, std::span<const FrameRect> frames);

class FrameWorldSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override;
  std::string_view name() const override { return "frame_system"; }

  // One pass; also the body of run.
  void frame_world_system(World& world);

  float last_zoom() const { return last_zoom_; }
  const std::unordered_set<Entity>& seen_frames() const { return seen_frames_; }
  // How often the frame list was rebuilt from the store.
  std::uint64_t frame_query_rebuilds() const { return frames_with_box_.rebuilds(); }

 private:
  void refresh_frame(World& world, Entity f, std::optional<float> zoom);
  void update_membership(World& world);

  std::unordered_set<Entity> seen_frames_;
  float last_zoom_ = 1.0f;
  CachedQuery<Frame> frames_;
  CachedQuery<Frame, core::BoundingBox, core::Transform> frames_with_box_;
};

}  // namespace tarvel::plugin_frame
