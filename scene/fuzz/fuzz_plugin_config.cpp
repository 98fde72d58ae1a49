// libFuzzer: read arbitrary text as a plugin configuration; what reads must
// write back to text that reads to the same configuration.
#include <cstdint>
#include <cstdlib>

#include "config_json.hpp"
#include "fuzz_table.hpp"

using namespace tarvel::scene;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = read_plugin_config(text);
  const auto ids = parse_plugin_config(text);
  if (config.has_value() != ids.has_value()) std::abort();
  if (!config) {
    if (!config.error().starts_with("invalid plugins config: ")) std::abort();
    return 0;
  }
  // Ids are any JSON strings, so they may not be UTF-8: write them back byte for byte.
  const auto written = plugin_config_json(*config).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
  const auto again = read_plugin_config(written);
  if (!again || again->form != config->form || again->entries.size() != config->entries.size()) std::abort();
  for (std::size_t i = 0; i < config->entries.size(); ++i) {
    if (again->entries[i].id != config->entries[i].id || again->entries[i].form != config->entries[i].form) {
      std::abort();
    }
    if ((*ids)[i] != config->entries[i].id) std::abort();
  }
  (void)check_known_plugin_ids(tarvel::fuzz::fuzz_plugin_table(), *ids);
  return 0;
}
