/*
 * Joins the image element to the scene's plugin set. Its descriptor hands the component factory to
 * the registry and the behaviour entry to the set, two separate steps that do not depend on each
 * other here. It also tells whether an entity is an image and which properties it has, and both
 * answers rest on the ImageSource component.
 */
#include "tarvel/plugins/image-element/lib.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/factory.hpp"
#include "tarvel/plugins/image-element/register.hpp"

namespace tarvel::plugin_image_element {
namespace {

class ImageElementDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_image(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return image_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_image_source_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(image_behavior_entry());
  }
};

}  // namespace

// Gives only what names the picture; size and position are left out. An entity without an
// ImageSource gives nullopt rather than an empty object.
std::optional<nlohmann::json> image_element_props(const core::World& world, core::Entity e) {
  const auto* source = world.get<ImageSource>(e);
  if (!source) return std::nullopt;
  return nlohmann::json{{"url", source->url}, {"object_key", source->object_key}, {"filename", source->filename}};
}

std::unique_ptr<scene::PluginDescriptor> make_image_element_descriptor() {
  return std::make_unique<ImageElementDescriptor>();
}

}  // namespace tarvel::plugin_image_element
