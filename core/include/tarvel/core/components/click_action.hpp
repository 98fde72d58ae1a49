#pragma once
// A click on the element runs a named action instead of selecting it: the
// host queues a host event of that name with the payload and the pointer.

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
