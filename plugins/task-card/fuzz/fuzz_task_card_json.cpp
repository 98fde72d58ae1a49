// Feeds one JSON text from a peer to the "task-card" codec and to the popups' patch reader:
// read, written, read again (the two reads must agree), patched, and a pass of the card's
// world update over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/descriptor.hpp"
#include "tarvel/plugins/task-card/render_plugin.hpp"
#include "tarvel/utils/text/segmenter.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const auto factory = plugin_task_card::make_task_card_factory();
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, e, json)) return 0;
  const auto written = factory->to_json(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, again, *written)) std::abort();
  if (!(*world.get<plugin_task_card::TaskCard>(e) == *world.get<plugin_task_card::TaskCard>(again))) std::abort();
  const core::Entity list[] = {e, world.spawn_empty_entity()};
  plugin_task_card::task_card_apply_props(world, list, json);
  plugin_task_card::TaskCardRenderState state;
  utils::text::Segmenter segmenter;
  plugin_task_card::render_task_cards(state, world, segmenter);
  if (auto props = plugin_task_card::task_card_element_props(world, e)) (void)props->dump();
  (void)factory->remove(world, e);
  return 0;
}
