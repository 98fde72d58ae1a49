// Feeds one JSON text from a peer to the "image.source" reader; what it writes reads back to
// the same components.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/factory.hpp"
#include "tarvel/plugins/image-element/lib.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (json.is_discarded()) return 0;
  const auto factory = plugin_image_element::make_image_source_factory();
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, e, json)) return 0;
  (void)plugin_image_element::image_element_props(world, e);
  const auto written = factory->to_json(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, again, *written)) std::abort();
  const auto& a = *world.get<plugin_image_element::ImageSource>(e);
  const auto& b = *world.get<plugin_image_element::ImageSource>(again);
  if (a.url != b.url || a.object_key != b.object_key || a.filename != b.filename) std::abort();
  // A non-finite size is written as null and read back as the default.
  if (std::isfinite(a.width) && std::isfinite(a.height) && (a.width != b.width || a.height != b.height)) std::abort();
  if (world.get<core::ZIndex>(e)->z != world.get<core::ZIndex>(again)->z) std::abort();
  nlohmann::json shifted = *written;
  factory->normalize_json(shifted, 3.0f, -4.0f);
  (void)factory->remove(world, e);
  return 0;
}
