// Feeds one JSON text from a peer to the "file" reader, the layout system and the fill patch;
// what the card writes reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/file/factory.hpp"
#include "tarvel/plugins/file/layout_system.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (json.is_discarded()) return 0;
  const auto factory = plugin_file::make_file_factory();
  const auto system = plugin_file::make_file_card_layout_system();
  core::World world;
  core::ToolState state;
  const core::Entity e = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, e, json)) std::abort();  // only a dead entity fails
  system->run(world, state);
  const auto written = factory->to_json(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, again, *written)) std::abort();
  plugin_file::FileElement a = *world.get<plugin_file::FileElement>(e);
  plugin_file::FileElement b = *world.get<plugin_file::FileElement>(again);
  a.badge_text = a.badge_shape = a.name_text = a.size_text = std::nullopt;
  if (a.label != b.label || a.file_name != b.file_name || a.url != b.url || a.size_bytes != b.size_bytes) std::abort();
  const core::Entity list[] = {e, again};
  plugin_file::file_apply_props(world, list, json);
  (void)plugin_file::file_element_props(world, e);
  (void)factory->remove(world, e);
  return 0;
}
