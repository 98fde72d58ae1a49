// Feeds one JSON text from a peer to the audio card reader, runs one world update of the card
// renderer and reads the writer's output back: a failed read changes nothing, and the output
// reads back to the same card.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/factory.hpp"
#include "tarvel/plugins/audio-element/renderer.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!plugin_audio_element::read_audio_card(world, e, json)) {
    if (world.has<plugin_audio_element::AudioSource>(e)) std::abort();
    return 0;
  }
  plugin_audio_element::AudioRenderPlugin plugin;
  plugin.update_world(world, {});
  const auto written = plugin_audio_element::write_audio_card(world, e);
  if (!written) std::abort();
  const plugin_audio_element::AudioSource before = *world.get<plugin_audio_element::AudioSource>(e);
  const core::Entity again = world.spawn_empty_entity();
  if (!plugin_audio_element::read_audio_card(world, again, *written)) std::abort();
  const auto& after = *world.get<plugin_audio_element::AudioSource>(again);
  // Only finite numbers survive the JSON text; the others read back as defaults.
  if (after.url != before.url || after.filename != before.filename || after.object_key != before.object_key) std::abort();
  if (std::isfinite(before.duration) && after.duration != before.duration) std::abort();
  return 0;
}
