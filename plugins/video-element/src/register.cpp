/*
 * Plugs the video element into the host's plugin set. register_video_element hands over a
 * descriptor, through which the host reaches the component factory, the two element behaviours and
 * the element's JSON props, together with the renderer that draws the cards. The make_ functions
 * build the parts and pass their ownership to the caller.
 */
#include "tarvel/plugins/video-element/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/video-element/factory.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/plugins/video-element/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_video_element {
namespace {

class VideoDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_video_card(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return video_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_video_source_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(video_card_behavior_entry());
    set.element_behaviors.push_back(video_hit_target_behavior_entry());
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<VideoDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<VideoRenderPlugin>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<VideoTool>(); }

// The descriptor and renderer are registered in either case; the tool is added only for
// Tools::with, so a host without tools can still show video cards.
void register_video_element(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_video_element
