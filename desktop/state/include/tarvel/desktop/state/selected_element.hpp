#pragma once
// The snapshot of one selected element of the active board, as the selection event gave it.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::desktop {

struct SelectedElement {
  std::uint64_t id = 0;
  std::string entity_type;
  std::vector<std::string> capabilities;
  nlohmann::json ui;  // the element's toolbar properties
  bool locked = false;
};

}  // namespace tarvel::desktop
