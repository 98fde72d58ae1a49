#pragma once
// The picture of an entity: what the image plugin loads and draws. Other element kinds
// (task cards, flip cards, web embeds) put a picture on the canvas by attaching these
// to entities of their own.

#include <string>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_image_element {

struct ImageSource {
  static constexpr const char* component_name = "tarvel_plugin_image_element::components::ImageSource";
  std::string url;         // may be empty
  std::string object_key;  // the service's storage key; empty when there is none
  std::string filename;    // empty when there is none
  float width = 0.0f;      // box size in the element's own units; 0 or less: the picture's own size
  float height = 0.0f;
  float corner_radius = 0.0f;  // never read from nor written to the component JSON
  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

// An ImageSource entity whose picture is loaded ahead of use and never drawn.
struct ImagePreloadOnly {
  static constexpr const char* component_name = "tarvel_plugin_image_element::components::ImagePreloadOnly";
  friend bool operator==(const ImagePreloadOnly&, const ImagePreloadOnly&) = default;
};

// Replaces the entity's ImageSource only when it is missing or a field differs, so an
// unchanged picture neither reloads nor redraws; nothing for a dead entity.
void set_image_source_if_changed(core::World& world, ecs::Entity e, const ImageSource& value);

}  // namespace tarvel::plugin_image_element
