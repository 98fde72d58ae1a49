#pragma once
// Building a board's plugin set from the plugins configuration and a plugin
// table, and the fixed reduced set a board falls back to when that fails.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/scene/plugin_config.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::scene {

// Every plugin of the configuration in its order, then the table's
// always-last registrations. Fails with the configuration reader's message,
// or with "unknown plugins in config: [...]" when any id is not in the table;
// no partial set is returned.
std::expected<PluginSet, std::string> build_plugin_set(const PluginTable& table, std::string_view config_text);

// The reduced set used when the configured one cannot be built: the plugins
// of the table that it names, some without their tools.
PluginSet fallback_plugin_set(const PluginTable& table);

// The configured set, or (after logging the error under "tarvel_scene") the fallback set.
PluginSet default_plugin_set(const PluginTable& table, std::string_view config_text);

}  // namespace tarvel::scene
