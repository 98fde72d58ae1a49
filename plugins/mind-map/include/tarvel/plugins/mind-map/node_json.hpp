#pragma once
// The node JSON in its two forms: the document's (the label's text as title,
// z when not 0) and the one commands are built from.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_mind_map {

enum class NodeJsonForm : std::uint8_t {
  // None without a Transform; "title" from the label when there is one.
  document,
  // The stored title; (0, 0) without a Transform.
  command,
};

std::optional<nlohmann::json> mindmap_node_json(const core::World& world, ecs::Entity e, NodeJsonForm form);

}  // namespace tarvel::plugin_mind_map
