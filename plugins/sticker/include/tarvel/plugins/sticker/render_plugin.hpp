#pragma once
// The sticker plugin's part in every board frame: keeping notes and stacks'
// derived entities (author labels, stack sheets, sort keys) and hover state
// current, and drawing the top sheet of every stack.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::utils::text {
class Segmenter;
}

namespace tarvel::plugin_sticker {

// "#"s stripped, a 32-bit hex number: RRGGBB, or RRGGBBAA when larger; the
// note's yellow when it does not parse.
Color parse_sticker_color(std::string_view text);
Color mix_color(const Color& a, const Color& b, float t);

class StickerRenderPlugin final : public scene::RenderPlugin {
 public:
  // The clock times the layout budget of a pass (milliseconds).
  explicit StickerRenderPlugin(std::function<double()> now_ms = {});
  ~StickerRenderPlugin() override;

  std::string_view id() const override;
  void update_world(core::World& world, std::span<const Entity> entities) override;
  bool tracks_hover(const core::World& world, Entity e) const override;
  void set_host_setting(const nlohmann::json& value) override;
  bool redraw_on_setting() const override { return true; }
  bool is_animating() const override { return animating_; }
  std::pair<bool, double> redraw_interval() const override { return {animating_, 0.0}; }
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;

  bool show_authors() const { return show_authors_; }
  bool refresh_all() const { return refresh_all_; }

 private:
  void handle_stack(core::World& world, Entity e, Entity hovered);
  void handle_note(core::World& world, Entity e, bool baked, double t0, bool& laid_out);

  std::function<double()> now_ms_;
  std::unique_ptr<utils::text::Segmenter> segmenter_;
  bool show_authors_ = false;
  bool refresh_all_ = true;
  bool animating_ = false;
};

}  // namespace tarvel::plugin_sticker
