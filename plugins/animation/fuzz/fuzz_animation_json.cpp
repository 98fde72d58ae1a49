// Feeds one "animation" component object from a peer to the element: insert, replace, write
// back, remove, and the hit test and frame with a size of the peer's choosing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/plugins/animation/factory.hpp"
#include "tarvel/utils/json_access.hpp"

using namespace tarvel;

// Returns 0 on each path and drops the results of the calls: a run fails only by crashing or by a
// sanitizer's report. JSON that is not an object goes on to the codec too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr,
                                          /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  // The world is new in each run, but recorded sizes are process-wide, so a size from an earlier
  // input can still answer for the same path.
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)plugin_animation::animation_insert_from_json(world, e, json);
  // Present only if the insert took the JSON. The size goes under the component's own path, where
  // the hit test and the frame look it up.
  if (const auto* a = world.get<plugin_animation::Animation>(e)) {
    plugin_animation::record_intrinsic_size(a->file_path, utils::json_number_or(json, "w", 100.0f),
                                            utils::json_number_or(json, "h", 100.0f));
  }
  (void)plugin_animation::animation_set_from_json(world, e, json);
  // Both components are passed on by reference, so each pointer is tested first. The point hit is
  // the Transform's own position, the centre of the box.
  if (const auto* t = world.get<core::Transform>(e)) {
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      (void)plugin_animation::animation_hit_test({t->x, t->y}, *t, *box, world, e);
      (void)plugin_animation::animation_selection_frame(*t, *box, world, e);
    }
  }
  if (auto written = plugin_animation::animation_to_json(world, e)) (void)written->dump();
  (void)plugin_animation::animation_remove(world, e);
  return 0;
}
