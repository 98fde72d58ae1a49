// Feeds one JSON input, as a peer's text element, to the text component: read
// into a fresh entity, set over a laid-out one being edited, written back and
// read again. What it writes must always read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/factory.hpp"

using namespace tarvel;
using namespace tarvel::plugin_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (value.is_discarded()) return 0;
  (void)color_from_json(&value);

  core::World world;
  const core::Entity fresh = world.spawn_empty_entity();
  if (!text_content_from_json(world, fresh, value)) std::abort();  // only a dead entity may fail

  const core::Entity edited = world.spawn_empty_entity();
  if (!text_content_from_json(world, edited, nlohmann::json{{"text", "ab\ncd"}, {"centered", true}})) std::abort();
  world.get_mut<TextBoxContent>(edited)->is_editing = true;
  if (!text_content_set_from_json(world, edited, value)) std::abort();

  for (const core::Entity e : {fresh, edited}) {
    const auto written = text_entity_to_json(world, e);
    if (!written) std::abort();
    const core::Entity again = world.spawn_empty_entity();
    if (!text_content_from_json(world, again, *written)) std::abort();
    (void)text_entity_to_json(world, again);
  }
  nlohmann::json moved = value;
  make_text_content_factory()->normalize_json(moved, 1.5f, -2.0f);
  return 0;
}
