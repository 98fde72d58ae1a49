#pragma once
// The "mindmap.node" component in the board document: reading a node into
// its entity (with its box, z order and markers), writing it back, and the
// factory that registers both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

using core::ApplyResult;
using core::World;

inline constexpr std::string_view kMindMapNodeKey = "mindmap.node";
inline constexpr std::string_view kMindMapElementType = "mindmap-node";

// Every malformed field takes its default; only inserts into a dead entity fail.
ApplyResult read_mindmap_node(World& world, Entity e, const nlohmann::json& json);
// None without a MindMapNode or a Transform. The title is the label's text when there is a label.
std::optional<nlohmann::json> write_mindmap_node(const World& world, Entity e);
ApplyResult remove_mindmap_node(World& world, Entity e);

// The nodes whose parent is `e`, in query order.
std::vector<Entity> mindmap_child_entities(const World& world, Entity e);

std::unique_ptr<core::ComponentFactory> make_mindmap_node_factory();

// One node of a map as the hover actions see it.
struct MindMapNodeSnapshot {
  Entity entity;
  std::optional<Entity> parent;
  float width = 0.0f;
  float height = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  bool collapsed = false;
  MindMapDirection side = kNoSide;
  std::uint64_t color_hash = 0;
};

// The nodes with a Transform whose root is `root`, in query order.
std::vector<MindMapNodeSnapshot> mindmap_node_snapshots(const World& world, Entity root);

}  // namespace tarvel::plugin_mind_map
