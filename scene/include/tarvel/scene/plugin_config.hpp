#pragma once
// Which plugins a board's plugin set holds, and in which order: a JSON list of plugin ids,
// either bare ([...]) or under "plugins" ({"plugins": [...]}); each entry an id string or
// {"id": "..."}.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/scene/plugin_registration.hpp"

namespace tarvel::scene {

struct PluginEntry {
  enum class Form { Id, Object };
  std::string id;
  Form form = Form::Id;
};

struct PluginConfig {
  enum class Form { List, Object };
  std::vector<PluginEntry> entries;
  Form form = Form::List;
};

// The configuration every board is built from: the table's plugins in their
// order, written {"plugins": [...]} with CRLF line ends and two-space indents.
std::string default_plugin_config(const PluginTable& table);

bool is_known_plugin_id(const PluginTable& table, std::string_view id);  // byte for byte, case-sensitive

// Errors: "invalid plugins config: " followed by the JSON reader's message for bad JSON or
// trailing text, or by "data did not match any variant of untagged enum PluginConfig".
std::expected<PluginConfig, std::string> read_plugin_config(std::string_view text);
// The ids of read_plugin_config in list order.
std::expected<std::vector<std::string>, std::string> parse_plugin_config(std::string_view text);

// Fails with "unknown plugins in config: [\"a\", \"b\"]" listing every unknown id in order,
// repetitions included.
std::expected<void, std::string> check_known_plugin_ids(const PluginTable& table, std::span<const std::string> ids);

}  // namespace tarvel::scene
