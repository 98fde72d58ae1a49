#pragma once
// The "sticker" and "sticker-stack" tools: a click places an element of the
// default size at the pointer, a drag one of the default proportions that
// covers the drag, previewed as an outline while the button is held.

#include <array>
#include <string>
#include <string_view>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_sticker {

struct StickerRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const StickerRect&, const StickerRect&) = default;
};

// The rectangle from the press along the drag, of the element's default
// proportions and as large as the larger relative extent of the drag.
StickerRect sticker_drag_rect(bool stack_mode, float start_x, float start_y, float current_x, float current_y);

class StickerTool final : public core::ToolHandler {
 public:
  explicit StickerTool(bool stack_tool);

  std::string_view id() const override { return element_type_; }
  std::string_view icon() const override { return "sticker"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  const std::string& color_text() const { return color_; }
  const std::array<float, 4>& preview_color() const { return preview_color_; }
  bool stack_mode() const { return stack_mode_; }
  bool pressed() const { return pressed_; }

 private:
  void update_preview(core::ToolState& state) const;

  std::string color_ = "#FFF7AE";
  std::string author_user_id_;
  std::string author_display_name_;
  std::string element_type_;
  float start_x_ = 0, start_y_ = 0;
  float current_x_ = 0, current_y_ = 0;
  std::array<float, 4> preview_color_{1.0f, 0.969f, 0.682f, 1.0f};
  float preview_thickness_ = 2.0f;
  bool pressed_ = false;
  bool stack_mode_ = false;
  bool stack_tool_ = false;
};

}  // namespace tarvel::plugin_sticker
