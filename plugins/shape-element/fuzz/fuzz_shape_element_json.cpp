// Feeds one JSON text from a peer to the four shape-element readers, then
// writes the fill back and asks the local box and size of the geometry read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  for (const auto& factory : plugin_shape_element::shape_element_factories()) {
    (void)factory->insert_from_json(world, e, json);
    (void)factory->set_from_json(world, e, json);
    if (auto written = factory->to_json(world, e)) (void)written->dump();
  }
  if (const auto* g = world.get<plugin_shape_element::Geometry>(e)) {
    (void)plugin_shape_element::shape_geometry_bounds(*g);
    (void)plugin_shape_element::shape_element_geometry_size(*g);
  }
  return 0;
}
