#pragma once
// The mind map's render plugin: it draws nothing itself (nodes, labels,
// connectors and badges are shape, text and line entities), but keeps every
// map's derived state in line with its nodes once per frame, behind a cheap
// gate for frames in which nothing that matters changed.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "tarvel/core/world.hpp"
#include "tarvel/scene/render_plugin.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_mind_map {

class MindMapRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {node_count, node_count}; }
  // Frames keep coming until every visible label has been measured. Before its first update the
  // plugin asks for none: a world without changes has nothing to measure, and nodes that arrive
  // change the watched components, which runs the update.
  // The hover buttons follow the pointer over empty canvas too, which no change marks: a moved
  // pointer over a board with maps asks for one more pass.
  bool is_animating() const override { return (updated && !labels_ready) || pointer_moved(); }
  // A camera or hover-target change reaches the hover buttons of a board with maps.
  bool wants_update() const override { return node_count > 0; }
  void attach_world(core::World& world) override { world_ = &world; }
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;

  std::uint32_t node_count = 0;
  bool fonts_loading = false;
  bool labels_ready = false;
  bool updated = false;

 private:
  bool pointer_moved() const;
  utils::text::Segmenter segmenter_;
  const core::World* world_ = nullptr;
  std::pair<float, float> pointer_{};
  std::size_t drawn_nodes_ = 0;  // nodes at the end of the last full pass that left all drawn
  std::unordered_set<ecs::Entity> unglyphed_fits_;  // labels fitted while a font was loading
};

// The comparison of a node's height with its first measured label: the node grows when it falls
// short by more than max(s, 0.5). The marker goes either way.
void validate_initial_label_height(core::World& world, ecs::Entity e, utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_mind_map
