#pragma once
// The brush tool: records the pointer path with pressure while the primary
// button is held, keeps the live outline as the preview and commits the
// outline of the whole path as one brush element on release.

#include <memory>
#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/outline.hpp"

namespace tarvel::plugin_freedraw {

struct FreedrawStrokeOptions {
  StrokeColor color{0.1f, 0.1f, 0.1f, 1.0f};
  OutlineOptions outline;
};

class FreedrawTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "freedraw"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::vector<StrokeSample> points;
  FreedrawStrokeOptions options;
  float zoom = 1.0f;
  bool drawing = false;

 private:
  bool capture(float x, float y, float pressure);
  void refresh_preview(core::ToolState& state) const;
};

std::unique_ptr<core::ToolHandler> make_freedraw_tool();

}  // namespace tarvel::plugin_freedraw
