#pragma once
// Components without fields.

namespace tarvel::core {

struct Locked {
  static constexpr const char* component_name = "Locked";
};
// Belongs to the back layer (ZIndex layer 0).
struct BackLayer {
  static constexpr const char* component_name = "BackLayer";
};
// Belongs to the overlay layer (ZIndex layer 2); wins over BackLayer.
struct OverlayLayer {
  static constexpr const char* component_name = "OverlayLayer";
};
// Drawn at a fixed size on screen.
struct FixedScreenSize {
  static constexpr const char* component_name = "FixedScreenSize";
};
// The entity's Transform is written out as a "transform" component.
struct SerializeTransform {
  static constexpr const char* component_name = "SerializeTransform";
};

}  // namespace tarvel::core
