#include "tarvel/plugins/grid/register.hpp"

#include <array>

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_grid {

namespace {

// Keeps the board's background colour for the grid pass.
class GridRenderPlugin final : public scene::EmptyRenderPlugin {
 public:
  explicit GridRenderPlugin(scene::RenderFlags flags) : EmptyRenderPlugin(kPluginId, flags, {"gridType"}) {}
  bool set_background_color(double r, double g, double b, double a) override {
    background_ = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
    return true;
  }
  const std::array<float, 4>& background_color() const { return background_; }

 private:
  std::array<float, 4> background_{0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.redraw_on_camera_change = true;
  flags.contributes_to_bounds = false;
  return std::make_unique<GridRenderPlugin>(flags);
}

void register_grid(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_grid
