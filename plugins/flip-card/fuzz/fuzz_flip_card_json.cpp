// Feeds one JSON text from a peer to the "flip-card" codec and to the toolbar's patch: read,
// written, read again (the two reads must agree; a zIndex of 0 reads back as 1), patched, and
// two renderer updates over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/descriptor.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const auto factory = plugin_flip_card::make_flip_card_factory();
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, e, json)) return 0;
  const auto written = factory->to_json(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, again, *written)) std::abort();
  if (!(*world.get<plugin_flip_card::FlipCard>(e) == *world.get<plugin_flip_card::FlipCard>(again))) std::abort();
  const std::int32_t z = world.get<core::ZIndex>(e)->z, z2 = world.get<core::ZIndex>(again)->z;
  if (z != z2 && !(z == 0 && z2 == 1)) std::abort();
  double now = 0;
  plugin_flip_card::FlipCardRenderer renderer([&] { return now; });
  renderer.update_world(world, {});
  const core::Entity list[] = {e, world.spawn_empty_entity()};
  plugin_flip_card::flip_card_apply_props(world, list, json);
  now = 150;
  renderer.update_world(world, {});
  if (auto props = plugin_flip_card::flip_card_element_props(world, e)) (void)props->dump();
  (void)factory->remove(world, e);
  return 0;
}
