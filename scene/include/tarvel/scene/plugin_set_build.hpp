#pragma once
// Building a board's plugin set from the plugins configuration, and the fixed
// reduced set a board falls back to when that fails.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/scene/plugin_config.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::scene {

// Every plugin of the configuration in its order, then the voting system.
// Fails with the configuration reader's message, or with "unknown plugins in
// config: [...]" when any id is unknown; no partial set is returned.
std::expected<PluginSet, std::string> build_plugin_set(std::string_view config_text = kDefaultPluginConfig);

// The reduced set used when the configured one cannot be built.
PluginSet fallback_plugin_set();

// The configured set, or (after logging the error under "tarvel_scene") the fallback set.
PluginSet default_plugin_set(std::string_view config_text = kDefaultPluginConfig);

}  // namespace tarvel::scene
