// Feeds one "svg.icon" component from a peer to the icon reader; what it writes must read back
// to the same component and be written the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/factory.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  if (!plugin_svg::svg_icon_insert_from_json(world, e, json)) return 0;
  const auto written = plugin_svg::svg_icon_to_json(world, e);
  if (!written) std::abort();
  const core::Entity again = world.spawn_empty_entity();
  if (!plugin_svg::svg_icon_insert_from_json(world, again, *written)) std::abort();
  const auto* a = world.get<plugin_svg::SvgIconSource>(e);
  const auto* b = world.get<plugin_svg::SvgIconSource>(again);
  // Colours are written as three bytes without alpha: compare what the text keeps.
  if (a->icon != b->icon || a->atlas != b->atlas || a->width != b->width || a->height != b->height ||
      a->color.has_value() != b->color.has_value())
    std::abort();
  if (plugin_svg::svg_icon_to_json(world, again) != written) std::abort();
  return 0;
}
