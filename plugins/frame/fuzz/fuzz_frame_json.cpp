// Feeds one JSON text from a peer to the "frame" component and to a style
// patch: insert, update, the world system, writing back, selection
// properties and the hooks around the title.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/descriptor.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/system.hpp"

using namespace tarvel;

// Takes one parsed JSON value through a frame's life in a fresh world: insert, system run, update,
// style patch, second system run, write-back, hooks and removal. Return values are dropped,
// because rejecting bad input is a valid outcome and only a crash or an escaped exception counts.
// A new world per call keeps inputs independent, so a finding can be replayed from its bytes
// alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  core::World world;
  world.resources().insert(core::CameraZoom{0.5f});
  const core::Entity e = world.spawn_empty_entity();
  // A plain element with a 20 by 20 box, so the style patch below also meets an entity that was
  // never made a frame.
  const core::Entity other = world.spawn_empty_entity();
  (void)world.insert(other, core::Transform{});
  (void)world.insert(other, core::BoundingBox{-10, -10, 10, 10});
  (void)plugin_frame::frame_insert_from_json(world, e, json);
  plugin_frame::FrameWorldSystem system;
  system.frame_world_system(world);
  (void)plugin_frame::frame_set_from_json(world, e, json);
  const core::Entity list[] = {e, other};
  plugin_frame::frame_apply_props(world, list, json);
  system.frame_world_system(world);
  if (auto written = plugin_frame::frame_component_to_json(world, e)) (void)written->dump();
  if (auto props = plugin_frame::frame_element_props(world, e)) (void)props->dump();
  plugin_frame::frame_on_changed(world, e);
  // The frame is missing if the insert was refused, and its title is optional.
  if (const auto* f = world.get<plugin_frame::Frame>(e); f && f->title_text) {
    // Copied, because the hooks take the world as mutable and f points into its storage.
    const core::Entity title = *f->title_text;
    (void)plugin_frame::frame_owner_edit_json(world, e, title);
    (void)plugin_frame::frame_child_entities(world, e);
  }
  (void)plugin_frame::frame_remove(world, e);
  return 0;
}
