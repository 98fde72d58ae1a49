#pragma once
// Which plugins a board's plugin set holds, and in which order: a JSON list of plugin ids,
// either bare ([...]) or under "plugins" ({"plugins": [...]}); each entry an id string or
// {"id": "..."}.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The built-in configuration every board is built from (CRLF line ends, 531 bytes).
extern const std::string_view kDefaultPluginConfig;

// The 30 plugin ids that exist, in the default order.
std::span<const std::string_view> known_plugin_ids();
bool is_known_plugin_id(std::string_view id);  // byte for byte, case-sensitive

// Errors: "invalid plugins config: " followed by the JSON reader's message for bad JSON or
// trailing text, or by "data did not match any variant of untagged enum PluginConfig".
std::expected<PluginConfig, std::string> read_plugin_config(std::string_view text);
// The ids of read_plugin_config in list order.
std::expected<std::vector<std::string>, std::string> parse_plugin_config(std::string_view text);

// Fails with "unknown plugins in config: [\"a\", \"b\"]" listing every unknown id in order,
// repetitions included.
std::expected<void, std::string> check_known_plugin_ids(std::span<const std::string> ids);

}  // namespace tarvel::scene
