#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::core {

// What a click on the element fires: an action name and its JSON payload.
struct ClickAction {
  static constexpr const char* component_name = "ClickAction";
  std::string action;
  nlohmann::json payload;
};

}  // namespace tarvel::core
