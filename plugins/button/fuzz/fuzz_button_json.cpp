// Feeds one JSON text from a peer to the "button" component: read, replace,
// write, the hover system with the button as pointer target, and removal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/button.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  plugin_button::ButtonRenderPlugin hover;
  hover.attach_world(world);
  const core::Entity e = world.spawn_empty_entity();
  (void)plugin_button::button_insert_from_json(world, e, json);
  (void)plugin_button::button_set_from_json(world, e, json);
  world.resources().get<core::PointerTargetState>()->target = e;
  const core::Entity list[] = {e};
  hover.update_world(world, list);
  if (auto written = plugin_button::button_to_json(world, e)) (void)written->dump();
  plugin_button::button_on_changed(world, e);
  (void)plugin_button::button_remove(world, e);
  return 0;
}
