// Feeds one "shape" map from a peer to the shape codec as an insert and as a
// set, writes it back and reads the written form again; then a style patch
// of the same text and the change hook.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/plugin.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)plugin_shape::read_shape_component(world, e, json, plugin_shape::ShapeRead::insert);
  (void)plugin_shape::read_shape_component(world, e, json, plugin_shape::ShapeRead::set);
  if (auto written = plugin_shape::write_shape_element(world, e)) {
    const core::Entity again = world.spawn_empty_entity();
    (void)plugin_shape::read_shape_component(world, again, *written);
    (void)written->dump();
  }
  const core::Entity list[] = {e};
  plugin_shape::shape_apply_props(world, list, json);
  plugin_shape::shape_on_changed(world, e);
  if (auto props = plugin_shape::shape_element_props(world, e)) (void)props->dump();
  (void)plugin_shape::remove_shape_component(world, e);
  return 0;
}
