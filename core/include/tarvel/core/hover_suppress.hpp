#pragma once
// A world resource that, when present and true, keeps element hover buttons
// (mind-map toggles and add buttons, table buttons) from showing.

namespace tarvel::core {

struct HoverSuppress {
  bool suppressed = false;
};

}  // namespace tarvel::core
