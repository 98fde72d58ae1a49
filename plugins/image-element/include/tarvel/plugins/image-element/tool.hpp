#pragma once
// The "image" tool: places one image element, at the next primary press (centred on the
// pointer) or, after options with "spawn": true, at the next frame in the middle of the view.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_image_element {

class ImageTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "image"; }
  std::string_view icon() const override { return "image"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  // Kept across placements; only new options replace them.
  std::string object_key;
  // The uploaded file's name: the element keeps it, as the selection's file name shows it.
  std::string filename;
  std::optional<std::string> url;  // nothing is placed without one
  float width = 320.0f;
  float height = 200.0f;
  bool pending_spawn = false;
};

// The "image.source" object of a new image centred on (x, y), "zIndex" 1.
nlohmann::json image_spawn_component(const ImageTool& tool, float x, float y);

}  // namespace tarvel::plugin_image_element
