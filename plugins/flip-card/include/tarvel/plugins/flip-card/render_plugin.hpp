#pragma once
// The flip card's part in every board frame: it draws nothing itself, it keeps each card's
// children (faces.hpp) in step with its FlipCard and squashes them for 280 ms to flip a card,
// switching the shown side half-way. Only dirty and flipping cards are touched.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/plugins/flip-card/faces.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::utils::text {
class Segmenter;
}

namespace tarvel::plugin_flip_card {

inline constexpr double kFlipMs = 280.0;

struct FlipAnimation {
  std::uint64_t animating = 0;
  double start_ms = 0.0;
  std::uint8_t shown_side = 0;
  std::uint8_t target_side = 0;
  bool switched = true;
  bool horizontal = false;
};

// The squash factor at progress p of a flip, never below 0.015.
float flip_squash(double p);

class FlipCardRenderer final : public scene::RenderPlugin {
 public:
  using Clock = std::function<double()>;
  explicit FlipCardRenderer(Clock now_ms = {});
  ~FlipCardRenderer() override;

  std::string_view id() const override;
  void update_world(core::World& world, std::span<const core::Entity> entities) override;
  bool wants_update() const override { return false; }
  bool is_animating() const override { return !animating_.empty() || settling_; }
  std::vector<ecs::ComponentId> watched_component_types() const override;
  bool breaks_drag_cache(const core::World& world, core::Entity e) const override;
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {card_count_, 0}; }

  const std::unordered_map<core::Entity, FlipAnimation>& animations() const { return animations_; }
  const OwnedChildren& owned() const { return owned_; }

 private:
  void visit(core::World& world, core::Entity card, double now, bool full, bool dirty, const LayOut& lay_out);

  Clock now_ms_;
  std::unordered_map<core::Entity, FlipAnimation> animations_;
  std::unordered_set<core::Entity> animating_;
  OwnedChildren owned_;
  std::unordered_set<core::Entity> known_;
  std::uint32_t card_count_ = 0;
  bool settling_ = false;  // an animation ended in the last update
  std::unique_ptr<utils::text::Segmenter> segmenter_;
};

}  // namespace tarvel::plugin_flip_card
