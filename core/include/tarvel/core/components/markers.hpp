#pragma once
// Components without fields, and small flags.

#include <cstdint>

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
// The entity's text box keeps its Transform scale instead of baking it into its size.
struct SkipTextScaleBake {
  static constexpr const char* component_name = "SkipTextScaleBake";
};
// The entity's Transform is written out as a "transform" component.
struct SerializeTransform {
  static constexpr const char* component_name = "SerializeTransform";
};

// The selection frame of the element offers no rotation handle.
struct NoRotation {
  static constexpr const char* component_name = "NoRotation";
};
// Clicks and marquees pass the element by.
struct NonSelectable {
  static constexpr const char* component_name = "NonSelectable";
};
// A drag preview of the element moves only its parent.
struct PreviewParentOnly {
  static constexpr const char* component_name = "PreviewParentOnly";
};
// Set when the element's interactive state changed, so the selection is reported again.
struct InteractiveChanged {
  static constexpr const char* component_name = "InteractiveChanged";
  std::uint8_t value = 0;
};

// The entity is a board element.
struct ElementMarker {
  static constexpr const char* component_name = "ElementMarker";
};
// Content drawn inside the element is clipped to its fill through the stencil.
struct ClipChildren {
  static constexpr const char* component_name = "ClipChildren";
};
// Connector ends can bind to the element.
struct Connectable {
  static constexpr const char* component_name = "Connectable";
};
// The shape shows no inline text of its own.
struct SuppressInlineText {
  static constexpr const char* component_name = "SuppressInlineText";
};

}  // namespace tarvel::core
