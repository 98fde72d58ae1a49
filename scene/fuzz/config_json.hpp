#pragma once
// A plugin configuration written back in the form it was read in: what reading
// the text again must give, and what the fuzz seeds start from.
#include "tarvel/utils/json.hpp"

#include "tarvel/scene/plugin_config.hpp"

namespace tarvel::scene {

inline nlohmann::json plugin_config_json(const PluginConfig& config) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : config.entries) {
    if (e.form == PluginEntry::Form::Id) list.push_back(e.id);
    else list.push_back({{"id", e.id}});
  }
  if (config.form == PluginConfig::Form::List) return list;
  return {{"plugins", std::move(list)}};
}

}  // namespace tarvel::scene
