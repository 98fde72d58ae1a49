#pragma once
// The mind-map plugin's element-level answers: the property map the
// selection toolbar and the text editor read, the capabilities, and the
// toolbar's property patch.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_mind_map {

// "mindmap" always; "text" only when the node carries its label. None without a node.
std::optional<nlohmann::json> mindmap_element_props(const core::World& world, core::Entity e);
std::vector<std::string> mindmap_capabilities(const core::World& world, core::Entity e);
// "title", "shape" and "branchColor" on every node; "direction", "auto" and
// "connectorStyle" on roots only. A value not accepted leaves its field; a
// node that took any value refreshes its label.
void apply_mindmap_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch,
                         utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_mind_map
