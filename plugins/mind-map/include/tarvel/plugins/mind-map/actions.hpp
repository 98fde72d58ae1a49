#pragma once
// The world commands with which the application edits mind maps: the node
// JSON that "set_component" commands carry, and the spawn of a new node next
// to an existing one (the "child", "sibling" and "branch" actions).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

// The stored title and (0, 0) without a Transform; "zIndex" as the document
// form writes it, so a command read back keeps the node's z. None without a node.
std::optional<nlohmann::json> mindmap_node_to_json(const core::World& world, core::Entity e);

// One "spawn" of a node next to `anchor` (none without an anchor node).
// `side` kNoSide lets a root choose the emptier side; with `use_order` the new
// node takes `order`, else it goes after its siblings on its side.
std::vector<core::WorldCommand> add_mindmap_node(core::World& world, core::Entity anchor, MindMapDirection side,
                                                 bool use_order, std::int32_t order);

// What a node's hover button asks for.
enum class MindMapActionKind : std::uint8_t { child, sibling, branch, collapse };
// "child", "sibling", "branch" or "collapse"; none for anything else.
std::optional<MindMapActionKind> parse_mindmap_action(std::string_view verb);

// The commands of one action on `node`, to be applied as one change: nothing for an entity
// that is no node, and for a collapse of a node without children. `side` (kNoSide for none)
// picks a root's side for "branch" and a sibling's side.
std::vector<core::WorldCommand> mindmap_action_commands(core::World& world, core::Entity node, MindMapActionKind kind,
                                                        MindMapDirection side);

}  // namespace tarvel::plugin_mind_map
