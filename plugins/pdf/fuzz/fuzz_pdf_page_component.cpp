// Feeds one "pdf.page" component object from a peer to the page codec as an insert and as a
// set, writes it back and reads the written form again; then a page switch patch of the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const auto factory = plugin_pdf::make_pdf_page_factory();
  const core::Entity e = world.spawn_empty_entity();
  (void)factory->insert_from_json(world, e, json);
  (void)factory->set_from_json(world, e, json);
  if (auto written = factory->to_json(world, e)) {
    const core::Entity again = world.spawn_empty_entity();
    (void)factory->insert_from_json(world, again, *written);
    (void)written->dump();
  }
  const core::Entity list[] = {e};
  plugin_pdf::pdf_page_apply_props(world, list, json);
  if (auto props = plugin_pdf::pdf_page_element_props(world, e)) (void)props->dump();
  factory->remove(world, e);
  return 0;
}
