// Feeds one JSON text from a peer to the link codec and the link classes: the component reads
// and writes back to itself, and the URL, read as a link into a board, never names a target
// unless it points into it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/link/classify.hpp"
#include "tarvel/plugins/link/link_factory.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  core::World world;
  world.resources().insert(core::LinkContext{"https://app.test", "B"});
  const core::Entity e = world.spawn_empty_entity();
  const auto factory = plugin_link::make_link_factory();
  const std::string url(text);
  const bool into = plugin_link::is_link_into_board(url, "https://app.test", "B");
  if (into && !plugin_link::is_external_link(url)) std::abort();
  if (plugin_link::link_favicon_source(core::EntityLink{url, "f"}, std::string("https://app.test"), std::string("B")) &&
      (into || !plugin_link::is_external_link(url)))
    std::abort();
  (void)core::entity_id_from_link_url(world, url);
  if (json.is_discarded() || !json.is_object()) return 0;
  if (!factory->insert_from_json(world, e, json)) return 0;
  const auto written = factory->to_json(world, e);
  if (!written) std::abort();
  const core::EntityLink before = *world.get<core::EntityLink>(e);
  const core::Entity again = world.spawn_empty_entity();
  if (!factory->insert_from_json(world, again, *written)) std::abort();
  if (!(*world.get<core::EntityLink>(again) == before)) std::abort();
  if (before.favicon_url && before.favicon_url->empty()) std::abort();
  return 0;
}
