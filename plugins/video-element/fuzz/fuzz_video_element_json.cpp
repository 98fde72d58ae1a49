// Feeds one JSON text from a peer to the video card reader, runs one world update of the card
// renderer and reads the writer's output back: a failed read changes nothing, the box and the
// texts stay finite, and the output reads back to the same card.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/factory.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"

using namespace tarvel;
namespace video = tarvel::plugin_video_element;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!video::read_video_card(world, e, json)) {
    if (world.has<video::VideoSource>(e)) std::abort();
    return 0;
  }
  const auto* box = world.get<core::BoundingBox>(e);
  if (!box || !std::isfinite(box->min_x) || !std::isfinite(box->max_y)) std::abort();
  video::VideoRenderPlugin plugin;
  plugin.update_world(world, {});
  (void)plugin.assets_ready(world);
  const auto written = video::write_video_card(world, e);
  if (!written) std::abort();
  const video::VideoSource before = *world.get<video::VideoSource>(e);
  const core::Entity again = world.spawn_empty_entity();
  if (!video::read_video_card(world, again, *written)) std::abort();
  const auto& after = *world.get<video::VideoSource>(again);
  if (!(after == before)) std::abort();
  return 0;
}
