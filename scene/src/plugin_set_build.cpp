/*
 * Turns configuration text and a plugin table into a registered plugin set. Ids are parsed and
 * checked against the table before the first registration, so a failure leaves no half-built set.
 * If that fails, the error is logged and a fixed list takes over. Both ways end with the table's
 * always-last plugins.
 */
#include "tarvel/scene/plugin_set_build.hpp"

#include <array>
#include <utility>
#include <vector>

#include "tarvel/utils/log.hpp"

namespace tarvel::scene {

namespace {

struct FallbackEntry {
  std::string_view id;
  Tools tools;
};

// What a board keeps when its configuration fails: the core element kinds.
constexpr std::array<FallbackEntry, 16> kFallback{{
    {"grid", Tools::with},
    {"overlay", Tools::with},
    {"shape", Tools::with},
    {"layout", Tools::without},
    {"table", Tools::with},
    {"shape-element", Tools::with},
    {"line", Tools::without},
    {"iframe-element", Tools::with},
    {"image-element", Tools::without},
    {"audio-element", Tools::with},
    {"task-card", Tools::with},
    {"flip-card", Tools::with},
    {"mindmap-node", Tools::with},
    {"video-element", Tools::with},
    {"text-element", Tools::with},
    {"text", Tools::without},
}};

// Must run after the other registrations; these plugins get their tools even in the fallback set.
void register_always_last(const PluginTable& table, PluginSet& set) {
  for (const auto& entry : table.always_last) entry.register_plugin(set, Tools::with);
}

}  // namespace

std::expected<PluginSet, std::string> build_plugin_set(const PluginTable& table, std::string_view config_text) {
  auto ids = parse_plugin_config(config_text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (auto known = check_known_plugin_ids(table, *ids); !known) return std::unexpected(std::move(known.error()));
  PluginSet set = plugin_set_new();
  // The lookup cannot give null here, as check_known_plugin_ids has already found each id in the
  // same table.
  for (const std::string& id : *ids) find_registration(table, id)->register_plugin(set, Tools::with);
  register_always_last(table, set);
  return set;
}

PluginSet fallback_plugin_set(const PluginTable& table) {
  PluginSet set = plugin_set_new();
  for (const auto& [id, tools] : kFallback) {
    // No such check has been made for the fixed list, so names the table lacks are skipped.
    if (const auto* entry = find_registration(table, id)) entry->register_plugin(set, tools);
  }
  register_always_last(table, set);
  return set;
}

PluginSet default_plugin_set(const PluginTable& table, std::string_view config_text) {
  auto built = build_plugin_set(table, config_text);
  if (built) return std::move(*built);
  utils::log(utils::LogLevel::Error, "tarvel_scene", built.error());
  return fallback_plugin_set(table);
}

}  // namespace tarvel::scene
