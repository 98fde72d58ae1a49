#pragma once
// The "audio" tool: options describe a sound file the application uploaded or chose; with
// "spawn" a card for it is placed at the view centre on the next frame, else at the next
// primary press. Either way the tool hands back to "select". The options are kept, so a
// later click places another card of the same file.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_audio_element {

class AudioTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "audio"; }
  std::string_view icon() const override { return "audio"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::string object_key;
  std::string filename;
  std::optional<std::string> url;  // nothing is placed while it is none
  float duration = 0.0f;
  bool spawn = false;
};

// The "audio.source" component of a new 300 × 102 card centred at (x, y), "zIndex" 1.
nlohmann::json audio_spawn_component(const AudioTool& tool, float x, float y);

}  // namespace tarvel::plugin_audio_element
