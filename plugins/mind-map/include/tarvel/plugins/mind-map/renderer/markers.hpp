#pragma once
// Render-side markers of mind-map nodes, kept by the mind-map systems.

namespace tarvel::plugin_mind_map {

// The node lies below a collapsed ancestor: it is neither drawn nor an obstacle to connectors.
struct MindMapHidden {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::renderer::MindMapHidden";
};

}  // namespace tarvel::plugin_mind_map
