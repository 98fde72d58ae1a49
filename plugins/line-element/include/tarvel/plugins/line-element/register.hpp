#pragma once
// The line-element plugin: the connector geometry factories, the connector
// behaviour found through two entries (by the geometry an entity carries),
// and its registration.

#include <memory>
#include <string_view>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_line_element {

inline constexpr std::string_view kPluginId = "line-element";

// The connector's answers; holds no data, so any two instances behave alike.
class LineElementBehavior : public core::ElementBehavior {
 public:
  bool is_connector() const override;
};

bool has_line_geometry(const core::World& world, core::Entity e);
bool has_polyline_geometry(const core::World& world, core::Entity e);
// Appends the LineGeometry entry, then the PolylineGeometry entry.
void register_line_element_behaviors(scene::PluginSet& set);

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_line_element(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_line_element};

}  // namespace tarvel::plugin_line_element
