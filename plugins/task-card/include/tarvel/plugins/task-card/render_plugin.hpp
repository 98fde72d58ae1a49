#pragma once
// The task card's part in every board frame. Cards have no GPU drawing of their own: the pass
// turns each card into shape components on the card entity and local children (panel, rows,
// scroll buttons) that the shape, text and image renderers draw. A frame with nothing relevant
// changed, the same view and no font loads does nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::utils::text {
class Segmenter;
}

namespace tarvel::plugin_task_card {

struct TaskCardRenderState {
  std::optional<core::CameraView> last_view;
  std::uint32_t card_count = 0;
  bool fonts_loading = false;
  bool clean = false;     // every card's title laid out or out of view, for last_view
  bool deferred = false;  // some out-of-view card still waits for its layout
};

class TaskCardRenderPlugin final : public scene::RenderPlugin {
 public:
  TaskCardRenderPlugin();
  ~TaskCardRenderPlugin() override;

  std::string_view id() const override;
  void update_world(core::World& world, std::span<const core::Entity> entities) override;
  bool wants_update() const override { return state_.deferred; }
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {state_.card_count, 0}; }
  // A host whose pass never ran has nothing waiting for a layout: it is not kept busy.
  bool is_animating() const override { return ran_ && !state_.clean; }
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const core::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;

  const TaskCardRenderState& state() const { return state_; }
  TaskCardRenderState& state_mut() { return state_; }

 private:
  TaskCardRenderState state_;
  bool ran_ = false;
  std::unique_ptr<utils::text::Segmenter> segmenter_;
};

// One frame of the pass over `world` (the plugin's update_world).
void render_task_cards(TaskCardRenderState& state, core::World& world, utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_task_card
