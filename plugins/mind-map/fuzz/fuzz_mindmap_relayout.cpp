// Reads a fuzzed list of nodes into one world and keeps it laid out: the
// relayout, the hidden set, new nodes, patches and every connector. Small
// integers under "root" and "parent" name the list's own entries, so loops,
// self-parents and foreign roots all come up. Everything must end.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/actions.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/lib.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"

using namespace tarvel;

namespace {

constexpr std::size_t kMaxNodes = 64;

void point_at_entries(nlohmann::json& node, const std::vector<core::Entity>& entities) {
  for (const char* key : {"root", "parent"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_number_unsigned()) continue;
    const auto k = it->get<std::uint64_t>();
    if (k < entities.size()) *it = entities[k].to_bits();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (list.is_discarded() || !list.is_array()) return 0;
  core::World world;
  std::vector<core::Entity> entities;
  const std::size_t n = std::min(list.size(), kMaxNodes);
  for (std::size_t i = 0; i < n; ++i) entities.push_back(world.spawn_empty_entity());
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i].is_object()) point_at_entries(list[i], entities);
    (void)plugin_mind_map::read_mindmap_node(world, entities[i], list[i]);
  }
  plugin_mind_map::relayout_mindmaps(world);
  (void)plugin_mind_map::collect_hidden_mindmap_nodes(world);
  for (const core::Entity e : entities) {
    plugin_mind_map::sync_mindmap_label_box(world, e);
    if (auto g = plugin_mind_map::mindmap_connector_geometry(world, nullptr, e)) {
      plugin_mind_map::apply_mindmap_connector_geometry(world, world.spawn_empty_entity(), *g);
    }
  }
  if (!entities.empty()) {
    utils::text::Segmenter segmenter;
    plugin_mind_map::apply_mindmap_props(world, entities, list[0], segmenter);
    auto spawn = plugin_mind_map::add_mindmap_node(world, entities.back(), plugin_mind_map::kNoSide, n % 2 == 0, 1);
    for (const auto& command : spawn) (void)command.entity();
  }
  plugin_mind_map::relayout_mindmaps(world);
  return 0;
}
