#pragma once
// The task card tool: a primary press places a blank card centred on the pointer, the option
// "spawn" places one at the view centre on the next frame; the new card is selected with its
// title open for typing and the tool hands back to "select".

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_task_card {

// The one-object component list of a new card centred at (x, y).
nlohmann::json task_card_spawn_components(const std::string& color, float x, float y);

class TaskCardTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "task-card"; }
  std::string_view icon() const override { return "task-card"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::string color = "#4C6FFF";
  bool spawn_pending = false;
};

}  // namespace tarvel::plugin_task_card
