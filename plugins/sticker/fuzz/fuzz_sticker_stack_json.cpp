// Feeds one JSON text from a peer to the "sticker-stack" component through the
// registry: spawn, set, the frame upkeep, writing back and reading that again,
// the change hook and removal.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/json_box.hpp"

using namespace tarvel;

// Turns the input bytes into JSON and runs it through the whole life of a "sticker-stack"
// component in a new world. The JSON goes in twice, by a spawn and by a set, and what is written
// back is read again. Results are ignored, so an input fails only by crashing or tripping a check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  // Built once and then only read, so registration is not repeated for every input.
  static const scene::PluginSet set = [] {
    auto s = scene::plugin_set_new();
    plugin_sticker::register_sticker(s, scene::Tools::without);
    return s;
  }();
  const core::ComponentFactory* factory = set.components.lookup("sticker-stack");
  if (factory == nullptr) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  // A string key cannot be set on an array or number, so such input spawns from an empty object
  // and reaches set_from_json unchanged.
  nlohmann::json component = json.is_object() ? json : nlohmann::json::object();
  component["type"] = "sticker-stack";
  const std::vector<utils::JsonBox> list{utils::JsonBox(component)};
  (void)core::spawn_world_command_core(set.components, world, e, list);
  (void)factory->set_from_json(world, e, json);
  // The fixed clock makes a run repeatable.
  plugin_sticker::StickerRenderPlugin plugin([] { return 0.0; });
  plugin.update_world(world, {});
  if (auto written = factory->to_json(world, e)) {
    (void)written->dump();
    (void)factory->set_from_json(world, e, *written);
    if (auto again = factory->to_json(world, e)) (void)again->dump();
  }
  factory->on_changed(world, e);
  plugin.update_world(world, {});
  (void)factory->remove(world, e);
  return 0;
}
