/*
 * Stores an entity's ImageSource only when it has none or a different one, so an equal value
 * causes no insert.
 */
#include "tarvel/plugins/image-element/components.hpp"

namespace tarvel::plugin_image_element {

void set_image_source_if_changed(core::World& world, ecs::Entity e, const ImageSource& value) {
  if (const auto* now = world.get<ImageSource>(e); now != nullptr && *now == value) return;
  (void)world.insert(e, value);
}

}  // namespace tarvel::plugin_image_element
