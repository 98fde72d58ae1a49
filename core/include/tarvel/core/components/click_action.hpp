#pragma once
// What a click on a control element does: an action name and its payload.
// The select tool fires it, or hands it to the desktop as a host event.

#include <optional>
#include <string>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

struct ClickAction {
  static constexpr const char* component_name = "ClickAction";
  std::string action;
  std::optional<utils::JsonBox> payload;
  friend bool operator==(const ClickAction&, const ClickAction&) = default;
};

}  // namespace tarvel::core
