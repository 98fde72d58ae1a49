/*
 * Two plugin parts that hold settings as a JSON object. Each update copies only the keys on the
 * part's own list, so other keys are dropped and listed keys missing from the update keep their
 * value. The tool answers input with an empty response.
 */
#include "tarvel/scene/plugin_parts.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::scene {

OptionTool::OptionTool(ToolSpec spec, std::string_view initial)
    : spec_(std::move(spec)), settings_(nlohmann::json::parse(initial, nullptr, false)) {
  // Parsing runs with exceptions off, so bad text gives a discarded value, which becomes an empty
  // object here; apply_options needs an object to write keys into.
  if (!settings_.get().is_object()) settings_ = nlohmann::json::object();
}

core::ToolResponse OptionTool::handle_input(core::ToolContext&, const core::ToolInputEvent&) {
  return core::tool_response_empty();
}

void OptionTool::apply_options(const nlohmann::json& options) {
  if (!options.is_object()) return;
  for (std::string_view key : spec_.options) {
    auto it = options.find(key);
    // A key present with null is stored as null.
    if (it != options.end()) settings_.get()[std::string(key)] = *it;
  }
}

EmptyRenderPlugin::EmptyRenderPlugin(std::string_view id, RenderFlags flags, std::vector<std::string_view> settings)
    : id_(id), flags_(flags), settings_(std::move(settings)), values_(nlohmann::json::object()) {}

void EmptyRenderPlugin::set_host_setting(const nlohmann::json& value) {
  if (!value.is_object()) return;
  for (std::string_view listened : settings_) {
    auto it = value.find(listened);
    if (it != value.end()) values_.get()[std::string(listened)] = *it;
  }
}

const nlohmann::json& EmptyRenderPlugin::host_setting(std::string_view key) const {
  // Static, so the reference returned for an unset key outlives the call.
  static const nlohmann::json null_value;
  auto it = values_.get().find(key);
  return it == values_.get().end() ? null_value : *it;
}

}  // namespace tarvel::scene
