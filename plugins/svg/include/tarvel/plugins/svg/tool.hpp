#pragma once
// The "svg" tool: with an icon named through its options, a click places an icon of the
// tool's size centred on it and a drag one that fills the dragged rectangle, which the tool
// publishes as "svg.preview" while it moves; then "select".

#include <string>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_svg {

inline constexpr const char* kSvgPreviewState = "svg.preview";
inline constexpr const char* kDefaultIconAtlas = "/assets/svg/icons.atlas";

// The rectangle of a drag as the preview drawing reads it.
struct SvgPreview {
  std::string icon;
  std::string atlas;
  float x = 0, y = 0;  // centre
  float width = 0, height = 0;
  friend bool operator==(const SvgPreview&, const SvgPreview&) = default;
};

class IconTool final : public core::ToolHandler {
 public:
  // A drag places by its rectangle only past this many world units on both axes.
  static constexpr float kDragThreshold = 20.0f;

  std::string_view id() const override { return "svg"; }
  std::string_view icon() const override { return "svg"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::string icon_name;
  std::string atlas = kDefaultIconAtlas;
  float width = 48, height = 48;
  float start_x = 0, start_y = 0;
  float current_x = 0, current_y = 0;
  bool dragging = false;
};

}  // namespace tarvel::plugin_svg
