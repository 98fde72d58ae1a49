/*
 * Named JSON settings with a revision counter, which goes up on each set, even when the value is
 * the same.
 */
#include "tarvel/core/tools/host_settings.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::core {

// Null means the name is not set; otherwise the pointer refers to the stored value.
const nlohmann::json* HostSettings::get(std::string_view name) const {
  auto it = values.find(std::string(name));
  return it == values.end() ? nullptr : &it->second.get();
}

void host_settings_set(HostSettings& settings, std::string name, nlohmann::json value) {
  ++settings.revision;
  settings.values.insert_or_assign(std::move(name), utils::JsonBox(std::move(value)));
}

}  // namespace tarvel::core
