// Feeds one peer's "layout" or "layout-item" map to both codecs: read, write, read again. The
// second writing must equal the third: what we write reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/factory.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  const auto layout = plugin_layout::make_layout_factory();
  const auto item = plugin_layout::make_layout_item_factory();
  (void)layout->insert_from_json(world, e, json);
  (void)layout->set_from_json(world, e, json);
  (void)item->insert_from_json(world, e, json);
  (void)item->set_from_json(world, e, json);
  for (const auto* factory : {layout.get(), item.get()}) {
    const auto first = factory->to_json(world, e);
    if (!first) __builtin_trap();
    (void)factory->set_from_json(world, e, *first);
    const auto second = factory->to_json(world, e);
    (void)factory->set_from_json(world, e, *second);
    if (factory->to_json(world, e) != second) __builtin_trap();
    (void)second->dump();
  }
  (void)layout->remove(world, e);
  (void)item->remove(world, e);
  return 0;
}
