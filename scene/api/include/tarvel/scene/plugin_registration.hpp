#pragma once
// One plugin's entry in the plugin table: its id and the function that adds
// its objects to a plugin set. The program's table lists every plugin once;
// each id list (the known ids, the default configuration) is read from it.

#include <span>
#include <string_view>

namespace tarvel::scene {

struct PluginSet;

// Whether a registration adds the plugin's tools; the reduced fallback set leaves some out.
enum class Tools : bool { without = false, with = true };

struct PluginRegistration {
  std::string_view id;
  void (*register_plugin)(PluginSet& set, Tools tools);
};

struct PluginTable {
  std::span<const PluginRegistration> plugins;      // configurable, in the default order
  std::span<const PluginRegistration> always_last;  // registered after every set, whatever it holds
};

const PluginRegistration* find_registration(const PluginTable& table, std::string_view id);

}  // namespace tarvel::scene
