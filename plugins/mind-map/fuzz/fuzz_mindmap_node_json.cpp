// Feeds one JSON text from a peer to the "mindmap.node" codec: read, write,
// read the written form again, which must give the same node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/actions.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/lib.hpp"

using namespace tarvel;

// Text that is not JSON is dropped early; whatever parses must be accepted by the reader, whether
// object, array or bare number. A broken expectation ends in abort(), which the fuzzer records as
// a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value instead of a throw.
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!plugin_mind_map::read_mindmap_node(world, e, json)) std::abort();
  const auto written = plugin_mind_map::write_mindmap_node(world, e);
  if (!written) std::abort();
  (void)written->dump();
  // Taken by value, so that adding the second entity's node to the same world cannot disturb what
  // is compared later.
  const plugin_mind_map::MindMapNode first = *world.get<plugin_mind_map::MindMapNode>(e);
  const core::Entity again = world.spawn_empty_entity();
  if (!plugin_mind_map::read_mindmap_node(world, again, *written)) std::abort();
  plugin_mind_map::MindMapNode second = *world.get<plugin_mind_map::MindMapNode>(again);
  // A written root names itself; read into another entity it names that entity still.
  if (first.root == e && second.root == e) second.root = again;
  // Compares field by field after one round trip: a value the reader adjusts must already be
  // stable once written, or the two nodes differ.
  const bool same = first.title == second.title && first.branch_color == second.branch_color &&
                    first.parent == second.parent && first.order == second.order &&
                    first.collapsed == second.collapsed && first.orientation == second.orientation &&
                    first.auto_layout == second.auto_layout && first.connector_style == second.connector_style &&
                    first.shape == second.shape && first.side == second.side;
  if (!same) std::abort();
  // The other two JSON forms may be absent, but when present they must serialise; dump() throws on
  // strings that are not valid UTF-8, and nothing here catches it.
  if (auto props = plugin_mind_map::mindmap_element_props(world, e)) (void)props->dump();
  if (auto cmd = plugin_mind_map::mindmap_node_to_json(world, e)) (void)cmd->dump();
  (void)plugin_mind_map::remove_mindmap_node(world, e);
  return 0;
}
