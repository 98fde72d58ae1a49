/*
 * Supplies what media cards share: one element behaviour for the card, another for its click
 * targets, and the input handling of a tool that places a card. Both behaviours are handed out as
 * shared const objects. A tool passes its own readiness and a callback to media_tool_input, which
 * decides whether the event is ignored, swallowed or turned into a call of that callback.
 */
#include "tarvel/plugins/audio-element/media_card.hpp"

#include <string>
#include <vector>

#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::plugin_audio_element {
namespace {

class MediaCardBehavior final : public core::ElementBehavior {
 public:
  explicit MediaCardBehavior(std::string_view key) : key_(key) {}
  bool keeps_aspect_ratio() const override { return true; }
  bool always_keeps_aspect_ratio(const core::World&, core::Entity) const override { return true; }
  std::uint8_t handle_mode() const override { return 1; }  // corners only, as the button
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{key_};
  }

 private:
  // This is a view and not a copy, so the characters behind the key must outlive every shared
  // pointer to the behaviour.
  std::string_view key_;
};

// Click targets stand upright in world space and are never picked as elements.
class MediaHitTargetBehavior final : public core::ElementBehavior {
 public:
  core::Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override {
    return core::mapped_rect(wt, box);
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World&, core::Entity) const override {
    // The angle is fixed at 0, so the frame is the same upright rectangle that world_bounds
    // returns.
    return core::OrientedFrame{core::mapped_rect(wt, box), 0.0f};
  }
  std::optional<bool> is_selectable(const core::World&, core::Entity) const override { return false; }
  std::optional<bool> is_draggable(const core::World&, core::Entity) const override { return false; }
};

}  // namespace

std::shared_ptr<const core::ElementBehavior> media_card_behavior(std::string_view key) {
  return std::make_shared<const MediaCardBehavior>(key);
}

std::shared_ptr<const core::ElementBehavior> media_hit_target_behavior() {
  return std::make_shared<const MediaHitTargetBehavior>();
}

core::ToolResponse media_tool_input(core::ToolContext& ctx, const core::ToolInputEvent& event, bool ready,
                                    const std::function<core::ToolResponse(float x, float y)>& place) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->key != "Escape") return core::tool_response_empty();
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  const auto* down = std::get_if<core::PointerDown>(&event);
  if (!down || down->button != 0) return core::tool_response_empty();
  // A primary press before the tool is ready is still consumed, but place is not called and the
  // tool stays as it is.
  if (!ready) return core::tool_response_consumed();
  return place(ctx.input.world_position.x, ctx.input.world_position.y);
}

}  // namespace tarvel::plugin_audio_element
