// Feeds one JSON text from a peer to the web embed reader, runs one preview pass and reads the
// writer's output back: a failed read changes nothing, and the output reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!plugin_iframe_element::read_embed(world, e, json)) {
    if (world.has<plugin_iframe_element::IframeSource>(e)) std::abort();
    return 0;
  }
  plugin_iframe_element::IframeRenderPlugin plugin;
  plugin.update_world(world, {});
  const auto written = plugin_iframe_element::write_embed(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!plugin_iframe_element::read_embed(world, again, *written)) std::abort();
  if (!(*world.get<plugin_iframe_element::IframeSource>(again) == *world.get<plugin_iframe_element::IframeSource>(e)))
    std::abort();
  return 0;
}
