#pragma once
// The "video" tool: options describe a video the application uploaded or chose; with "spawn"
// a card for it is placed at the view centre on the next frame, else at the next primary
// press. Either way the tool hands back to "select"; the options stay for the next card.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/video-element/components.hpp"

namespace tarvel::plugin_video_element {

class VideoTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "video"; }
  std::string_view icon() const override { return "video"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::string poster_url;
  std::string object_key;
  std::string poster_object_key;
  std::string filename;
  std::optional<std::string> url;  // nothing is placed while it is none
  float duration = 0.0f;
  float width = kDefaultCardWidth;
  float height = kDefaultCardHeight;
  bool spawn = false;
};

// The "video.source" component of a new card centred at (x, y), "zIndex" 1.
nlohmann::json video_spawn_component(const VideoTool& tool, float x, float y);

}  // namespace tarvel::plugin_video_element
