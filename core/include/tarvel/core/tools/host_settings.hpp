#pragma once
// The canvas host's named settings ("gridType", "showAuthors", ...) with a
// counter that moves on every write.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

struct HostSettings {
  std::unordered_map<std::string, utils::JsonBox> values;
  std::uint64_t revision = 0;

  const nlohmann::json* get(std::string_view name) const;
};

void host_settings_set(HostSettings& settings, std::string name, nlohmann::json value);

}  // namespace tarvel::core
