// Feeds one "voting" host setting to the overlay: parsed into a snapshot, then one run of the
// system over a small world whose elements have stable ids 1 to 3.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/voting/voting_system.hpp"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  (void)plugin_voting::parse_voting_snapshot(&json);
  core::World world;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    const core::Entity e = world.spawn_empty_entity();
    world.bind_stable_id(id, e);
    (void)world.insert(e, core::Transform{10.0f * id, 0, 1, 1, 0});
    if (id != 2) (void)world.insert(e, core::BoundingBox{-5, -5, 5, 5});
  }
  auto& settings = world.resources().insert(core::HostSettings{});
  core::host_settings_set(settings, "voting", json);
  plugin_voting::VotingSystem system;
  system.run_once(world);
  system.run_once(world);
  return 0;
}
